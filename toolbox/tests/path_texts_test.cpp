/*
 * Tests the path helpers, which change or judge a path by its text, and two probes that ask the
 * file system. The text tests create no files, so their results depend on the shape of the path
 * alone. Only the last test puts a directory and a file on the machine's C: drive.
 */
#include "channel_fixture.h"

#include "toolbox/PathTexts.h"

#include <fstream>

using kovo_toolbox_testing::ChannelTest;

namespace {

class PathTexts : public ChannelTest {};

}  // namespace

TEST_F(PathTexts, ParentDirectoryTexts)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* parent;
    };
    for (const auto& c : std::vector<Case>{{L"C:\\a\\b", L"C:\\a\\"},
                                           {L"C:\\a\\b\\", L"C:\\a\\"},
                                           {L"\\\\server\\share\\dir", L"\\\\server\\share\\"},
                                           {L"\\\\server\\share", L""},
                                           {L"\\\\server", L""},
                                           {L"C:\\", L""},
                                           {L"name", L""},
                                           {L"", L"..\\"},
                                           {L"..\\", L"..\\..\\"},
                                           {L"x\\..", L"x\\..\\..\\"}}) {
        wchar_t buffer[MAX_PATH] = {};
        std::wcscpy(buffer, c.text);
        KovoToolbox::GetParentDirectoryText(buffer, MAX_PATH);
        EXPECT_EQ(std::wstring(buffer), c.parent) << testing::PrintToString(std::wstring(c.text));
    }
    // The climb is cut to the capacity, never past it.
    wchar_t small[6] = L"a\\..";
    KovoToolbox::GetParentDirectoryText(small, 6);
    EXPECT_EQ(std::wstring(small), L"a\\..\\");
}

TEST_F(PathTexts, SlashesAndUncShapes)
{
    wchar_t text[MAX_PATH] = L"C:\\dir";
    KovoToolbox::AppendLastSlash(text);
    EXPECT_EQ(std::wstring(text), L"C:\\dir\\");
    KovoToolbox::AppendLastSlash(text);
    EXPECT_EQ(std::wstring(text), L"C:\\dir\\");
    wchar_t empty[4] = L"";
    // An empty path stays empty, since a lone backslash would turn it into the root of the current
    // drive.
    KovoToolbox::AppendLastSlash(empty);
    EXPECT_EQ(std::wstring(empty), L"");
    // The return value is the new length: C:\dir has 6 characters.
    EXPECT_EQ(KovoToolbox::RemoveLastSlash(text), 6);
    EXPECT_EQ(std::wstring(text), L"C:\\dir");

    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto* call : {+[] { KovoToolbox::AppendLastSlash(nullptr); }, +[] { KovoToolbox::RemoveLastSlash(nullptr); }}) {
        // Starting from 0 makes the check below fail too when no exception is thrown.
        int code = 0;
        try {
            call();
        } catch (const KovoToolbox::KovoOutput::PrivateException&) {
            code = KovoToolbox::KovoOutput::GetErrorCode();
        }
        EXPECT_EQ(code, -40);
    }

    EXPECT_TRUE(KovoToolbox::IsServerOnlyUncPath(L"\\\\server"));
    EXPECT_FALSE(KovoToolbox::IsServerOnlyUncPath(L"\\\\server\\share"));
    EXPECT_FALSE(KovoToolbox::IsServerOnlyUncPath(L"C:\\"));
    EXPECT_TRUE(KovoToolbox::IsForwardSlashUncPath(L"//server/share"));
    // None of these three names a server: nothing follows the slashes, a third slash follows, or
    // the dot of a device path does.
    EXPECT_FALSE(KovoToolbox::IsForwardSlashUncPath(L"//"));
    EXPECT_FALSE(KovoToolbox::IsForwardSlashUncPath(L"///x"));
    EXPECT_FALSE(KovoToolbox::IsForwardSlashUncPath(L"//./pipe"));
}

TEST_F(PathTexts, FileAndDirectoryProbes)
{
    const auto drive = folder_ / "machine" / "drive_c";
    std::filesystem::create_directories(drive / "Dir");
    std::ofstream(drive / "Dir" / "file.txt") << "x";
    // Created as Dir and asked for as dir: names match without regard to case, as on Windows,
    // whatever the host's file system does.
    EXPECT_TRUE(KovoToolbox::IsDirectory(L"C:\\dir"));
    EXPECT_FALSE(KovoToolbox::IsDirectory(L"C:\\dir\\file.txt"));
    EXPECT_TRUE(KovoToolbox::IsFile(L"C:\\DIR\\FILE.TXT"));
    EXPECT_FALSE(KovoToolbox::IsFile(L"C:\\dir"));
    EXPECT_FALSE(KovoToolbox::IsFile(L"C:\\missing.txt"));
    EXPECT_FALSE(KovoToolbox::IsDirectory(L"C:\\missing"));
}
