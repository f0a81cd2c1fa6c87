// A run refused at its start names what the user got wrong: the distribution folder given with /root, the key
// setup.ini lacks, the machine root that cannot be written, a misspelt switch; a part package missing from the
// distribution is said on standard error; a relative /root and a relative exit-code file are the folder the run
// was started in. Standard error and the log are compared whole.
#include "platform/win32/host_path.h"
#include "app/OrlaCmdLine.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string RefusalReadHost(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each raise site ("file(line): " at a line's start) as "<raise site>: ".
std::string RefusalMaskRaiseSites(const std::string& text)
{
    return std::regex_replace(text, std::regex("(^|\n)\\S+\\(\\d+\\): "), "$1<raise site>: ");
}

class StartRefusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        box_ = fs::temp_directory_path() /
               ("setup-refusals-" + std::to_string(::getpid()) + "-" + info->name() + "-" + std::to_string(++machines_));
        fs::remove_all(box_);
        root_ = box_ / "machine";
        cwd_ = box_ / "cwd";
        fs::create_directories(root_);
        fs::create_directories(cwd_);
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
        fs::create_directories(Host("demo"));
        fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
    }
    void TearDown() override
    {
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        std::error_code error;
        fs::permissions(root_ / "drive_c", fs::perms::owner_all, fs::perm_options::add, error);
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
    }

public:
    fs::path Host(const std::string& windowsFile) const { return root_ / "drive_c" / windowsFile; }
    fs::path box_, root_, cwd_;

protected:
    // Each case gets a machine of its own path: the installer store keeps its connection by the path.
    int machines_ = 0;
};

// The demo's setup.ini without `found`.
void RefusalDropFromDemoIni(StartRefusals& t, const std::string& found)
{
    std::string text = RefusalReadHost(t.Host("demo/setup.ini"));
    const size_t at = text.find(found);
    ASSERT_NE(at, std::string::npos) << found;
    text.erase(at, found.size());
    std::ofstream(t.Host("demo/setup.ini"), std::ios::binary | std::ios::trunc) << text;
}

// The lines of a whole log kept in the golden folder.
std::vector<std::string> RefusalGolden(const std::string& name)
{
    std::ifstream in(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::string kRefusalExit = "KovoInstaller exiting Mon Dec 14 08:00:00 2026. Returning ";

// Standard error of a report the log repeats: its lines there, then the report's own end.
std::string RefusalErrors(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST_F(StartRefusals, NameWhatWasWrong)
{
    const std::vector<std::string> noFolder = {
        "ERROR! Fatal Error. Unable to find initialization file.", "<raise site>: InstallerError 11005",
        "Fatal Error. Unable to find initialization file.", "File C:\\nothere\\setup.ini not found."};
    const std::vector<std::string> rootIsAFile = {
        "ERROR! Fatal Error. Unable to find initialization file.", "<raise site>: InstallerError 11005",
        "Fatal Error. Unable to find initialization file.", "File C:\\demo\\setup.ini\\setup.ini not found."};
    const std::vector<std::string> noCustomModule = {
        "ERROR! Developer Error. The following errors were found in your ini file:",
        "1. Missing Key: [Localization] CustomRes1033",
        "",
        "Correct the ini file and try again.",
        "<raise site>: InstallerError 11006",
        "Developer Error. The following errors were found in your ini file:",
        "1. Missing Key: [Localization] CustomRes1033",
        "",
        "Correct the ini file and try again.",
        "<No Debug Message>"};
    const auto unwritable = [](const fs::path& root, const std::string& reason) {
        return "ERROR! The machine root " + root.string() + " cannot be written (" + reason +
               "). Set SETUP_MACHINE_ROOT to a folder you may write.\n";
    };
    const bool permissionsBind = ::geteuid() != 0;
    struct Case {
        const char* name;
        std::string root;
        std::function<void(StartRefusals&)> prepare;
        fs::path machine;  // the machine root the run is given; empty: the case's fresh one
        long long code;
        std::string errors;
        std::vector<std::string> log;  // the whole log; empty: the run writes none
    };
    const Case cases[] = {
        // The working folder is no part of the message: the folder given is.
        {"a distribution folder that does not exist", "C:\\nothere", nullptr, {}, -11005,
         RefusalErrors(noFolder) + "\n", [&] {
             auto log = noFolder;
             log.push_back(kRefusalExit + "-11005");
             return log;
         }()},
        {"a distribution folder that is a file", "C:\\demo\\setup.ini", nullptr, {}, -11005,
         RefusalErrors(rootIsAFile) + "\n", [&] {
             auto log = rootIsAFile;
             log.push_back(kRefusalExit + "-11005");
             return log;
         }()},
        // The demo's setup.ini names strings of the custom module (its disk labels): the missing key is the fault.
        {"no custom resource module", "C:\\demo",
         [](StartRefusals& t) { RefusalDropFromDemoIni(t, "CustomRes1033=custom.dll\n"); }, {}, -11006,
         RefusalErrors(noCustomModule) + "\n", [&] {
             auto log = noCustomModule;
             log.push_back(kRefusalExit + "-11006");
             return log;
         }()},
        {"a machine root that is a file", "C:\\demo",
         [](StartRefusals& t) { std::ofstream(t.box_ / "file") << "x"; }, "file", 5, "not a folder", {}},
        {"a machine root below a file", "C:\\demo",
         [](StartRefusals& t) { std::ofstream(t.box_ / "file") << "x"; }, "file/machine", 5, "Not a directory", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.prepare)
            c.prepare(*this);
        const fs::path machine = c.machine.empty() ? root_ : box_ / c.machine;
        ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
        const SetupProcessEnd end = RunSetupProcess(
            {"/root", c.root, "/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"}, cwd_, box_ / "stderr.txt",
            box_ / "exit.code");
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, c.code);
        const std::string errors = RefusalMaskRaiseSites(RefusalReadHost(box_ / "stderr.txt"));
        EXPECT_EQ(errors, c.machine.empty() ? c.errors : unwritable(machine, c.errors));
        std::vector<std::string> log;
        if (fs::exists(Host("setup.log")))
            log = SetupLogLines(Host("setup.log"), true);
        for (std::string& line : log)
            line = RefusalMaskRaiseSites(line);
        EXPECT_EQ(log, c.log);
        EXPECT_TRUE(fs::is_empty(cwd_));
    }

    // A machine whose drive C: its user may not write; permissions do not bind the superuser.
    if (!permissionsBind)
        return;
    TearDown();
    SetUp();
    fs::permissions(root_ / "drive_c", fs::perms::owner_write, fs::perm_options::remove);
    const SetupProcessEnd end = RunSetupProcess({"/root", "C:\\demo", "/q", "/acceptlicenses", "yes"}, cwd_,
                                                box_ / "stderr.txt", box_ / "exit.code");
    EXPECT_EQ(end.code, 5);
    EXPECT_EQ(RefusalReadHost(box_ / "stderr.txt"),
              unwritable(root_, (root_ / "drive_c").string() + ": Permission denied"));
}

// The machine root on a full disk: the run's first named object finds no room for its block and the run is
// refused as an unwritable root is, with the disk's reason, instead of dying of SIGBUS when the object's memory
// is first written. The disk is a small tmpfs filled to the last block, mounted in a namespace of the run's own.
// With a few blocks left, the registry store is the first to find no room: the same refusal, and no store left
// half-made (without its tables) to fail the next run otherwise; the next run on the same disk is refused alike.
TEST_F(StartRefusals, AFullDiskRefusesTheRunByItsMachineRoot)
{
    const std::string probe = "unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs " + cwd_.string() + "' 2>/dev/null";
    if (std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "no mount namespace of our own here (unshare -rm): a full disk cannot be made";
    const fs::path full = box_ / "full";
    fs::create_directories(full);
    // Two runs, the first one's exit status and standard error beside the disk, then what the disk holds.
    const std::string script = "mount -t tmpfs -o size=2m tmpfs \"$0\" || exit 99\n"
                               "dd if=/dev/zero of=\"$0/filler\" bs=4k 2>/dev/null\n"
                               "truncate -s -\"$1\"K \"$0/filler\"\n"
                               "shift\n"
                               "\"$@\" 2>\"$0.first\"\n"
                               "echo $? >\"$0.firstcode\"\n"
                               "\"$@\"\n"
                               "ls -A \"$0\" >\"$0.left\"\n";
    ::setenv("SETUP_MACHINE_ROOT", full.c_str(), 1);
    fs::copy(KOVO_SETUP_DEMO_DIR, box_ / "demo");
    // The machine's own log lines (the registry store that found the disk full) are no part of the refusal.
    const auto refusal = [](const fs::path& file) {
        std::string text;
        std::istringstream errors(RefusalReadHost(file));
        for (std::string line; std::getline(errors, line);)
            if (line.rfind("[machine ", 0) != 0)
                text += line + "\n";
        return text;
    };
    const std::string refused = "ERROR! The machine root " + full.string() +
                                " cannot be written (No space left on device). Set SETUP_MACHINE_ROOT to a folder you may "
                                "write.\n";
    for (const int freeKb : {0, 8, 16, 24, 32, 40}) {
        SCOPED_TRACE(std::to_string(freeKb) + " KB free");
        const SetupProcessEnd end =
            RunSetupProgram("/usr/bin/unshare",
                            {"-rm", "sh", "-c", script, full.string(), std::to_string(freeKb), KOVO_SETUP_BINARY, "/root",
                             win32::ToUtf8(win32::FromHostPath(box_ / "demo")), "/q", "/acceptlicenses", "yes"},
                            cwd_, box_ / "stderr.txt", box_ / "exit.code");
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(RefusalReadHost(box_ / "full.firstcode"), "112\n");
        EXPECT_EQ(refusal(box_ / "full.first"), refused);
        EXPECT_EQ(end.code, 112);
        EXPECT_EQ(refusal(box_ / "stderr.txt"), refused);
        // The layout the run makes first, and no store. The machine's log is there when a block was left for it:
        // the registry store's build on another thread may have taken the last ones first.
        const std::string left = RefusalReadHost(box_ / "full.left");
        EXPECT_TRUE(left == "drive_c\nfiller\nkernel_objects\nmachine.log\n" || left == "drive_c\nfiller\nkernel_objects\n")
            << left;
        EXPECT_TRUE(fs::is_empty(full)) << "the namespace's disk is gone with it";
    }
    ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
}

// A relative exit-code file is the started folder's, though the run has moved into the distribution's folder
// when it ends (here refused after the move, by its setup.ini).
TEST_F(StartRefusals, RelativeExitCodeFileLandsWhereSetupStarted)
{
    RefusalDropFromDemoIni(*this, "CustomRes1033=custom.dll\n");
    const SetupProcessEnd end = RunSetupProcess({"/root", "C:\\demo", "/q", "/acceptlicenses", "yes"}, cwd_,
                                                box_ / "stderr.txt", "exit.code");
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(RefusalReadHost(cwd_ / "exit.code"), "4294956290\n");  // -11006
    EXPECT_FALSE(fs::exists(Host("demo/exit.code")));
}

// The refusals that used to say nothing or the wrong thing, each in a fresh machine: a quiet run whose part
// package is missing (the other part still installs, as a failed part without a window goes on), a misspelt
// switch, and a relative /root, which is the started folder's and runs as the absolute one does. (A spec-file
// output path too long to make is refused at the end of the generating wizard, which needs a display: its whole run
// is WizardOnX11.ASpecFileThatCannotBeMadeIsRefusedAtTheEndOfTheGeneratingRun.)
TEST_F(StartRefusals, SayWhy)
{
    std::string usage = "Command-line usage:\nsetup";
    for (const char c : win32::ToUtf8(COrlaCmdLine::UsageOptions()))
        usage += c;
    if (usage.back() != '\n')
        usage += '\n';
    const std::vector<std::string> misspelt = [&] {
        std::vector<std::string> lines = {"Invalid command line parameters.", "/quite"};
        std::istringstream in(usage);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        lines.push_back(kRefusalExit + "1639");
        return lines;
    }();
    const std::vector<std::string> installed = RefusalGolden("refusal_absolute_root.log");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after the quiet switches and the log
        std::function<void(StartRefusals&)> prepare;
        bool startInDriveC;  // else in a folder of the host
        long long code;
        std::string errors;
        std::vector<std::string> log;
        bool viewer, tools;  // installed afterwards
    };
    const Case cases[] = {
        {"a missing part package", {"/root", "C:\\demo"}, [](StartRefusals& t) { fs::remove(t.Host("demo/parta.msi")); },
         false, 2, "Error: Kovo Demo Suite: Error: Missing installation files:\n\nC:\\demo\\parta.msi\n",
         RefusalGolden("refusal_missing_part.log"), false, true},
        {"a misspelt switch", {"/root", "C:\\demo", "/quite"}, nullptr, false, 1639,
         "Invalid command line parameters.\n/quite\n" + usage, misspelt, false, false},
        {"an absolute root", {"/root", "C:\\demo"}, nullptr, true, 0, "", installed, true, true},
        {"a relative root", {"/root", "demo"}, nullptr, true, 0, "", [&] {
             auto log = installed;
             log[1] = "Called with command-line: /q /acceptlicenses yes /log C:\\setup.log /root demo ";
             return log;
         }(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.prepare)
            c.prepare(*this);
        std::vector<std::string> arguments = {"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const fs::path started = c.startInDriveC ? root_ / "drive_c" : cwd_;
        const SetupProcessEnd end = RunSetupProcess(arguments, started, box_ / "stderr.txt", box_ / "exit.code");
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, c.code);
        EXPECT_EQ(RefusalReadHost(box_ / "stderr.txt"), c.errors);
        EXPECT_EQ(SetupLogLines(Host("setup.log"), true), c.log);
        EXPECT_EQ(fs::exists(Host("Program Files (x86)/Kovo Demo/viewer.txt")), c.viewer);
        EXPECT_EQ(fs::exists(Host("Program Files (x86)/Kovo Demo/Tools/tools.txt")), c.tools);
        EXPECT_TRUE(fs::is_empty(cwd_));
    }
}

}  // namespace
