/*
 * Exercises temporary files and directories on the emulated drive, from the making of a name to
 * the removal. TempFilePath creates its file when it is named, fills it by copying and deletes it
 * when it goes out of scope. CreateUniqueTempDirectory draws names until one is free. Failures are
 * run through Run, which hands back the error code and the user log.
 */
#include "files_fixture.h"

#include "platform/win32/environment.h"
#include "platform/win32/find_file.h"
#include "platform/win32/path_api.h"
#include "toolbox/CreateUniqueTempDirectory.h"
#include "toolbox/TempFilePath.h"

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class TempFiles : public FilesTest {
protected:
    static std::wstring TempFolder()
    {
        wchar_t folder[MAX_PATH] = {};
        // The folder comes back with its trailing backslash, so a name pattern can be appended
        // directly.
        GetTempPathW(MAX_PATH, folder);
        return folder;
    }
};

}  // namespace

TEST_F(TempFiles, TheFileIsMadeOnceCopiedIntoAndDeletedWithItsPath)
{
    Write(L"C:\\src\\payload.bin", "payload");
    // A copy that kept the read-only attribute could not be deleted at the end of the scope, hence
    // the check for FILE_ATTRIBUTE_NORMAL below.
    ASSERT_TRUE(SetFileAttributesW(L"C:\\src\\payload.bin", FILE_ATTRIBUTE_READONLY));
    std::wstring name;
    {
        TempFilePath temp;
        temp.CreateName();
        name = temp.GetString();
        EXPECT_TRUE(win32::MatchesWindowsPattern(TempFolder() + L"qvi*.TMP", name)) << name;
        EXPECT_EQ(Read(name), "");
        temp.CreateName();  // a second call keeps the name it has
        EXPECT_EQ(std::wstring(temp.GetString()), name);

        temp.CopyFrom(StrictPath(L"C:\\src\\payload.bin", 0));
        EXPECT_EQ(Read(name), "payload");
        EXPECT_EQ(Attributes(name), DWORD(FILE_ATTRIBUTE_NORMAL));
    }
    EXPECT_FALSE(Exists(name));

    // CopyFrom names the file itself when it has no name yet.
    {
        TempFilePath temp;
        temp.CopyFrom(StrictPath(L"C:\\src\\payload.bin", 0));
        name = temp.GetString();
        EXPECT_EQ(Read(name), "payload");
    }
    EXPECT_FALSE(Exists(name));
}

TEST_F(TempFiles, FailuresAreReported)
{
    TempFilePath temp;
    // Code 3 means that the path is missing, not just the file: this test never creates C:\src.
    auto outcome = Run([&] { temp.CopyFrom(StrictPath(L"C:\\src\\none.bin", 0)); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_EQ(outcome.userLog,
              WindowsReport(L"", L"The system cannot find the path specified.",
                            {L"Windows function KovoCopyFile returned an error. Error code: 3"}));

    // A temporary folder that is not there.
    SetEnvironmentVariableW(L"TMP", L"C:\\no\\such\\temp");
    // A fresh object is needed, since CreateName keeps a name that is already there.
    TempFilePath other;
    outcome = Run([&] { other.CreateName(); });
    SetEnvironmentVariableW(L"TMP", nullptr);
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_TRUE(other.IsEmpty());
}

TEST_F(TempFiles, UniqueDirectoriesNeverMeetEvenInTheSameTick)
{
    StrictPath first(kStrictPathDirectory), second(kStrictPathDirectory);
    CreateUniqueTempDirectory(L"qvx", first);
    CreateUniqueTempDirectory(L"qvx", second);
    for (const StrictPath* path : {&first, &second}) {
        EXPECT_TRUE(win32::MatchesWindowsPattern(TempFolder() + L"qvx*", path->GetString())) << path->GetString();
        EXPECT_EQ(std::wstring(path->GetString()).back(), L'\\');
        EXPECT_TRUE(std::filesystem::is_directory(Host(path->GetString())));
    }
    EXPECT_NE(std::wstring(first.GetString()), std::wstring(second.GetString()));

    // A file that holds the name also makes the draw go on.
    const std::wstring taken = first.GetString();
    std::filesystem::remove(Host(taken));
    // The last character is the backslash of the directory form; without it the same name can
    // belong to a file.
    Write(taken.substr(0, taken.size() - 1), "file in the way");
    StrictPath third(kStrictPathDirectory);
    CreateUniqueTempDirectory(L"qvx", third);
    EXPECT_NE(std::wstring(third.GetString()), taken);
    EXPECT_TRUE(std::filesystem::is_directory(Host(third.GetString())));
}
