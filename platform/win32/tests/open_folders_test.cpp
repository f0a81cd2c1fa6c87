// Files are made and opened through their folder kept open. Whatever the host does to the folder, a folder above
// it or a name in it between two calls (a link swapped in, the folder moved out, replaced), no call reaches outside
// the machine and each still acts on what the path names now.
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/winerror.h"
#include "testing/sentinel_machine.h"

#include <functional>
#include <sys/xattr.h>

namespace {

namespace fs = std::filesystem;

class OpenFoldersTest : public SentinelMachine {
protected:
    // C:\work\mid\kept with a.txt and b.txt, made through our own calls so that the folder is kept open.
    void SetUp() override
    {
        SentinelMachine::SetUp();
        kept_ = root_ / "drive_c" / "work" / "mid" / "kept";
        fs::create_directories(kept_);
        for (const wchar_t* name : {L"C:\\work\\mid\\kept\\a.txt", L"C:\\work\\mid\\kept\\b.txt"})
            ASSERT_EQ(Create(name, CREATE_NEW, "inside"), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(win32::MapToHost(L"C:\\work\\mid\\kept\\c.txt").folder, nullptr) << "the folder is not kept open";
    }

    // Creates or replaces a file through CreateFileW and writes the text; the error, or ERROR_SUCCESS.
    static DWORD Create(const wchar_t* path, DWORD disposition, const std::string& text)
    {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return GetLastError();
        DWORD written = 0;
        const BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
        return wrote ? ERROR_SUCCESS : GetLastError();
    }

    fs::path kept_;
};

struct HostChange {
    const char* what;
    std::function<void(const fs::path& kept, const fs::path& outside)> change;
};

TEST_F(OpenFoldersTest, AChangeBehindTheKeptFolderNeverLeadsOutside)
{
    const std::vector<HostChange> changes = {
        {"the folder replaced by a link out",
         [](const fs::path& kept, const fs::path& outside) {
             fs::rename(kept, kept.parent_path() / "kept.old");
             fs::create_directory_symlink(outside, kept);
         }},
        {"the folder moved out and a link to it left in its place",
         [](const fs::path& kept, const fs::path& outside) {
             fs::rename(kept, outside / "kept");
             fs::create_directory_symlink(outside / "kept", kept);
         }},
        {"a folder above moved out and a link to it left in its place",
         [](const fs::path& kept, const fs::path& outside) {
             fs::rename(kept.parent_path(), outside / "mid");
             fs::create_directory_symlink(outside / "mid", kept.parent_path());
         }},
        {"the files replaced by links to files outside",
         [](const fs::path& kept, const fs::path& outside) {
             for (const char* name : {"a.txt", "b.txt"}) {
                 fs::remove(kept / name);
                 fs::create_symlink(outside / "victim.txt", kept / name);
             }
             fs::create_symlink(outside / "new.txt", kept / "new.txt");
         }},
    };
    for (const HostChange& change : changes) {
        SCOPED_TRACE(change.what);
        ResetDrives();
        fs::create_directories(kept_);
        for (const wchar_t* name : {L"C:\\work\\mid\\kept\\a.txt", L"C:\\work\\mid\\kept\\b.txt"})
            ASSERT_EQ(Create(name, CREATE_NEW, "inside"), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(win32::MapToHost(L"C:\\work\\mid\\kept\\new.txt").folder, nullptr);
        change.change(kept_, sentinel_ / "outside");
        before_ = OutsideTree();

        EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\new.txt", CREATE_NEW, "escaped"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\a.txt", CREATE_ALWAYS, "escaped"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(Create(L"C:\\work\\mid\\KEPT\\B.TXT", OPEN_EXISTING, "escaped"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(SetFileAttributesW(L"C:\\work\\mid\\kept\\a.txt", FILE_ATTRIBUTE_READONLY));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        const win32::HostMapping mapping = win32::MapToHost(L"C:\\work\\mid\\kept\\b.txt");
        EXPECT_TRUE(mapping.host.empty()) << mapping.host;
        EXPECT_EQ(mapping.folder, nullptr);
        ExpectOutsideUntouched(L"C:\\work\\mid\\kept");
    }
}

TEST_F(OpenFoldersTest, AFolderRemovedAndMadeAgainIsTheOneWrittenTo)
{
    fs::remove_all(kept_);
    fs::create_directories(kept_);
    EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\new.txt", CREATE_NEW, "fresh"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(fs::is_regular_file(kept_ / "new.txt"));
    EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\a.txt", OPEN_EXISTING, "gone"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Moved aside within the drive, the folder no longer answers for its old path.
    fs::rename(kept_, kept_.parent_path() / "aside");
    EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\b.txt", CREATE_NEW, "lost"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fs::exists(kept_.parent_path() / "aside" / "b.txt"));
    ExpectOutsideUntouched(L"C:\\work\\mid\\kept");
}

// A folder above the kept one moved aside within the drive and made again: the kept folder itself is untouched, yet
// its path now names the new folder, which is where new files go.
TEST_F(OpenFoldersTest, AFolderAboveMovedAsideAndMadeAgainIsTheOneWrittenTo)
{
    const fs::path mid = kept_.parent_path();
    fs::rename(mid, mid.parent_path() / "mid.old");
    fs::create_directories(kept_);
    EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\new.txt", CREATE_NEW, "fresh"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\a.txt", CREATE_ALWAYS, "fresh"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(fs::is_regular_file(kept_ / "new.txt"));
    EXPECT_TRUE(fs::is_regular_file(kept_ / "a.txt"));
    EXPECT_FALSE(fs::exists(mid.parent_path() / "mid.old" / "kept" / "new.txt"));
    std::ifstream old(mid.parent_path() / "mid.old" / "kept" / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "inside");
}

// The next file of the folder last written to skips the walk; the same text must still name the folder of the machine
// root in force, and texts that resolve to another place must not be taken for it.
TEST_F(OpenFoldersTest, TheFolderLastWrittenToIsOnlyReusedForTheSameTextOnTheSameMachine)
{
    const fs::path sibling = root_ / "drive_c" / "work" / "mid" / "kept.d";
    fs::create_directories(sibling);
    struct Case {
        std::wstring folder;
        fs::path lands;
    };
    const std::vector<Case> cases = {
        {L"C:\\work\\mid\\kept\\..\\kept.d", sibling},  {L"C:\\work\\mid\\kept.", kept_},
        {L"C:\\work\\mid\\kept ", kept_},                {L"C:\\work\\mid\\kept\\", kept_},
        {L"C:\\work\\mid/kept", kept_},                  {L"c:\\WORK\\mid\\KEPT", kept_},
        {L"C:\\work\\mid\\kept.d", sibling},            {L"C:\\work\\mid\\kept", kept_},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lands));
        // Each text twice in a row, the second time through the folder the first one left behind.
        for (int time = 0; time < 2; ++time) {
            const std::wstring name = L"f" + std::to_wstring(++n) + L".txt";
            const std::wstring path = c.folder + (c.folder.back() == L'\\' ? L"" : L"\\") + name;
            EXPECT_EQ(Create(path.c_str(), CREATE_NEW, "here"), static_cast<DWORD>(ERROR_SUCCESS));
            EXPECT_TRUE(fs::is_regular_file(c.lands / name));
        }
    }

    // Another machine root with the same folder: the same text now names that machine's folder.
    const fs::path otherRoot = sentinel_ / "other";
    const fs::path otherKept = otherRoot / "drive_c" / "work" / "mid" / "kept";
    fs::create_directories(otherKept);
    ::setenv("SETUP_MACHINE_ROOT", otherRoot.c_str(), 1);
    EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\moved.txt", CREATE_NEW, "other machine"), static_cast<DWORD>(ERROR_SUCCESS));
    ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
    EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\back.txt", CREATE_NEW, "first machine"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(fs::is_regular_file(otherKept / "moved.txt"));
    EXPECT_FALSE(fs::exists(kept_ / "moved.txt"));
    EXPECT_TRUE(fs::is_regular_file(kept_ / "back.txt"));
    EXPECT_FALSE(fs::exists(otherKept / "back.txt"));
}

TEST_F(OpenFoldersTest, ALinkInTheLastPlaceThatStaysInsideIsStillFollowed)
{
    fs::create_symlink(kept_ / "a.txt", kept_ / "alias.txt");
    EXPECT_EQ(Create(L"C:\\work\\mid\\kept\\alias.txt", CREATE_ALWAYS, "through the link"),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::ifstream in(kept_ / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "through the link");
    EXPECT_TRUE(fs::is_symlink(kept_ / "alias.txt"));
}

// Attributes are set through the kept folder on the name itself; a link in its place is followed only where it
// stays inside, and the link stays a link.
TEST_F(OpenFoldersTest, AttributesSetThroughALinkInTheKeptFolderReachOnlyWhatItNames)
{
    struct Case {
        const char* what;
        fs::path target;  // what the link in C:\work\mid\kept\alias.txt points to
        DWORD error;      // ERROR_SUCCESS when the call succeeds
    };
    const Case cases[] = {
        {"a file in the folder", kept_ / "a.txt", ERROR_SUCCESS},
        {"a file outside the machine", sentinel_ / "outside" / "victim.txt", ERROR_ACCESS_DENIED},
        {"nothing", kept_ / "gone.txt", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(win32::MapToHost(L"C:\\work\\mid\\kept\\a.txt").folder, nullptr);
        fs::remove(kept_ / "alias.txt");
        fs::create_symlink(c.target, kept_ / "alias.txt");
        const BOOL set = SetFileAttributesW(L"C:\\work\\mid\\kept\\alias.txt", FILE_ATTRIBUTE_HIDDEN);
        EXPECT_EQ(set != FALSE, c.error == ERROR_SUCCESS);
        if (!set) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_TRUE(fs::is_symlink(kept_ / "alias.txt"));
        ExpectOutsideUntouched(L"C:\\work\\mid\\kept");
    }
    EXPECT_EQ(GetFileAttributesW(L"C:\\work\\mid\\kept\\a.txt") & FILE_ATTRIBUTE_HIDDEN,
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(L"C:\\work\\mid\\kept\\b.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
    char stored[16];
    EXPECT_LT(::getxattr((sentinel_ / "outside" / "victim.txt").c_str(), "user.kovo.dosattributes", stored, sizeof stored), 0);
}

} // namespace
