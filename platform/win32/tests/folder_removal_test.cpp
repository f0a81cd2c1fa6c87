// Empty folders taken away off the calling thread: gone from their place at once, removed before the process
// ends, never a folder with something in it; what a killed process left aside goes with the next removal.
#include "platform/win32/folder_removal.h"

#include "machine_root.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using FolderRemoval = MachineRootTest;

size_t EntriesIn(const fs::path& folder)
{
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

TEST_F(FolderRemoval, AnEmptyFolderLeavesAtOnceAndIsRemovedByTheEnd)
{
    fs::create_directories(Host(L"C:\\Work\\Empty"));
    fs::create_directories(Host(L"C:\\Work\\Full"));
    std::ofstream(Host(L"C:\\Work\\Full\\file.txt")) << "kept";

    EXPECT_TRUE(win32::RemoveEmptyFolderSoon(L"C:\\work\\empty"));  // a Windows path, in any case
    EXPECT_FALSE(fs::exists(Host(L"C:\\Work\\Empty")));
    EXPECT_FALSE(win32::RemoveEmptyFolderSoon(L"C:\\Work\\Full"));
    EXPECT_TRUE(fs::exists(Host(L"C:\\Work\\Full\\file.txt")));
    EXPECT_FALSE(win32::RemoveEmptyFolderSoon(L"C:\\Work\\Absent"));
    EXPECT_FALSE(win32::RemoveEmptyFolderSoon(L"Z:\\tmp"));  // the host's drive is only read

    win32::FinishFolderRemovals();
    EXPECT_EQ(EntriesIn(root_ / "removing"), 0u);
    EXPECT_FALSE(win32::RemoveEmptyFolderSoon(L"C:\\Work"));  // it holds Full
    fs::create_directories(Host(L"C:\\Later"));
    EXPECT_TRUE(win32::RemoveEmptyFolderSoon(L"C:\\Later"));  // after the end too
    win32::FinishFolderRemovals();
    EXPECT_EQ(EntriesIn(root_ / "removing"), 0u);
    EXPECT_TRUE(fs::exists(Host(L"C:\\Work\\Full\\file.txt")));
}

TEST_F(FolderRemoval, FoldersLeftAsideByAKilledProcessGoWithTheNextRemoval)
{
    fs::create_directories(root_ / "removing" / "999999999-0");
    fs::create_directories(root_ / "removing" / "999999999-1");
    fs::create_directories(Host(L"C:\\Gone"));
    ASSERT_TRUE(win32::RemoveEmptyFolderSoon(L"C:\\Gone"));
    win32::FinishFolderRemovals();
    EXPECT_EQ(EntriesIn(root_ / "removing"), 0u);
}

TEST_F(FolderRemoval, AForkedChildFinishesItsOwnRemovalsAtExit)
{
    fs::create_directories(Host(L"C:\\Parent"));
    fs::create_directories(Host(L"C:\\Child"));
    ASSERT_TRUE(win32::RemoveEmptyFolderSoon(L"C:\\Parent"));
    // The parent's worker is left parked, not in the middle of a removal: a fork while another thread holds the
    // allocator's lock leaves the child stuck (the sanitizer's allocator has no fork handlers).
    for (int waited = 0; waited < 500 && EntriesIn(root_ / "removing") != 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the removal's last free
    const pid_t child = ::fork();
    if (child == 0) {
        const bool taken = win32::RemoveEmptyFolderSoon(L"C:\\Child");
        std::exit(taken ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(Host(L"C:\\Child")));
    win32::FinishFolderRemovals();
    EXPECT_EQ(EntriesIn(root_ / "removing"), 0u);
}

}  // namespace
