// The setup program on a distribution whose merged package has a Binary row keyed past the longest stream
// name the installer's database library takes, read by the inline costing action: the read is refused, the run
// ends with its code and the refused action in the log, and no part is installed.
#include "platform/installer/product_store.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "testing/distribution_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(StreamNameRun, AnOverlongBinaryKeyEndsTheRunWithItsCodeNotACrash)
{
    const fs::path box = fs::temp_directory_path() / ("setup-streamname-" + std::to_string(::getpid()));
    fs::remove_all(box);
    const fs::path root = box / "machine", cwd = box / "cwd", demo = root / "drive_c" / "demo";
    fs::create_directories(demo);
    fs::create_directories(cwd);
    ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
    fs::copy(KOVO_SETUP_DEMO_DIR, demo);
    // "Binary." and 66 characters: the first name that smashed the library's stack.
    const std::string key(66, 'k');
    kovo_testing::ImportTables(demo / "merged.msi",
                               {kovo_testing::TabTable("Binary", "Name\tData", "s72\tv0", "Name", {key + "\t"}),
                                kovo_testing::TabTable("CustomAction", "Action\tType\tSource\tTarget", "s72\ti2\tS72\tS255",
                                                       "Action", {"CostFinalize\t1\t" + key + "\tQVPaths"})});

    const SetupProcessEnd end =
        RunSetupProcess({"/root", "C:\\demo", "/ini", "setup.ini", "/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"}, cwd,
                        box / "stderr.txt", box / "exit.code");

    EXPECT_TRUE(end.exited) << "setup died of signal " << end.signal;
    EXPECT_EQ(end.code, 1603);
    std::vector<std::string> outcome;
    for (const std::string& line : SetupLogLines(root / "drive_c" / "setup.log", true))
        if (line.rfind("Action CostFinalize", 0) == 0 || line.rfind("Part returned", 0) == 0 ||
            line.rfind("KovoInstaller exiting", 0) == 0)
            outcome.push_back(line);
    EXPECT_EQ(outcome, (std::vector<std::string>{"Action CostFinalize failed with error code 1620.\n\nThe installer will continue normally by "
                                                 "clicking the OK button, but contact the owner of the action to fix the error.",
                                                 "KovoInstaller exiting Mon Dec 14 08:00:00 2026. Returning 1603"}));
    std::ifstream errors(box / "stderr.txt");
    const std::string stderrText((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_NE(stderrText.find("] installer: refused to read " + (demo / "merged.msi").string() + ": stream name Binary." + key +
                              " is longer than 61 bytes (a damaged package)\n"),
              std::string::npos)
        << stderrText;
    EXPECT_EQ(stderrText.find("Sanitizer"), std::string::npos) << stderrText;
    EXPECT_TRUE(msi_service::ProductStore::Products().empty());
    EXPECT_FALSE(fs::exists(root / "drive_c" / "Program Files (x86)" / "Kovo Demo"));
    ::unsetenv("SETUP_MACHINE_ROOT");
    fs::remove_all(box);
}

} // namespace
