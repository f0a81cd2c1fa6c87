/*
 * Checks how the Win32 file calls present symbolic links made on the host. The fixture builds a
 * folder holding a link to a directory, a link to a file and a link to nothing; the tests act on
 * it through Windows paths and confirm the outcome through std::filesystem. The existing targets
 * lie in a sibling folder, so a deletion that followed a link would show there.
 */
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <fstream>
#include <map>
#include <string>

namespace {

class FileLinksTest : public MachineRootTest {
protected:
    void SetUp() override
    {
        MachineRootTest::SetUp();
        drive_ = Host(L"C:\\");
        std::filesystem::create_directories(drive_ / "outside");
        std::ofstream(drive_ / "outside" / "kept.txt") << "kept";
        std::filesystem::create_directories(drive_ / "tree");
        std::filesystem::create_directory_symlink(drive_ / "outside", drive_ / "tree" / "dirlink");
        std::filesystem::create_symlink(drive_ / "outside" / "kept.txt", drive_ / "tree" / "filelink.txt");
        // The target is never created; the tests expect such a link to count as a file, not as a
        // directory.
        std::filesystem::create_symlink(drive_ / "nowhere", drive_ / "tree" / "dangling");
    }
    std::filesystem::path drive_;
};

}  // namespace

TEST_F(FileLinksTest, SearchesAndAttributesMarkLinksAsReparsePoints)
{
    std::map<std::wstring, DWORD> found;
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(L"C:\\tree\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // FindFirstFileW has already filled in the first entry, so it must be stored before
    // FindNextFileW overwrites data.
    do {
        found[data.cFileName] = data.dwFileAttributes;
    } while (FindNextFileW(search, &data));
    FindClose(search);
    EXPECT_EQ(found, (std::map<std::wstring, DWORD>{
                         {L".", FILE_ATTRIBUTE_DIRECTORY},
                         {L"..", FILE_ATTRIBUTE_DIRECTORY},
                         {L"dangling", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
                         {L"dirlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
                         {L"filelink.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
                     }));
    EXPECT_EQ(GetFileAttributesW(L"C:\\tree\\dirlink"), DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(GetFileAttributesW(L"C:\\outside"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(FileLinksTest, RemovingADirectoryLinkLeavesWhatItPointsTo)
{
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\tree\\filelink.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\tree\\dangling"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
    EXPECT_TRUE(RemoveDirectoryW(L"C:\\tree\\dirlink"));
    // symlink_status looks at the link itself; following it would test the target instead.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(drive_ / "tree" / "dirlink")));
    EXPECT_TRUE(std::filesystem::exists(drive_ / "outside" / "kept.txt"));
}
