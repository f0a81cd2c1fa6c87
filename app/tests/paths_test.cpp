// Paths of the shell: CPath made absolute, the folder checks that never move the current directory, the syntax
// check of a folder the user names, environment references and volume roots.
#include "app/Path.h"
#include "app/PathUtilities.h"
#include "msi/WindowsError.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/host_path.h"
#include "platform/win32/path_api.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Gives each test a small known folder tree, C:\work with the subfolder sub, and makes C:\work the
// current directory, so relative inputs have fixed absolute answers. Most tests walk a table of
// inputs and expected results and call the path helpers directly. The current directory and the
// environment variables belong to the whole process. A test that moves the directory therefore
// does so after the checks that count on C:\work, and the variables are deleted once used.
class ShellPaths : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture, and with it folder_, before it calls SetUp, so these
    // folders are made when the scratch folder already stands.
    void SetUp() override
    {
        // CreateDirectoryW makes only the last folder of a path, so the parent must come before
        // sub.
        CreateDirectoryW(L"C:\\work", nullptr);
        CreateDirectoryW(L"C:\\work\\sub", nullptr);
        // A fatal failure in SetUp keeps the test body from running, where every relative
        // expectation would be wrong.
        ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\work"));
    }
    // Also gives the process its working folder back after the tests moved into the machine.
    kovo_testing::ScratchFolder folder_{"shell-paths"};
};

TEST_F(ShellPaths, CPathIsAlwaysAbsolute)
{
    // A leading backslash takes only the drive from the current directory, while network paths and
    // paths with a drive stay as written, "..\" included. Empty text becomes the current directory
    // with a backslash at its end.
    const struct {
        const wchar_t* text;
        const wchar_t* path;
    } cases[] = {
        {L"sub\\file.txt", L"C:\\work\\sub\\file.txt"},
        {L"\\file.txt", L"C:\\work\\file.txt"},
        {L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
        {L"D:\\x\\..\\y", L"D:\\x\\..\\y"},
        {L"", L"C:\\work\\"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(CPath(c.text).GetString(), c.path) << c.text;

    CPath path(L"C:\\dir\\");
    // Append puts in a separator only where neither side brings one: "C:\dir\" plus "x" and
    // "C:\dir\x" plus "\y" both end up with single backslashes.
    path.Append(L"x");
    EXPECT_STREQ(path, L"C:\\dir\\x");
    path.Append(L"\\y");
    EXPECT_STREQ(path, L"C:\\dir\\x\\y");
    // An appended path with its own drive replaces everything gathered so far.
    path.Append(L"E:\\other");
    EXPECT_STREQ(path, L"E:\\other");

    // A copy is made absolute again against the current directory of its time.
    CPath relative;
    relative.Append(L"late.txt");
    EXPECT_STREQ(relative, L"C:\\work\\late.txt");
    // The same text now gives another path, which shows that a relative text is resolved when the
    // CPath is made.
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\work\\sub"));
    EXPECT_STREQ(CPath(L"late.txt"), L"C:\\work\\sub\\late.txt");
}

TEST_F(ShellPaths, CPathParts)
{
    // The dot is looked for in the whole path, not just in the file name, so a dotted folder above
    // a file without a dot yields "b\file".
    EXPECT_EQ(CPath(L"C:\\a.b\\file").GetExtension(), L"b\\file");
    EXPECT_EQ(CPath(L"C:\\dir\\file").GetExtension(), L"");
    // A closing dot and no dot at all both give an empty extension, so callers can't tell them
    // apart by this result.
    EXPECT_EQ(CPath(L"C:\\dir\\file.").GetExtension(), L"");
    EXPECT_EQ(CPath(L"C:\\dir\\file.txt").GetFileName(), L"file.txt");
    EXPECT_EQ(CPath(L"C:\\dir\\").GetFileName(), L"");
    EXPECT_EQ(CPath(L"C:\\dir\\file.txt").GetDirectory(), L"C:\\dir");
    // A default-constructed path has no folder part, whereas CPath(L"") is filled with the current
    // directory.
    EXPECT_EQ(CPath().GetDirectory(), L"");
    EXPECT_TRUE(CPath(L"C:\\Dir").EqualsNoCase(L"c:\\dIR"));
    EXPECT_TRUE(CPath(L"C:\\Dir").DiffersNoCase(L"C:\\Dir2"));
    // Null is refused with an exception instead of being compared as empty text.
    EXPECT_THROW(CPath(L"C:\\Dir").EqualsNoCase(nullptr), std::invalid_argument);
}

TEST_F(ShellPaths, FolderChecksLeaveTheCurrentDirectoryAlone)
{
    // std::ofstream knows only host paths, hence the translation. The temporary stream closes at
    // the end of the statement, so the file is on disk before the checks.
    std::ofstream(win32::ToHostPath(L"C:\\work\\file.txt")) << "x";
    EXPECT_TRUE(DirectoryExists(L"C:\\work\\sub"));
    EXPECT_TRUE(DirectoryExists(L"sub"));
    EXPECT_FALSE(DirectoryExists(L"C:\\work\\file.txt"));
    EXPECT_FALSE(DirectoryExists(L"C:\\work\\none"));
    // FileExists takes wildcards: one matching file is enough.
    EXPECT_TRUE(FileExists(L"C:\\work\\*.txt"));
    EXPECT_FALSE(FileExists(L"C:\\work\\*.doc"));
    // ".." climbs from the base folder: C:\work\sub with "..\x\y.txt" goes up to C:\work and then
    // down to x\y.txt.
    EXPECT_EQ(MakeAbsolutePath(L"C:\\work\\sub", L"..\\x\\y.txt"), L"C:\\work\\x\\y.txt");
    // The base folder need not exist, and a relative base is itself resolved against the current
    // directory first.
    EXPECT_EQ(MakeAbsolutePath(L"C:\\missing", L"y.txt"), L"C:\\missing\\y.txt");
    EXPECT_EQ(MakeAbsolutePath(L"sub", L"y.txt"), L"C:\\work\\sub\\y.txt");
    EXPECT_EQ(MakeAbsolutePath(L"C:\\work", L"D:\\abs.txt"), L"D:\\abs.txt");
    EXPECT_THROW(IsValidPath(L"C:\\work\\none"), WindowsError);
    // Still C:\work after all the checks above, also after the one that left by an exception.
    EXPECT_EQ(GetCurrentDirectoryString(), L"C:\\work");
    RestoreCurrentDirectory(L"C:\\work\\sub");
    EXPECT_EQ(GetCurrentDirectoryString(), L"C:\\work\\sub");
}

TEST_F(ShellPaths, BackslashHelpers)
{
    // Each removal takes one backslash at most: "\\s\" loses one of its two leading ones. Adding
    // leaves text that already ends in one alone, and keeps empty text empty rather than turning
    // it into a root.
    const struct {
        const wchar_t* text;
        const wchar_t* added;
        const wchar_t* removedTrailing;
        const wchar_t* removedLeading;
    } cases[] = {
        {L"", L"", L"", L""},
        {L"C:\\", L"C:\\", L"C:", L"C:\\"},
        {L"C:\\dir", L"C:\\dir\\", L"C:\\dir", L"C:\\dir"},
        {L"\\\\s\\", L"\\\\s\\", L"\\\\s", L"\\s\\"},
    };
    for (const auto& c : cases) {
        // The helpers change their argument in place, so each gets its own copy of the input.
        std::wstring added = c.text, trailing = c.text, leading = c.text;
        AddTrailingBackslash(added);
        RemoveTrailingBackslash(trailing);
        RemoveLeadingBackslash(leading);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(trailing, c.removedTrailing);
        EXPECT_EQ(leading, c.removedLeading);
    }
}

TEST_F(ShellPaths, IsValidPathTable)
{
    std::ofstream(win32::ToHostPath(L"C:\\work\\file.txt")) << "x";
    // Three characters of root plus 258 make 261, one more than MAX_PATH.
    const std::wstring tooLong = L"C:\\" + std::wstring(258, L'a');
    ASSERT_EQ(tooLong.size(), 261u);
    const struct {
        std::wstring path;
        // Win32 codes: 3 is path not found, 15 invalid drive, 123 invalid name and 267 invalid
        // directory.
        DWORD error;  // 0: valid
        // Compared exactly, closing blank included. For a reserved name or a bad character it
        // quotes just the folder at fault, for an unknown drive just the root.
        std::wstring message;
    } cases[] = {
        {L"C:\\work", 0, L""},
        {L"C:\\work\\sub\\", 0, L""},
        {L"C:\\", 0, L""},
        // The host's /etc exists, but ".." never leaves the machine's drive.
        {L"C:\\..\\..\\etc", 3, L"The path C:\\..\\..\\etc is not valid.  Please specify a valid path."},
        {L"C:\\work\\new folder", 3, L"The path C:\\work\\new folder is not valid.  Please specify a valid path."},
        {L"C:\\work\\con.txt\\x", 267, L"The folder path 'con.txt' contains words that are not valid in folder paths. "},
        {L"C:\\work\\LPT1", 267, L"The folder path 'LPT1' contains words that are not valid in folder paths. "},
        {L"C:\\work\\a|b", 267, L"The folder path 'a|b' contains an invalid character. "},
        {L"C:\\work\\a\x0001b", 267, L"The folder path 'a\x0001b' contains an invalid character. "},
        {L"C:\\work\\file.txt\\deeper", 267, L"The path C:\\work\\file.txt is not valid.  Please specify a valid path."},
        {tooLong, 267, L"The specified path is too long: '" + tooLong + L"' "},
        {L"relative\\dir", 123, L"The path relative\\dir is not valid.  Please specify a valid path."},
        {L"Q:\\x", 15, L"The path Q:\\ is not valid.  Please specify a valid path."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.error);
        if (c.error == 0) {
            // Catching here puts the code and context into the failure message and lets the
            // remaining rows run.
            try {
                EXPECT_TRUE(IsValidPath(c.path.c_str()));
            } catch (const WindowsError& error) {
                ADD_FAILURE() << error.GetCode() << " " << testing::PrintToString(std::wstring(error.GetContext()));
            }
            continue;
        }
        try {
            IsValidPath(c.path.c_str());
            // Reached only when the call above returned instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const WindowsError& error) {
            EXPECT_EQ(error.GetCode(), c.error);
            EXPECT_EQ(std::wstring(error.GetContext()), c.message);
        }
    }
    // Null and empty text return false, so a caller has to handle a false result as well as the
    // exception.
    EXPECT_FALSE(IsValidPath(nullptr));
    EXPECT_FALSE(IsValidPath(L""));
}

TEST_F(ShellPaths, EnvironmentExpansion)
{
    // The values cover one plain text, one nested reference, one reference to itself, a pair
    // naming each other, and one with a lone percent sign at its end.
    SetEnvironmentVariableW(L"KOVO_A", L"alpha");
    SetEnvironmentVariableW(L"KOVO_NEST", L"<%KOVO_A%>");
    SetEnvironmentVariableW(L"KOVO_SELF", L"x%KOVO_SELF%y");
    SetEnvironmentVariableW(L"KOVO_PING", L"%KOVO_PONG%");
    SetEnvironmentVariableW(L"KOVO_PONG", L"%KOVO_PING%!");
    SetEnvironmentVariableW(L"KOVO_PCT", L"50%");
    // A value goes back into the text and is read on together with what follows:
    // "%KOVO_PCT%KOVO_A%" becomes "50%KOVO_A%" and then "50alpha". An unset name stays, and its
    // closing percent sign may open the next reference. A name already being expanded is left as
    // it is, which ends the PING and PONG circle.
    const struct {
        const wchar_t* text;
        const wchar_t* expanded;
    } cases[] = {
        {L"100% sure", L"100% sure"},
        {L"%KOVO_A%", L"alpha"},
        {L"[%kovo_a%]", L"[alpha]"},
        {L"%KOVO_UNSET% and %KOVO_A%", L"%KOVO_UNSET% and alpha"},
        {L"%KOVO_UNSET%KOVO_A%", L"%KOVO_UNSETalpha"},
        {L"%KOVO_NEST%", L"<alpha>"},
        {L"%KOVO_SELF%", L"x%KOVO_SELF%y"},
        {L"%KOVO_PING%", L"%KOVO_PING%!"},
        {L"%KOVO_PCT%KOVO_A%", L"50alpha"},
        {L"%%", L"%%"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        ExpandEnvironmentStringsInPlace(text);
        EXPECT_EQ(text, c.expanded) << c.text;
    }
    // A null value deletes the variable, so later tests in the process don't see it.
    for (const wchar_t* name : {L"KOVO_A", L"KOVO_NEST", L"KOVO_SELF", L"KOVO_PING", L"KOVO_PONG", L"KOVO_PCT"})
        SetEnvironmentVariableW(name, nullptr);

    // Forty levels of values that each name the next twice would make 2^40 copies: the text stops growing.
    for (int level = 0; level < 40; ++level)
        SetEnvironmentVariableW((L"KOVO_D" + std::to_wstring(level)).c_str(),
                                (L"%KOVO_D" + std::to_wstring(level + 1) + L"%%KOVO_D" + std::to_wstring(level + 1) + L"%")
                                    .c_str());
    SetEnvironmentVariableW(L"KOVO_D40", L"x");
    std::wstring doubling = L"%KOVO_D0%";
    ExpandEnvironmentStringsInPlace(doubling);
    // 32767 characters is the longest value Windows allows an environment variable.
    EXPECT_LE(doubling.size(), 32767u);
    // The leftmost references were followed through all levels down to the x before growth
    // stopped.
    EXPECT_EQ(doubling.substr(0, 8), L"xxxxxxxx");
    for (int level = 0; level <= 40; ++level)
        SetEnvironmentVariableW((L"KOVO_D" + std::to_wstring(level)).c_str(), nullptr);
}

TEST_F(ShellPaths, VolumeRoots)
{
    // The file in the first row is not created in this test, so the root is found from the path
    // alone. A bare "C:" gains its backslash.
    const struct {
        const wchar_t* path;
        bool found;
        const wchar_t* root;
    } cases[] = {
        {L"C:\\work\\sub\\file.txt", true, L"C:\\"},
        {L"C:", true, L"C:\\"},
        {L"x", false, L""},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so the empty root of a failed row can't hide a value left by
        // the row before.
        std::wstring root;
        EXPECT_EQ(GetVolumePath(c.path, root), c.found) << c.path;
        EXPECT_EQ(root, c.root) << c.path;
    }
}

}  // namespace
