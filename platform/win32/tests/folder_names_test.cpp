// Case matching of names through the per-folder tables: our own changes and changes made behind our back both
// show, and a table never lets a path past the containment check.
#include "platform/win32/copy_move.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class FolderNamesTest : public MachineRootTest {
protected:
    void SetUp() override
    {
        MachineRootTest::SetUp();
        folder_ = root_ / "drive_c" / "Data";
        fs::create_directories(folder_);
    }
    // The host name a Windows name in C:\Data maps to, relative to the folder; empty when refused.
    std::string Mapped(const std::wstring& name) const
    {
        const std::string host = win32::ToHostPath(L"C:\\Data\\" + name);
        return host.empty() ? std::string() : fs::path(host).lexically_relative(folder_).string();
    }
    static void Create(const std::wstring& windowsPath)
    {
        HANDLE file = CreateFileW(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    // Changes made on the host are a clock tick apart from ours, as another program's would be.
    static void LaterOnTheHost() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

    fs::path folder_;
};

TEST_F(FolderNamesTest, OurChangesAndTheHostsBothShowInTheMatch)
{
    // The folder is read while it holds many names, then filled through our own calls.
    for (int i = 0; i < 300; ++i)
        std::ofstream(folder_ / ("old" + std::to_string(i) + ".txt"));
    EXPECT_EQ(Mapped(L"OLD7.TXT"), "old7.txt");
    Create(L"C:\\Data\\Report.txt");
    EXPECT_EQ(Mapped(L"REPORT.TXT"), "Report.txt");

    ASSERT_TRUE(MoveFileExW(L"C:\\Data\\report.TXT", L"C:\\Data\\Summary.Txt", 0));
    EXPECT_EQ(Mapped(L"summary.txt"), "Summary.Txt");
    EXPECT_EQ(Mapped(L"report.txt"), "report.txt");

    LaterOnTheHost();
    fs::rename(folder_ / "Summary.Txt", folder_ / "sUMMARY.txt");
    fs::remove(folder_ / "old7.txt");
    std::ofstream(folder_ / "Notes.MD");
    EXPECT_EQ(Mapped(L"Summary.txt"), "sUMMARY.txt");
    EXPECT_EQ(Mapped(L"OLD7.TXT"), "OLD7.TXT");
    EXPECT_EQ(Mapped(L"notes.md"), "Notes.MD");

    ASSERT_TRUE(DeleteFileW(L"C:\\Data\\NOTES.md"));
    EXPECT_EQ(Mapped(L"notes.md"), "notes.md");
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Data\\Sub", nullptr));
    EXPECT_EQ(Mapped(L"SUB\\x.txt"), "Sub/x.txt");
    ASSERT_TRUE(RemoveDirectoryW(L"C:\\data\\sub"));
    EXPECT_EQ(Mapped(L"SUB\\x.txt"), "SUB/x.txt");
}

TEST_F(FolderNamesTest, AFolderReplacedByALinkBehindOurBackIsStillRefused)
{
    const fs::path outside = root_.parent_path() / (root_.filename().string() + "_outside");
    fs::create_directories(outside);
    fs::create_directories(folder_ / "Plugins");
    EXPECT_EQ(Mapped(L"plugins\\new.dll"), "Plugins/new.dll");  // the table of C:\Data is read

    LaterOnTheHost();
    fs::remove(folder_ / "Plugins");
    fs::create_directory_symlink(outside, folder_ / "Plugins");
    for (const wchar_t* path : {L"C:\\Data\\plugins\\new.dll", L"C:\\Data\\Plugins\\new.dll", L"C:\\DATA\\PLUGINS"}) {
        const win32::HostMapping mapping = win32::MapToHost(path);
        EXPECT_TRUE(mapping.host.empty()) << mapping.host;
        EXPECT_EQ(mapping.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    HANDLE file = CreateFileW(L"C:\\Data\\plugins\\new.dll", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fs::exists(outside / "new.dll"));
    fs::remove_all(outside);
}

} // namespace
