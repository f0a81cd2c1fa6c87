// setup given a FIFO, /dev/zero or a character device in the place of setup.ini, the identification file,
// the resource library or the answer file: each run ends at once with the code a missing or unreadable file
// gives, and says so in its log where that file's refusal has always been logged.
#include "platform/win32/host_path.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "testing/non_regular_inputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct NonRegularRunCase {
    const char* file;
    int code;
    std::vector<std::string> lastLines;  // of the log; none: the run ends before its log opens
};

std::string NonRegularExited(int code)
{
    return "KovoInstaller exiting Mon Dec 14 08:00:00 2026. Returning " + std::to_string(code);
}

class NonRegularSetupInputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        box_ = fs::temp_directory_path() / ("setup-non-regular-" + std::to_string(::getpid()));
        fs::remove_all(box_);
    }
    void TearDown() override
    {
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
    }

    fs::path box_;
};

TEST_F(NonRegularSetupInputs, EachInputIsRefusedAtOnceAsAnUnreadableFile)
{
    const NonRegularRunCase cases[] = {
        {"setup.ini", -11005, {}},
        {"qvdist.id", -11006,
         {"Correct the ini file and try again.", "Found while attemping to read the volume id file.",
          NonRegularExited(-11006)}},
        {"custom.dll", -10007, {}},
        {"answers.ini", -1,
         {"Error: The spec file specified in the command line argument does not exist. ",
          "<dist>\\answers.ini", NonRegularExited(-1)}},
    };
    for (const NonRegularRunCase& c : cases) {
        for (const auto& kind : kovo_testing::kNonRegularCases) {
            SCOPED_TRACE(std::string(c.file) + ", " + kind.name);
            fs::remove_all(box_);
            const fs::path root = box_ / "machine", dist = box_ / "dist", cwd = box_ / "cwd";
            fs::create_directories(root);
            fs::create_directories(cwd);
            ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
            win32::EnsureMachineLayout();
            // The distribution lies on Z:, where a link may lead to any host file.
            fs::copy(KOVO_SETUP_DEMO_DIR, dist);
            kovo_testing::MakeNonRegular(kind.kind, dist / c.file);
            const std::wstring distribution = win32::FromHostPath(dist);
            std::vector<std::string> arguments = {"/root", win32::ToUtf8(distribution), "/ini", "setup.ini", "/q",
                                                  "/acceptlicenses", "yes", "/log", "C:\\setup.log"};
            if (std::string(c.file) == "answers.ini")
                arguments.push_back(win32::ToUtf8(distribution) + "\\answers.ini");
            const auto started = std::chrono::steady_clock::now();
            const SetupProcessEnd end = RunSetupProcess(arguments, cwd, box_ / "stderr.txt", box_ / "exit.code");
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_TRUE(end.exited);
            EXPECT_EQ(end.code, c.code);
            // Start-up and the refusal; the machine's first lay-out and a loaded machine take the rest.
            EXPECT_LT(took, std::chrono::seconds(20));
            const fs::path log = root / "drive_c" / "setup.log";
            std::vector<std::string> lines = fs::exists(log) ? SetupLogLines(log, true) : std::vector<std::string>{};
            if (lines.size() > c.lastLines.size())
                lines.erase(lines.begin(), lines.end() - static_cast<long>(c.lastLines.size()));
            std::vector<std::string> expected = c.lastLines;
            for (std::string& line : expected)
                if (line.rfind("<dist>", 0) == 0)
                    line = win32::ToUtf8(distribution) + line.substr(6);
            EXPECT_EQ(lines, expected);
        }
    }
}

}  // namespace
