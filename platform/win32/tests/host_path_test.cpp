/*
 * Checks the mapping between Windows paths and host paths in both directions, against a scratch
 * machine built on disk. The fixture points SETUP_MACHINE_ROOT at that scratch folder before a
 * test body runs, so the expected results depend on what lies below drive_c and on the lines a
 * test writes to the drives table. Both the environment variable and the current directory belong
 * to the whole process, so they have to be put back afterwards.
 */
#include "platform/win32/host_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class HostPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the path, so it is emptied first.
        root_ = fs::temp_directory_path() / ("host_path_test_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "drive_c" / "Program Files" / "Quorvant");
        setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(root_);
    }
    fs::path root_;
};

TEST_F(HostPathTest, DrivesMapIntoTheMachineRoot)
{
    const std::string c = (root_ / "drive_c").string();
    // Relative and drive-rooted cases resolve against the current directory. It is put back before
    // TearDown deletes the folder it points into.
    const fs::path hostDirectory = fs::current_path();
    fs::current_path(root_ / "drive_c" / "Program Files");
    // Folders that exist take their spelling on disk, while names not found stay as written. From
    // "Program Files", one ".." reaches the drive's root and the other two stay there, giving
    // "/up.txt". An empty path and an unmapped letter both give an empty string.
    struct Case { const wchar_t* windows; std::string host; } cases[] = {
        {L"C:\\", c},
        {L"c:\\Program Files\\Quorvant", c + "/Program Files/Quorvant"},
        {L"C:/Program Files/new.txt", c + "/Program Files/new.txt"},
        {L"C:\\PROGRAM FILES\\quorvant\\x.ini", c + "/Program Files/Quorvant/x.ini"},
        {L"\\\\?\\C:\\Program Files", c + "/Program Files"},
        {L"Z:\\media\\dist\\setup.ini", "/media/dist/setup.ini"},
        {L"\\Windows", c + "/Windows"},  // rooted on the current drive
        {L"rel\\file.txt", c + "/Program Files/rel/file.txt"},
        {L"..\\..\\..\\up.txt", c + "/up.txt"},
        {L"\\\\server\\share\\a", (root_ / "unc" / "server" / "share" / "a").string()},
        {L"", ""},
        {L"Q:\\unmapped", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(win32::ToHostPath(k.windows), k.host) << fs::path(k.windows).string();
    fs::current_path(hostDirectory);
}

TEST_F(HostPathTest, ALastNameInAnotherCaseFindsTheEntryAndAMissingOneStaysAsWritten)
{
    const fs::path folder = root_ / "drive_c" / "Program Files" / "Quorvant";
    std::ofstream(folder / "Setup.INI") << "x";
    fs::create_symlink("Setup.INI", folder / "Link.txt");
    // The target does not exist, so a lookup that followed the link would miss it; the entry's own
    // name has to match.
    fs::create_symlink("Gone.txt", folder / "Dangling.txt");
    const std::string f = folder.string() + "/";
    struct Case { const wchar_t* windows; std::string host; } cases[] = {
        {L"C:\\Program Files\\Quorvant\\Setup.INI", f + "Setup.INI"},
        {L"C:\\Program Files\\Quorvant\\setup.ini", f + "Setup.INI"},
        {L"C:\\PROGRAM FILES\\QUORVANT\\SETUP.INI", f + "Setup.INI"},
        {L"C:\\Program Files\\Quorvant\\missing.ini", f + "missing.ini"},
        {L"C:\\program files\\quorvant\\Missing.INI", f + "Missing.INI"},
        {L"C:\\Program Files\\Quorvant\\link.TXT", f + "Link.txt"},
        {L"C:\\Program Files\\Quorvant\\DANGLING.txt", f + "Dangling.txt"},
        {L"C:\\Program Files\\Quorvant\\Dangling.txt", f + "Dangling.txt"},
    };
    // Twice: the first look reads the folder, the second may answer from what it read.
    for (int round = 0; round < 2; ++round)
        for (const auto& k : cases)
            EXPECT_EQ(win32::ToHostPath(k.windows), k.host) << fs::path(k.windows).string() << " round " << round;
}

TEST_F(HostPathTest, ExtraDriveLettersComeFromTheTable)
{
    std::ofstream(root_ / "drives") << "D=/mnt/dvd\n";
    EXPECT_EQ(win32::ToHostPath(L"d:\\setup.ini"), "/mnt/dvd/setup.ini");
    // Without the table's entry this path would come back through Z: as "Z:\mnt\dvd\x".
    EXPECT_EQ(win32::FromHostPath("/mnt/dvd/x"), L"D:\\x");
}

TEST_F(HostPathTest, HostPathsComeBackAsWindowsPaths)
{
    // Neither Windows nor a.dll was created, so this direction works without the path existing.
    EXPECT_EQ(win32::FromHostPath(root_ / "drive_c" / "Windows" / "a.dll"), L"C:\\Windows\\a.dll");
    EXPECT_EQ(win32::FromHostPath(root_ / "drive_c"), L"C:\\");
    EXPECT_EQ(win32::FromHostPath("/media/dist"), L"Z:\\media\\dist");
}

// Host names are bytes, not always UTF-8 (a drive table's folder, a file on the host): a byte that is no character
// comes back as U+FFFD instead of ending the program.
TEST_F(HostPathTest, HostNamesThatAreNoUtf8ComeBackWithReplacementCharacters)
{
    const fs::path odd = root_ / "dvd\xFF\xFE";
    fs::create_directories(odd / "Sysnative");
    std::ofstream(root_ / "drives") << "D=" << odd.string() << "\n";
    // 0xC3 opens a two-byte character but "(" cannot continue it, so one U+FFFD appears and "(" is
    // kept. The cut-off pair E2 82 also gives a single U+FFFD.
    const struct {
        fs::path host;
        std::wstring windows;
    } cases[] = {
        {odd / "x", L"D:\\x"},
        {odd / "a\xC3(b", L"D:\\a\uFFFD(b"},
        {"/tmp/\xFF.txt", L"Z:\\tmp\\\uFFFD.txt"},
        {root_ / "drive_c" / "\xE2\x82", L"C:\\\uFFFD"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(win32::FromHostPath(k.host), k.windows) << k.host;
    // Going to the host, the folder's odd bytes are kept as they are, and Sysnative on D: is an
    // ordinary folder.
    EXPECT_EQ(win32::ToHostPath(L"D:\\Sysnative\\x"), (odd / "Sysnative" / "x").string());
}

} // namespace
