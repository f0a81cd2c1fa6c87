// Nothing a distribution or a package carries runs as host code: a Linux shared object named as the demo's
// language library, or stored as the library of the merged package's inline action, is refused before its
// constructor runs (it would write a file outside the machine), and the run ends as such a refusal ends. A
// language library of two gigabytes is refused unread.
#include "platform/win32/host_path.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "testing/distribution_fixture.h"
#include "testing/host_code_fixture.h"
#include "testing/msi_fixture.h"
#include "testing/working_directory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string HostCodeReadHost(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log's lines with each raise site and each temporary folder masked.
std::vector<std::string> HostCodeLogLines(const fs::path& log)
{
    std::vector<std::string> lines;
    for (std::string line : SetupLogLines(log, true)) {
        line = std::regex_replace(line, std::regex("^\\S+\\(\\d+\\): "), "<raise site>: ");
        line = std::regex_replace(line, std::regex("C:\\\\\\S*\\\\qvi\\w+\\\\"), "<temp>\\");
        lines.push_back(line);
    }
    return lines;
}

class HostCodeRefusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        box_ = fs::temp_directory_path() / ("setup-host-code-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(box_);
        root_ = box_ / "machine";
        fs::create_directories(root_);
        fs::create_directories(box_ / "cwd");
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
        fs::create_directories(Host("demo"));
        fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
    }
    void TearDown() override
    {
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
    }

    fs::path Host(const std::string& windowsFile) const { return root_ / "drive_c" / windowsFile; }

    SetupProcessEnd Run()
    {
        return RunSetupProcess({"/root", "C:\\demo", "/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"},
                               box_ / "cwd", box_ / "stderr.txt", box_ / "exit.code");
    }

    fs::path box_, root_;
    // Outside the machine, where only host code could write.
    fs::path Mark() const { return box_ / "escaped"; }
};

const std::string kExited = "KovoInstaller exiting Mon Dec 14 08:00:00 2026. Returning ";

TEST_F(HostCodeRefusals, ALinuxLanguageLibraryIsRefusedUnrun)
{
    fs::remove(Host("demo/custom.dll"));
    kovo_testing::BuildMarkingSharedObject(Host("demo/custom.dll"), Mark());
    const SetupProcessEnd end = Run();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, -10007);
    EXPECT_FALSE(fs::exists(Mark())) << HostCodeReadHost(Mark());
    EXPECT_EQ(HostCodeLogLines(Host("setup.log")),
              (std::vector<std::string>{"ERROR! Fatal Error. Unable to load a resource DLL.",
                                        "<raise site>: InstallerError 10007",
                                        "Fatal Error. Unable to load a resource DLL.",
                                        "Unable to load the custom resource file C:\\demo\\custom.dll because Windows "
                                        "Error 193: %1 is not a valid Win32 application.",
                                        " while attempting to load the resource DLL C:\\demo\\custom.dll",
                                        kExited + "-10007"}));
}

// Two gigabytes named as the language library: refused at once, without reading it (it was read whole, 4 GB
// resident).
TEST_F(HostCodeRefusals, ALanguageLibraryOfTwoGigabytesIsRefusedUnread)
{
    fs::resize_file(Host("demo/custom.dll"), std::uintmax_t(2) << 30);
    const auto start = std::chrono::steady_clock::now();
    const SetupProcessEnd end = Run();
    const auto took = std::chrono::steady_clock::now() - start;
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, -10007);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_LT(children.ru_maxrss, 256 * 1024) << "kilobytes";
}

// The inline action's library is refused and logged; the action then fails in the session like any failed
// action, and the run goes on to install both parts.
TEST_F(HostCodeRefusals, ALinuxInlineActionLibraryIsRefusedUnrun)
{
    const fs::path binary = box_ / "tables" / "Binary";
    kovo_testing::BuildMarkingSharedObject(binary / "tmpca.dll", Mark(), {"QVPaths"});
    {
        // The import reads a stream's file from Binary\ under the current folder.
        const kovo_testing::WorkingDirectoryGuard guard;
        fs::current_path(box_ / "tables");
        kovo_testing::ImportTables(
            Host("demo/merged.msi"),
            {kovo_testing::TabTable("CustomAction", "Action\tType\tSource\tTarget", "s72\ti2\tS72\tS255", "Action",
                                    {"QVPathsAction\t1\tQVPathsDll\tQVPaths"}),
             kovo_testing::TabTable("Binary", "Name\tData", "s72\tv0", "Name", {"QVPathsDll\ttmpca.dll"})});
    }
    int status = 0;
    const std::string output = kovo_testing::RunTool(
        "msibuild " + kovo_testing::ShellQuote(Host("demo/merged.msi").string()) +
            " -q \"INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('QVPathsAction', 850)\" 2>&1",
        &status);
    ASSERT_EQ(status, 0) << output;

    const SetupProcessEnd end = Run();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_FALSE(fs::exists(Mark())) << HostCodeReadHost(Mark());
    std::vector<std::string> refusals;
    for (const std::string& line : HostCodeLogLines(Host("setup.log")))
        if (line.find("QVPaths") != std::string::npos || line.rfind(kExited, 0) == 0)
            refusals.push_back(line);
    EXPECT_EQ(refusals,
              (std::vector<std::string>{
                  "***Progress Info*** Start: Running Inline action QVPathsAction. Mon Dec 14 08:00:00 2026",
                  "Error: the library of inline action QVPathsAction could not be loaded: "
                  "<temp>\\tmpca.dll is not a valid Win32 application.",
                  "***Progress Info*** Start: Calling action QVPathsAction. Mon Dec 14 08:00:00 2026",
                  "Action start: QVPathsAction.", "Custom action QVPathsAction of type 1 cannot run in this session",
                  "Action ended: QVPathsAction. Return value 1603.",
                  "Action QVPathsAction failed with error code 1603.\n\nThe installer will continue normally by "
                  "clicking the OK button, but contact the owner of the action to fix the error.",
                  kExited + "0"}));
}

}  // namespace
