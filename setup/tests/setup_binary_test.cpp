// The setup program as a user starts it: one table of command line and machine against the exit code, the
// boxes it shows (the headless box handler's lines on standard error) and its log, compared whole.
#include "app/OrlaCmdLine.h"
#include "platform/win32/host_path.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "setup/tests/setup_test_support.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/shutdown.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "testing/msi_fixture.h"
#include "testing/distribution_fixture.h"
#include "platform/installer/tests/install_test_support.h"
#include "toolbox/IniFile.h"
#include "toolbox/KovoInstallerSettings.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadHost(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SetupRun {
    long long code = 0;
    std::string boxes;   // the box lines of standard error
    std::string errors;  // all of standard error, each raise site ("file(line): ") as "<raise site>: "
};

const char kIni[] = "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
                    "[Distribution]\nTitle=1000\nGUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n"
                    "[Utilities]\nUpgradeManagerPostProcessor=post.exe\n"
                    "[Installation Types]\nTypical\n[Typical]\nLevel=3\n";

class SetupBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        box_ = fs::temp_directory_path() / ("setup-binary-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(box_);
        root_ = box_ / "machine";
        fs::create_directories(root_);
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
        fs::create_directories(root_ / "drive_c" / "dist");
        fs::copy_file(kovo_testing::BuildPeDll(box_, "custom.dll",
                                               "STRINGTABLE\nBEGIN\n 1000 \"Demo Suite\"\nEND\n"),
                      root_ / "drive_c" / "dist" / "custom.dll");
        WriteDist("setup.ini", kIni);
        WriteDist("post.exe", "");
        WriteDist("qvdist.id", "[Volume Id]\nDistributionGUID={11111111-2222-3333-4444-555555555555}\n"
                               "DistributionVersion=1.2.3.4\nVolume=1\n");
    }
    void TearDown() override
    {
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
    }
public:
    void RemoveDist(const std::string& name) { fs::remove(root_ / "drive_c" / "dist" / name); }
    void HoldInstallerMutex()
    {
        mutex_ = CreateMutexW(nullptr, TRUE, L"_QVKovoInstallerMutex");
        ASSERT_NE(mutex_, nullptr);
    }
    void ReleaseInstallerMutex()
    {
        if (mutex_) {
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
            mutex_ = nullptr;
        }
    }
    void WriteDist(const std::string& name, const std::string& bytes)
    {
        std::ofstream(root_ / "drive_c" / "dist" / name, std::ios::binary) << bytes;
    }
protected:
    // setup with the distribution root and the arguments; the program's wall clock stands still at `heldClock`
    // (seconds since 1970, UTC) when it is given.
    SetupRun Run(const std::vector<std::string>& arguments, const std::string& root = "C:\\dist",
                 const char* heldClock = nullptr)
    {
        const fs::path codeFile = box_ / "exit.code", errors = box_ / "stderr.txt";
        fs::remove(codeFile);
        std::vector<std::string> args{program_, "/root", root, "/ini", "setup.ini"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::setenv("SETUP_EXIT_CODE_FILE", codeFile.c_str(), 1);
        if (heldClock)
            ::setenv("SETUP_HELD_CLOCK", heldClock, 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::unsetenv("SETUP_EXIT_CODE_FILE");
        ::unsetenv("SETUP_HELD_CLOCK");
        int status = 0;
        waitpid(pid, &status, 0);
        SetupRun run;
        std::ifstream(codeFile) >> run.code;
        run.code = static_cast<int>(static_cast<unsigned>(run.code));
        run.errors = std::regex_replace(ReadHost(errors), std::regex("(^|\n)\\S+\\(\\d+\\): "), "$1<raise site>: ");
        for (std::istringstream in(ReadHost(errors)); !in.eof();) {
            std::string line;
            std::getline(in, line);
            if (line.rfind("[message box", 0) == 0)
                run.boxes += line.substr(0, line.find(']') + 1) + "\n";
        }
        return run;
    }
    fs::path Host(const std::string& windowsFile) const { return root_ / "drive_c" / windowsFile; }

    fs::path box_, root_;
    std::string program_ = KOVO_SETUP_BINARY;
    HANDLE mutex_ = nullptr;
};

TEST_F(SetupBinary, CommandLinesAndMachines)
{
    const std::vector<std::string> started = {
        "Started KovoInstaller version <v>: <time>",
        "Called with command-line: /root C:\\dist /ini setup.ini /q /acceptlicenses yes /log C:\\setup.log",
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void(SetupBinary&)> prepare;
        long long code;
        std::string boxes;
        std::vector<std::string> log = {};  // the whole log, when the case writes one
    };
    const Case cases[] = {
        // Without a display the usage goes to standard output, not into a box.
        {"help", {"/?"}, nullptr, 1639, ""},
        {"unknown option", {"/QN"}, nullptr, 1639, "[message box 0x10030]\n"},
        {"licences refused", {"/q", "/acceptlicenses", "no"}, nullptr, 1602, ""},
        {"quiet without licences", {"/q"}, nullptr, 1639, ""},
        {"missing spec file, quiet", {"/q", "/acceptlicenses", "yes", "C:\\nowhere.ini"}, nullptr, -1, ""},
        {"missing spec file, with boxes", {"C:\\nowhere.ini"}, nullptr, -1, "[message box 0x0]\n"},
        {"second installer", {"/q", "/acceptlicenses", "yes"}, [](SetupBinary& t) { t.HoldInstallerMutex(); }, -12003,
         ""},
        // A linked child does not take the mutex its master holds: it goes on to the load, which finds no
        // package in this distribution.
        {"linked child", {"/q", "/acceptlicenses", "yes", "/masterhWnd", "1A2B"},
         [](SetupBinary& t) { t.HoldInstallerMutex(); }, -11501, ""},
        {"not an administrator", {"/q", "/acceptlicenses", "yes"},
         [](SetupBinary&) {
             win32::MachineSettings settings = win32::MachineSettings::Current();
             settings.isAdmin = false;
             settings.Save();
         },
         -12004, ""},
        {"system below the minimum", {"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"},
         [](SetupBinary& t) { t.WriteDist("setup.ini", std::string(kIni) + "[OS]\nVersionNTMin=6,2,9200,0,0\n"); }, -12009,
         "",
         {"Started KovoInstaller version <v>: <time>",
          "Called with command-line: /root C:\\dist /ini setup.ini /q /acceptlicenses yes /log C:\\setup.log ",
          "***Progress Info*** Start: InitializeSystemWideLog. <time>",
          "***Progress Info*** End: InitializeSystemWideLog. <time>",
          "ERROR! This computer does not meet the minimum/maximum operating system requirements for this product.  "
          "Consult the documentation for operating system requirements.",
          "KovoInstaller exiting <time>. Returning -12009"}},
        {"system below a minimum that has a name", {"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"},
         [](SetupBinary& t) {
             win32::MachineSettings settings = win32::MachineSettings::Current();
             settings.majorVersion = 6;
             settings.minorVersion = 0;
             settings.buildNumber = 6002;
             settings.servicePack = L"Service Pack 2";
             settings.servicePackMajor = 2;
             settings.Save();
             t.WriteDist("setup.ini", std::string(kIni) + "[OS]\nVersionNTMin=6,1,7601,1,0\n");
         },
         -12009, "",
         {"Started KovoInstaller version <v>: <time>",
          "Called with command-line: /root C:\\dist /ini setup.ini /q /acceptlicenses yes /log C:\\setup.log ",
          "***Progress Info*** Start: InitializeSystemWideLog. <time>",
          "***Progress Info*** End: InitializeSystemWideLog. <time>",
          "ERROR! This installation requires Windows 7 Service Pack 1 or later.",
          "KovoInstaller exiting <time>. Returning -12009"}},
        {"no identification file", {"/q", "/acceptlicenses", "yes"},
         [](SetupBinary& t) { t.RemoveDist("qvdist.id"); }, -11006, ""},
        {"bad setup.ini", {"/q", "/acceptlicenses", "yes"},
         [](SetupBinary& t) { t.WriteDist("setup.ini", "[Localization]\nLanguages=1033\n"); }, -11006, ""},
        // The basic modes are quiet too: the report goes to the log, no box waits.
        {"bad setup.ini, basic", {"/qb", "/acceptlicenses", "yes"},
         [](SetupBinary& t) { t.WriteDist("setup.ini", "[Localization]\nLanguages=1033\n"); }, -11006, ""},
        // Without a display the report's dialog falls back to a box: exclamation, brought to the front.
        {"bad setup.ini, with boxes", {},
         [](SetupBinary& t) { t.WriteDist("setup.ini", "[Localization]\nLanguages=1033\n"); }, -11006,
         "[message box 0x10030]\n"},
        {"unopenable log", {"/q", "/acceptlicenses", "yes", "/log", "C:\\missing\\setup.log"}, nullptr, -12007, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseInstallerMutex();
        TearDown();
        SetUp();
        if (c.prepare)
            c.prepare(*this);
        const SetupRun run = Run(c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.boxes, c.boxes);
        if (!c.log.empty()) {
            EXPECT_EQ(SetupLogLines(Host("setup.log")), c.log);
        }
    }
    ReleaseInstallerMutex();
}

// A quiet run refused (its command line, its answer file, the configuration, the single-instance mutex) writes its
// report to standard error and to the log the command line names; a log another installer writes is appended to.
TEST_F(SetupBinary, ARunRefusedBeforeItsLogOpenedSaysWhy)
{
    std::string withoutCustomModule = kIni;
    withoutCustomModule.erase(withoutCustomModule.find("CustomRes1033=custom.dll\n"), 25);
    std::string refusedLine;
    // The quiet switch the end check found without /acceptlicenses is named.
    for (const char c : win32::ToUtf8(std::wstring(L"Invalid command line parameters.\r\n/q\r\nCommand-line usage:\nsetup") +
                                      COrlaCmdLine::UsageOptions()))
        if (c != '\r')
            refusedLine += c;
    if (refusedLine.back() != '\n')
        refusedLine += '\n';
    const std::string mutexReport = "Error: Another installation/uninstallation session, deployment session, or QV "
                                    "Update Service is running.\nFinish that session and try again.";
    const std::string iniReport = "Developer Error. The following errors were found in your ini file:\n"
                                  "1. Missing Key: [Localization] CustomRes1033\n\nCorrect the ini file and try again.";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void(SetupBinary&)> prepare;
        long long code;
        std::string errors;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"a missing resource-module key", {"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"},
         [&](SetupBinary& t) { t.WriteDist("setup.ini", withoutCustomModule); }, -11006,
         "ERROR! " + iniReport + "\n<raise site>: InstallerError 11006\n" + iniReport + "\n<No Debug Message>\n\n",
         {"ERROR! Developer Error. The following errors were found in your ini file:",
          "1. Missing Key: [Localization] CustomRes1033", "", "Correct the ini file and try again.",
          "<raise site>: InstallerError 11006", "Developer Error. The following errors were found in your ini file:",
          "1. Missing Key: [Localization] CustomRes1033", "", "Correct the ini file and try again.",
          "<No Debug Message>", "KovoInstaller exiting <time>. Returning -11006"}},
        {"a second installer, basic", {"/qb", "/acceptlicenses", "yes", "/log", "C:\\setup.log"},
         [](SetupBinary& t) {
             t.HoldInstallerMutex();
             t.WriteDist("../setup.log", std::string("\xFF\xFE") + std::string("f\0i\0r\0s\0t\0\r\0\n\0", 14));
         },
         -12003, "ERROR! " + mutexReport + "\n",
         {"first", "ERROR! " + mutexReport.substr(0, mutexReport.find('\n')), mutexReport.substr(mutexReport.find('\n') + 1),
          "KovoInstaller exiting <time>. Returning -12003"}},
        {"a refused command line, quiet", {"/q"}, [](SetupBinary&) {}, 1639, refusedLine, {}},
        {"a missing answer file, quiet", {"/q", "/acceptlicenses", "yes", "C:\\nowhere.ini"}, [](SetupBinary&) {}, -1,
         "Error: The spec file specified in the command line argument does not exist. \nC:\\nowhere.ini\n", {}},
        {"no setup.ini in the root", {"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log", "/root", "C:\\empty"},
         [this](SetupBinary&) { fs::create_directories(Host("empty")); }, -11005,
         "ERROR! Fatal Error. Unable to find initialization file.\n<raise site>: InstallerError 11005\n"
         "Fatal Error. Unable to find initialization file.\nFile C:\\empty\\setup.ini not found.\n\n",
         {"ERROR! Fatal Error. Unable to find initialization file.", "<raise site>: InstallerError 11005",
          "Fatal Error. Unable to find initialization file.", "File C:\\empty\\setup.ini not found.",
          "KovoInstaller exiting <time>. Returning -11005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseInstallerMutex();
        TearDown();
        SetUp();
        c.prepare(*this);
        const SetupRun run = Run(c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(run.boxes, "");
        std::vector<std::string> log = SetupLogLines(Host("setup.log"));
        for (std::string& line : log)
            line = std::regex_replace(line, std::regex("^\\S+\\(\\d+\\): "), "<raise site>: ");
        EXPECT_EQ(log, c.log);
    }
    ReleaseInstallerMutex();
}

// What an install of both demo parts adds to the details file: the features' changes, each package's result and
// the run's code.
const char* const kDemoInstallDetails =
    "  <features>\r\n"
    "    <feature key=\"Viewer\" name=\"Viewer\">\r\n      <oldState>absent</oldState>\r\n"
    "      <newState>local</newState>\r\n    </feature>\r\n"
    "    <feature key=\"Tools\" name=\"Tools\">\r\n      <oldState>absent</oldState>\r\n"
    "      <newState>local</newState>\r\n    </feature>\r\n  </features>\r\n\r\n"
    "  <MSIs>\r\n    <MSI name=\"partb.msi\">\r\n      <returnCode>0</returnCode>\r\n    </MSI>\r\n"
    "    <MSI name=\"parta.msi\">\r\n      <returnCode>0</returnCode>\r\n    </MSI>\r\n  </MSIs>\r\n\r\n"
    "  <returnCode>0</returnCode>\r\n\r\n";

// The details file of a demo run on the held clock that initialised the distribution from `root`; `more` is what
// the run added after the initialisation, `ended` whether an install stamped its end.
std::string DemoRunDetails(const std::string& more = "", bool ended = false, const std::string& root = "C:\\dist")
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n<installDetails version=\"1.0\">\r\n\r\n"
           "  <qvdist.id>\r\n    <VolumeId>\r\n"
           "      <DistributionGUID>{C0DE0000-0000-4000-8000-000000000001}</DistributionGUID>\r\n"
           "      <DistPackageGUID>{C0DE0000-0000-4000-8000-000000000002}</DistPackageGUID>\r\n"
           "      <DistributionVersion>1.2.0.0</DistributionVersion>\r\n"
           "      <DistributionType>Demo</DistributionType>\r\n"
           "      <DistributionLanguage>1033</DistributionLanguage>\r\n"
           "      <Volume>1</Volume>\r\n      <ExePath></ExePath>\r\n      <UpdateInfoFile></UpdateInfoFile>\r\n"
           "    </VolumeId>\r\n  </qvdist.id>\r\n\r\n"
           "  <timeStamps>\r\n    <start>Mon Dec 14 08:00:00 2026</start>\r\n"
           "    <initializationEnd>Mon Dec 14 08:00:00 2026</initializationEnd>\r\n") +
           (ended ? "    <end>Mon Dec 14 08:00:00 2026</end>\r\n" : "") + "  </timeStamps>\r\n\r\n" + "  <path>" +
           root + "\\</path>\r\n\r\n"
           "  <distributionType>QV</distributionType>\r\n\r\n  <launchedBy>User</launchedBy>\r\n\r\n" +
           more + "</installDetails>\r\n";
}

// The answer file in a real run of the demo: accepted directories reach the summary log's details and the
// install; a refused one is logged and dropped, and the parts go to their own folders; bad keys end the run with
// the numbered list of problems and -12002, before anything is installed.
TEST_F(SetupBinary, AnswerFileAppliedAfterTheInitialisation)
{
    const std::string demo = win32::ToUtf8(win32::FromHostPath(KOVO_SETUP_DEMO_DIR));
    const std::string refused = "Error in spec file [Directories] section. Ignoring the bad value. The Windows folder "
                                "cannot hold the demo tools. Choose a different directory.";
    struct Case {
        const char* name;
        const char* answers;
        long long code;
        std::vector<std::string> tail;  // the log's last lines
        std::string details;            // the details file's additions
        const char* toolsFile;          // where the tools part put its file; nullptr nowhere
    };
    const std::vector<std::string> installedTail = {"--- Finished Running Part Kovo Demo Viewer ---", "<time>",
                                                    "--- Tarrow not needed on Windows 7 or higher - skipping: <time>",
                                                    "KovoInstaller exiting <time>. Returning 0"};
    const Case cases[] = {
        {"accepted", "[Directories]\r\n<RootDirectory>=C:\\Kovo\r\nTools=C:\\Kovo Tools\r\n", 0, installedTail,
         std::string("  <directories>\r\n    <directory name=\"INSTALLDIR\">C:\\Kovo</directory>\r\n"
                     "    <feature directory=\"TOOLSDIR\" name=\"Tools\">C:\\Kovo Tools</feature>\r\n"
                     "  </directories>\r\n\r\n") + kDemoInstallDetails,
         "Kovo Tools/tools.txt"},
        {"refused", "[Directories]\r\nTools=C:\\Program Files (x86)\\..\\Windows\\Tools\r\n", 0, installedTail,
         kDemoInstallDetails, "Program Files (x86)/Kovo Demo/Tools/tools.txt"},
        {"bad keys", "[Directories]\r\nViewer=C:\\V\r\n[Features]\r\nGhost=Local\r\n[Settings]\r\nColour=1\r\n", -12002,
         {"***Progress Info*** Exiting CDistribution::Initialize. <time>", "ERROR! Errors in the specfile:",
          "1. Bad Key: [Settings] Colour", "2. Bad Key: [Features] Ghost", "3. Bad Key: [Directories] Viewer", "",
          "Please correct it and try again.", "KovoInstaller exiting <time>. Returning -12002"},
         "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::ofstream(Host("answers.ini"), std::ios::binary) << c.answers;
        const SetupRun run = Run({"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log", "C:\\answers.ini"}, demo,
                                 "1797235200");
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.boxes, "");
        const std::vector<std::string> log = SetupLogLines(Host("setup.log"));
        EXPECT_EQ(std::vector<std::string>(log.end() - std::min(log.size(), c.tail.size()), log.end()), c.tail);
        EXPECT_EQ(SetupUtf16Text(Host("ProgramData/Quorvant/Installation Logs/Details/126347080000 - Kovo Demo Suite.xml")),
                  DemoRunDetails(c.details, c.code == 0, demo));
        if (c.toolsFile) {
            EXPECT_TRUE(fs::exists(Host(c.toolsFile)));
        }
        EXPECT_FALSE(fs::exists(Host("Windows/Tools")));
    }
}

// The whole log of a file, lines without their ends.
std::vector<std::string> GoldenLines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The whole text of a golden file.
std::string GoldenText(const fs::path& path) { return ReadHost(path); }

// The demo distribution that scripts/run uses (real packages, a real resource DLL), copied to C:\dist, on a clock
// held at Mon Dec 14 08:00:00 2026: silent, the load on the main thread, then the install of both parts with the
// installer's own lines in the same log; basic, the wizard's window (offscreen) with the welcome page over a load
// thread, then the same install from the progress page.
TEST_F(SetupBinary, DemoRunInstallsSilentlyAndUnderTheWizardWindowAlike)
{
    const std::string demo = "C:\\demo";
    for (const std::string mode : {"/q", "/qb"}) {
        SCOPED_TRACE(mode);
        TearDown();
        SetUp();
        fs::create_directories(Host("demo"));
        fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
        // A waiter that holds the exit event while setup runs sees it set.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"_QVKovoInstallerExitEvent");
        const SetupRun run = Run({mode, "/acceptlicenses", "yes", "/log", "C:\\setup.log"}, demo, "1797235200");
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.boxes, "");
        const std::string stamp = ". Mon Dec 14 08:00:00 2026";
        std::vector<std::string> expected = {
            "Started KovoInstaller version <v>: Mon Dec 14 08:00:00 2026",
            "Called with command-line: /root " + demo + " /ini setup.ini " + mode + " /acceptlicenses yes /log C:\\setup.log ",
        };
        const auto progress = [&](const std::vector<std::string>& lines) {
            for (const std::string& words : lines)
                expected.push_back("***Progress Info*** " + words + stamp);
        };
        const auto steps = [&](const std::vector<std::string>& names) {
            for (const std::string& name : names)
                progress({"Start: Calling method " + name, "End: Calling method " + name});
        };
        progress({"Start: InitializeSystemWideLog", "End: InitializeSystemWideLog",
                  "Start: CDotNetRuntimeInstall::DoDotNet35PreInstall"});
        expected.push_back(".NET 3.5 not in distribution or pre-install disabled -- nothing to do.");
        progress({"End: CDotNetRuntimeInstall::DoDotNet35PreInstall", "Start: CDotNetRuntimeInstall::DoDotNet40PreInstall"});
        expected.push_back(".NET 4.0 not in distribution or pre-install disabled -- nothing to do.");
        progress({"End: CDotNetRuntimeInstall::DoDotNet40PreInstall"});
        progress({"Entering COrlaInstallerApp::LoadThread",
                  "Start: CConfigInfo::Populate", "End: CConfigInfo::Populate",
                  "Start: Creating the QVDistributionInfo object", "End: Creating the QVDistributionInfo object",
                  "Start: Calling QVDistributionInfo methods", "End: Calling QVDistributionInfo methods",
                  "Start: Creating CPart objects", "Entering CPart::Populate for Kovo Demo Tools",
                  "Exiting CPart::Populate for Kovo Demo Tools", "Entering CPart::Populate for Kovo Demo Viewer",
                  "Exiting CPart::Populate for Kovo Demo Viewer", "End: Creating CPart objects",
                  "Entering CDistribution::Initialize"});
        steps({"StartMSIService", "SetPropertyValues", "UpdateSystemWideLoggingInInitialization", "ResolveCoreParts"});
        // The installer's own lines of the costing walk join the log between setup's.
        const auto action = [&](const std::string& name) {
            progress({"Start: Calling action " + name});
            expected.push_back("Action start: " + name + ".");
            expected.push_back("Action ended: " + name + ". Return value 0.");
            progress({"End: Calling action " + name});
        };
        progress({"Entering method RunCostingActions"});
        action("ValidateProductID");
        progress({"At the beginning of the CDistribution::FeatureTreePopulate",
                  "Entering CFeatureTree::Populate", "Entering CFeature::Populate for Viewer",
                  "Exiting CFeature::Populate for Viewer", "Entering CFeature::Populate for Tools",
                  "Exiting CFeature::Populate for Tools", "Entering CFeatureTree::AddInstalledPartFeatures",
                  "Exiting CFeatureTree::AddInstalledPartFeatures", "Exiting CFeatureTree::Populate",
                  "End: CDistribution::FeatureTreePopulate"});
        for (const char* name : {"CostInitialize", "FileCost", "CostFinalize", "InstallValidate"})
            action(name);
        progress({"Exiting method RunCostingActions"});
        steps({"ValidateQVPathDirAndSysFolderProps", "ValidateFeatureTree", "PopulateQvDependencyInfo",
               "PopulateQvMissingSoftDependencyInfo", "SetInitialInstallLevel", "ResolveDependencies",
               "FindBrokenDependencies"});
        progress({"Start: Calling method ProcessMiscellaneousTasks"});
        expected.insert(expected.end(), {"***Start: Feature States***Mon Dec 14 08:00:00 2026", "Viewer",
                                         "\t\t\tCurrent State: Absent", "\t\t\tAction State: Local", "Tools",
                                         "\t\t\tCurrent State: Absent", "\t\t\tAction State: Local",
                                         "***End: Feature States***Mon Dec 14 08:00:00 2026"});
        progress({"End: Calling method ProcessMiscellaneousTasks", "Exiting CDistribution::Initialize",
                  "Exiting COrlaInstallerApp::LoadThread"});
        // Both runs install both parts (the whole rest of the log is the golden copy): the basic run's progress
        // page installs as the silent run does, and its pages add no line.
        const std::vector<std::string> install = GoldenLines(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / "demo_silent_install.log");
        expected.insert(expected.end(), install.begin(), install.end());
        EXPECT_EQ(SetupLogLines(Host("setup.log"), true), expected);
        EXPECT_EQ(SplitSetupLog(Host("setup.log")).installerText, "") << "every line of the log is UTF-16";
        // The run's event in the summary log takes the install's return code; its details carry the
        // identification file, the start, the end of the initialisation and what it learnt, and after an install
        // its end, the features' changes and each package's result.
        const bool installed = true;
        const fs::path logs = Host("ProgramData/Quorvant/Installation Logs");
        EXPECT_EQ(SetupUtf16Text(logs / "InstallationSummaryLog.xml"),
                  std::string("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n<summary>\r\n\r\n"
                              "  <installEvent eventType=\"install\" returnCode=\"") +
                      (installed ? "0" : "-1") +
                      "\" timeStamp=\"Mon Dec 14 08:00:00 2026\" version=\"1.0\">\r\n"
                      "    <distribution>Kovo Demo Suite</distribution>\r\n"
                      "    <fileName>126347080000 - Kovo Demo Suite.xml</fileName>\r\n"
                      "  </installEvent>\r\n\r\n</summary>\r\n");
        EXPECT_EQ(SetupUtf16Text(logs / "Details" / "126347080000 - Kovo Demo Suite.xml"),
                  DemoRunDetails(installed ? kDemoInstallDetails : "", installed, demo));
        for (const char* file : {"Program Files (x86)/Kovo Demo/viewer.txt", "Program Files (x86)/Kovo Demo/Tools/tools.txt"})
            EXPECT_EQ(fs::exists(Host(file)), installed) << file;
        // No temporary file or folder of the run ("qvi...") stays on the machine.
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "drive_c"))
            EXPECT_NE(entry.path().filename().string().rfind("qvi", 0), 0u) << entry.path();
        // The instance objects are free for the next installer: the mutex can be taken, and the exit event was set.
        EXPECT_TRUE(InstallerMutexIsFree());
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        CloseHandle(event);
    }
}

// A directory the demo's packages ask for and nobody sets fails the initialisation's directory check: the check
// cancels the load from the load's own thread, which ends at its abort test. Silent, the failed load ends with
// 1603; basic, the cancel's 1602 stands. Neither waits on a box. Either way the instance objects are free afterwards.
TEST_F(SetupBinary, AFailedDirectoryCheckCancelsTheLoad)
{
    const fs::path dist = Host("dist");
    fs::remove_all(dist);
    fs::copy(KOVO_SETUP_DEMO_DIR, dist);
    const std::map<std::string, std::string> tables = {
        {"QVPathsRequested", "Property_\ns72\nQVPathsRequested\tProperty_\nQVMISSINGDIR\n"},
        {"QVPathsDir", "Property_\ns72\nQVPathsDir\tProperty_\nQVMISSINGDIR\n"},
        {"QVPathsDefinition", "Property\tAttributes\ns72\tI4\nQVPathsDefinition\tProperty\nQVMISSINGDIR\t0\n"},
    };
    for (const auto& [name, idt] : tables) {
        std::ofstream(box_ / (name + ".idt")) << idt;
        int status = 0;
        kovo_testing::RunTool("msibuild '" + (dist / "merged.msi").string() + "' -i '" + (box_ / (name + ".idt")).string() + "'",
                              &status);
        ASSERT_EQ(status, 0) << name;
    }
    struct Case {
        const char* mode;
        long long code;
    };
    for (const Case& c : {Case{"/q", 1603}, Case{"/qb", 1602}}) {
        SCOPED_TRACE(c.mode);
        const SetupRun run = Run({c.mode, "/acceptlicenses", "yes", "/log", "C:\\setup.log"});
        EXPECT_EQ(run.code, c.code);
        const std::vector<std::string> log = SetupLogLines(Host("setup.log"));
        const std::vector<std::string> tail(log.end() - std::min<size_t>(log.size(), 5), log.end());
        // The check's box is answered at once by its default: its text is the log's error line.
        EXPECT_EQ(tail, (std::vector<std::string>{
                            "***Progress Info*** Start: Calling method ValidateQVPathDirAndSysFolderProps. <time>",
                            "Error: Error: Fatal Error!! Required QVPathsDir property QVMISSINGDIR is undefined.",
                            "Error: Exception in function CDistribution::ValidateQVPathDirAndSysFolderProps",
                            "***Progress Info*** Exiting COrlaInstallerApp::LoadThread. <time>",
                            "KovoInstaller exiting <time>. Returning " + std::to_string(c.code),
                        }));
        EXPECT_EQ(run.boxes, "");
        EXPECT_TRUE(InstallerMutexIsFree());
        fs::remove(Host("setup.log"));
    }
}

// The .NET 4.0 installer the distribution carries runs before the load, as a script of the machine that ends
// with a chosen code: success goes on to the load (which finds no package here), anything else ends the run
// with the pre-install's code before the load starts.
TEST_F(SetupBinary, DotNetPreinstallRunsBeforeTheLoad)
{
    const std::vector<std::string> head = {
        "Started KovoInstaller version <v>: <time>",
        "Called with command-line: /root C:\\dist /ini setup.ini /q /acceptlicenses yes /log C:\\setup.log ",
        "***Progress Info*** Start: InitializeSystemWideLog. <time>",
        "***Progress Info*** End: InitializeSystemWideLog. <time>",
        "***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet35PreInstall. <time>",
        ".NET 3.5 not in distribution or pre-install disabled -- nothing to do.",
        "***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet35PreInstall. <time>",
        "***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
    };
    // This distribution has no packages: a load that starts fails on the missing files.
    const std::vector<std::string> loadFails = {
        "***Progress Info*** Entering COrlaInstallerApp::LoadThread. <time>",
        "***Progress Info*** Start: CConfigInfo::Populate. <time>",
        "ERROR! Error: Missing installation files:",
        "",
        "C:\\dist\\",
        "<raise site>: InstallerError 11501",
        "Error: Missing installation files:",
        "",
        "C:\\dist\\",
        "<No Debug Message>",
        "KovoInstaller exiting <time>. Returning -11501",
    };
    const std::vector<std::string> ran = {
        "WIC for .NET 4.0 is either present or not needed on this OS - continuing.",
        "About to run .NET 4.0 EXE: \"C:\\dist\\dotnet\\dotNetFx40.exe\" /norestart /lcid 1033 /q  <time>",
    };
    struct Case {
        const char* name;
        const char* section;  // of [DotNetPreinstall]
        int installerCode;
        long long code;
        std::vector<std::string> tail;  // after the installer ran, or after the step's start without it
        size_t restarts;
    };
    const char kAsks[] = "DotNet40Preinstall=1\nDotNet40Version=4.0.30319\n"
                         "DotNet40ProductCode={8E34682C-8118-31F1-BC4C-98CD9675E1C2}\nDotNet40Path=dotnet\\dotNetFx40.exe\n";
    const Case cases[] = {
        {"installed", kAsks, 0, -11501,
         {".NET 4.0 EXE returned with exit code: 0",
          ".NET EXE installation was successful - continuing install.  <time>",
          "***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>"},
         0},
        {"failed", kAsks, 1603, -11603,
         {".NET 4.0 EXE returned with exit code: 1603",
          "An error occurred while installing the Microsoft .NET Framework 4.0 (DN 1603). Reboot your computer and "
          "restart this installer to try again.",
          "Additional information about the cause of the .NET 4.0 installation failure can be found in these log "
          "files:",
          "  %temp%\\Microsoft .NET Framework 4*.txt",
          "  %temp%\\Microsoft .NET Framework 4*.html",
          "  %temp%\\dd_*.txt",
          "***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
          "KovoInstaller exiting <time>. Returning -11603"},
         0},
        {"cancelled", kAsks, 1602, 1602,
         {".NET 4.0 EXE returned with exit code: 1602",
          "The installation of Microsoft .NET Framework 4.0 was cancelled. The .NET Framework 4.0 must be installed "
          "before you can continue with this installer.",
          "***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
          "KovoInstaller exiting <time>. Returning 1602"},
         0},
        {"needs a restart", kAsks, 3010, -11641,
         {".NET 4.0 EXE returned with exit code: 3010",
          ".NET 4.0 installed successfully and requires a reboot, so do the reboot and exit.",
          "About to schedule reboot, then exit.",
          "***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
          "KovoInstaller exiting <time>. Returning -11641"},
         1},
        {"asks for nothing", "", 0, -11501,
         {".NET 4.0 not in distribution or pre-install disabled -- nothing to do.",
          "***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteDist("setup.ini", std::string(kIni) + "[DotNetPreinstall]\n" + c.section);
        const fs::path installer = Host("dist/dotnet/dotNetFx40.exe");
        fs::create_directories(installer.parent_path());
        std::ofstream(installer) << "#!/bin/sh\necho " << c.installerCode << " > \"$SETUP_EXIT_CODE_FILE\"\n";
        fs::permissions(installer, fs::perms(0755));
        const SetupRun run = Run({"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"});
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.boxes, "");
        EXPECT_EQ(win32::ShutdownRequests().size(), c.restarts);
        std::vector<std::string> expected = head;
        if (*c.section)
            expected.insert(expected.end(), ran.begin(), ran.end());
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        if (c.code == -11501)
            expected.insert(expected.end(), loadFails.begin(), loadFails.end());
        std::vector<std::string> log = SetupLogLines(Host("setup.log"));
        // The raise site (source file as the build names it, and line) is the configuration's business.
        for (std::string& line : log)
            line = std::regex_replace(line, std::regex("^\\S+\\(\\d+\\): "), "<raise site>: ");
        EXPECT_EQ(log, expected);
    }
}

TEST_F(SetupBinary, RestartAfterAQuietRunIsRecordedNeverSent)
{
    struct Case {
        const char* option;  // nullptr: none
        int code;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"/r:f", 1641, {"ExitWindowsEx flags=0x00000002 reason=0x80040002"}},  // the install's success becomes 1641
        {"/r", 0, {}},
        {nullptr, 0, {}},  // nothing asked for a restart
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "none");
        TearDown();
        SetUp();
        std::vector<std::string> arguments{"/q", "/acceptlicenses", "yes"};
        if (c.option)
            arguments.push_back(c.option);
        EXPECT_EQ(Run(arguments, win32::ToUtf8(win32::FromHostPath(KOVO_SETUP_DEMO_DIR))).code, c.code);
        EXPECT_EQ(win32::ShutdownRequests(), c.requests);
    }
}

// With /delexe the program file, started from the distribution on the machine, stays until the next restart
// and is gone after it; without it nothing is scheduled.
TEST_F(SetupBinary, DelexeLeavesTheProgramToTheNextRestart)
{
    struct Case {
        bool delexe;
        std::vector<std::pair<std::wstring, std::wstring>> pending;
        bool programAfterRestart;
    };
    const Case cases[] = {
        {true, {{L"\\??\\C:\\dist\\setup.exe", L""}}, false},
        {false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delexe ? "/delexe" : "without /delexe");
        TearDown();
        SetUp();
        fs::copy_file(KOVO_SETUP_BINARY, Host("dist/setup.exe"));
        program_ = Host("dist/setup.exe").string();
        std::vector<std::string> arguments{"/q", "/acceptlicenses", "yes"};
        if (c.delexe)
            arguments.push_back("/delexe");
        EXPECT_EQ(Run(arguments, win32::ToUtf8(win32::FromHostPath(KOVO_SETUP_DEMO_DIR))).code, 0);
        EXPECT_TRUE(fs::exists(Host("dist/setup.exe")));
        EXPECT_EQ(win32::PendingFileRenames(), c.pending);
        EXPECT_EQ(win32::SimulateRestart(), 0);
        EXPECT_EQ(fs::exists(Host("dist/setup.exe")), c.programAfterRestart);
    }
    program_ = KOVO_SETUP_BINARY;
}

// The demo's whole life through the real program: a silent install, a repair with /reinstall and a removal by an
// answer file that sets every feature absent. Each part's command line says what it asks of the installer; in
// the end the machine (drive C, the registry, the installer's store) is as before, except for the summary log.
TEST_F(SetupBinary, DemoInstallRepairAndRemovalLeaveTheMachineAsBefore)
{
    fs::create_directories(Host("demo"));
    fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
    std::ofstream(Host("absent.ini"), std::ios::binary) << "[Features]\r\nViewer=Absent\r\nTools=Absent\r\n";
    const std::vector<std::string> before = install_test::MachineSnapshot();
    struct Step {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> requests;  // each part's request lines of its command-line block
        bool installed;
    };
    const Step steps[] = {
        {"install", {}, {"ADDLOCAL: ADDLOCAL=\"Tools\"", "REMOVE: ", "REINSTALL: ", "ADDLOCAL: ADDLOCAL=\"Viewer\"",
                         "REMOVE: ", "REINSTALL: "}, true},
        {"repair", {"/reinstall"}, {"ADDLOCAL: ", "REMOVE: ", "REINSTALL: REINSTALL=\"Tools\"", "ADDLOCAL: ",
                                    "REMOVE: ", "REINSTALL: REINSTALL=\"Viewer\""}, true},
        {"removal", {"C:\\absent.ini"}, {"ADDLOCAL: ", "REMOVE: REMOVE=\"Tools\"", "REINSTALL: ", "ADDLOCAL: ",
                                            "REMOVE: REMOVE=\"Viewer\"", "REINSTALL: "}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string log = std::string("C:\\logs-") + step.name + ".log";
        std::vector<std::string> arguments{"/q", "/acceptlicenses", "yes", "/log", log};
        arguments.insert(arguments.end(), step.arguments.begin(), step.arguments.end());
        const SetupRun run = Run(arguments, "C:\\demo", "1797235200");
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.boxes, "");
        std::vector<std::string> requests;
        for (const std::string& line : SetupLogLines(Host(std::string("logs-") + step.name + ".log"), true))
            for (const char* start : {"ADDLOCAL: ", "REMOVE: ", "REINSTALL: "})
                if (line.rfind(start, 0) == 0)
                    requests.push_back(line);
        EXPECT_EQ(requests, step.requests);
        for (const wchar_t* product : {L"{C0DE0000-0000-4000-8000-0000000000A1}", L"{C0DE0000-0000-4000-8000-0000000000A2}"})
            EXPECT_EQ(MsiQueryProductStateW(product), step.installed ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN);
        EXPECT_EQ(fs::exists(Host("Program Files (x86)/Kovo Demo/Tools/tools.txt")), step.installed);
    }
    // What is left is what every run of the program leaves: its logs and the summary log (not compared here), the
    // compatibility flag of the program, the installer's registration and the keys setup opens for writing.
    std::string left;
    for (std::istringstream changes(install_test::SnapshotChanges(before, install_test::MachineSnapshot()));;) {
        std::string line;
        if (!std::getline(changes, line))
            break;
        if (line.find("C:/logs-") != std::string::npos || line.find("C:/ProgramData/Quorvant") != std::string::npos)
            continue;
        left += std::regex_replace(line, std::regex("Persisted \\[.*\\]"), "Persisted [<setup>]") + "\n";
    }
    EXPECT_EQ(left,
              "+ key HKCU\\Software\n"
              "+ key HKCU\\Software\\Microsoft\n"
              "+ key HKCU\\Software\\Microsoft\\Windows NT\n"
              "+ key HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\n"
              "+ key HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\n"
              "+ key HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\n"
              "+ key HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted\n"
              "+ key HKLM\\Software\n"
              "+ key HKLM\\Software\\Classes\n"
              "+ key HKLM\\Software\\Classes\\CLSID\n"
              "+ key HKLM\\Software\\Classes\\CLSID\\{000C1090-0000-0000-C000-000000000046}\n"
              "+ key HKLM\\Software\\Classes\\CLSID\\{000C1090-0000-0000-C000-000000000046}\\InprocServer32\n"
              "+ key HKLM\\Software\\Microsoft\n"
              "+ key HKLM\\Software\\Microsoft\\Windows\n"
              "+ key HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\n"
              "+ key HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\n"
              "+ key HKLM\\Software\\Quorvant\n"
              "+ key HKLM\\Software\\Quorvant\\Common\n"
              "+ key HKLM\\Software\\Quorvant\\Common\\Installer\n"
              "+ value HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility "
              "Assistant\\Persisted [<setup>] dword 1\n"
              "+ value HKLM\\Software\\Classes\\CLSID\\{000C1090-0000-0000-C000-000000000046}\\InprocServer32 [] sz "
              "C:\\Windows\\System32\\msi.dll\n");
}

// A linked child is a real setup: its master cancels the child's load by posting 1040 to the child's main thread
// from its own process (the test plays the master). The load, held at its first step, ends at once with 1602.
TEST_F(SetupBinary, ALinkedChildHearsItsMastersCancel)
{
    fs::create_directories(Host("demo"));
    fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
    const fs::path codeFile = box_ / "child.code";
    std::vector<std::string> args{program_, "/root", "C:\\demo", "/ini", "setup.ini", "/linkedcustom",
                                  "/acceptlicenses", "yes", "/log", "C:\\child.log"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("SETUP_EXIT_CODE_FILE", codeFile.c_str(), 1);
    ::setenv("SETUP_LOAD_DELAY_MS", "600000", 1);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ::unsetenv("SETUP_EXIT_CODE_FILE");
    ::unsetenv("SETUP_LOAD_DELAY_MS");
    // The child's thread takes messages from other processes once its load runs; until then the post is refused.
    bool posted = false;
    int status = 0;
    for (int tries = 0; tries < 3000 && !posted; ++tries) {
        posted = PostThreadMessageW(static_cast<DWORD>(pid), 1040, 0, 0);
        if (!posted) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
            ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the child ended before it could be cancelled";
            usleep(20000);
        }
    }
    ASSERT_TRUE(posted);
    // A child that missed the cancel would wait out its held load: give up on it after a minute.
    if (!WaitForChildEnd(pid, status, 60))
        FAIL() << "the child did not take the cancel";
    long long code = 0;
    std::ifstream(codeFile) >> code;
    EXPECT_EQ(static_cast<int>(static_cast<unsigned>(code)), 1602);
    const std::vector<std::string> log = SetupLogLines(Host("child.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "KovoInstaller exiting <time>. Returning 1602");
    EXPECT_TRUE(InstallerMutexIsFree());
}

// The engine's install fixture through the real program on the held clock: three parts (a feature set spanning A
// and B, part C on the second volume in the sibling folder), the pre custom execute before them, part C's patch
// from the second volume after them and the end execute last; the core part's product installer is copied to the
// product cache, as the machine's installer settings ask. Then a repair with /reinstall and a removal by an answer
// file that sets every feature absent; the patch goes with its product and the machine is as before.
TEST_F(SetupBinary, FixtureInstallPatchCacheRepairAndRemovalThroughSetup)
{
    kovo_testing::ScratchFolder scratch("setup-fixture");
    // The scratch folder makes a machine of its own; the fixture is built into this test's machine.
    ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
    const auto built = kovo_testing::BuildInstallDistribution(scratch, L"C:\\dist");
    ASSERT_FALSE(HasFailure());
    WriteDist("setup.ini", std::string(kIni) + built.setupIni);
    // The machine keeps copies of product installers (the setting `/installCache enable` leaves behind), and the
    // distribution-building framework on it names the folders of the product caches and of their list.
    KovoInstallerSettings(L"C:\\ProgramData\\").SetCacheProductsAtInstall(2);
    HKEY xkb = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Common\\Installer\\XKB", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &xkb, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, folder] : {std::pair<const wchar_t*, std::wstring>{L"CommonAppDataProductCache",
                                                                              L"C:\\ProgramData\\Kovo XKB\\Products\\"},
                                       {L"CommonAppDataBin", L"C:\\ProgramData\\Kovo XKB\\Bin\\"}})
        EXPECT_EQ(RegSetValueExW(xkb, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                 static_cast<DWORD>((folder.size() + 1) * 2)),  // UTF-16 units as Windows counts them
                  ERROR_SUCCESS);
    RegCloseKey(xkb);
    std::ofstream(Host("absent.ini"), std::ios::binary)
        << "[Features]\r\nSuite=Absent\r\nFA=Absent\r\nFB=Absent\r\nFC=Absent\r\n";
    const std::vector<std::string> before = install_test::MachineSnapshot();
    namespace idist = kovo_testing::install_distribution;
    const std::wstring patchCode = win32::FromUtf8(idist::kPatchCodeC);

    // The install.
    SetupRun run = Run({"/q", "/acceptlicenses", "yes", "/log", "C:\\fixture.log"}, "C:\\dist", "1797235200");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.boxes, "");
    EXPECT_EQ(SetupLogLines(Host("fixture.log"), true),
              GoldenLines(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / "fixture_silent_install.log"));
    for (const char* code : {idist::kCodeA, idist::kCodeB, idist::kCodeC})
        EXPECT_EQ(MsiQueryProductStateW(win32::FromUtf8(code).c_str()), INSTALLSTATE_DEFAULT) << code;
    const std::string installed = "Program Files (x86)/Fixture/";
    EXPECT_EQ(ReadHost(Host(installed + "FA.txt")), "Install A\n");
    EXPECT_EQ(ReadHost(Host(installed + "FB.txt")), "Install B\n");
    EXPECT_EQ(ReadHost(Host(installed + "FC.txt")), idist::kPatchedFileC);
    EXPECT_EQ(ReadHost(Host("executes.txt")), "pre\nend\n");
    // The installer knows the patch on part C's product, with its own copy of the patch package.
    wchar_t patch[39] = {};
    wchar_t transforms[64] = {};
    DWORD transformsLength = 64;
    ASSERT_EQ(MsiEnumPatchesW(win32::FromUtf8(idist::kCodeC).c_str(), 0, patch, transforms, &transformsLength),
              static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(patch), patchCode);
    transformsLength = 64;
    EXPECT_EQ(MsiEnumPatchesW(win32::FromUtf8(idist::kCodeC).c_str(), 1, patch, transforms, &transformsLength),
              static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    wchar_t localPackage[MAX_PATH] = {};
    DWORD localLength = MAX_PATH;
    ASSERT_EQ(MsiGetPatchInfoW(patchCode.c_str(), L"LocalPackage", localPackage, &localLength),
              static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(ReadHost(win32::ToHostPath(localPackage)), ReadHost(Host("INSTALL_CD2/fix.msp")));
    // Part A's product installer (its package and part B's) in the product cache, byte for byte, and its record.
    const std::string cache = "ProgramData/Kovo XKB/Products/Fixture Suite/";
    for (const char* package : {"parta.msi", "partb.msi"})
        EXPECT_EQ(ReadHost(Host(cache + package)), ReadHost(Host(std::string("dist/") + package))) << package;
    EXPECT_EQ(SetupUtf16Text(Host("ProgramData/Kovo XKB/Bin/XKBProductCache.ini")),
              "[ProductCache]\r\nInstallA=\r\n[InstallA]\r\nProductCode={1A000000-0000-4000-8000-0000000000A1}\r\n"
              "FullProductPath=C:\\ProgramData\\Kovo XKB\\Products\\Fixture Suite\r\n"
              "UserProductRoot=C:\\ProgramData\\Kovo XKB\\Products\\\r\nDeleteOnUninstall=1\r\n");
    const fs::path logs = Host("ProgramData/Quorvant/Installation Logs");
    EXPECT_EQ(SetupUtf16Text(logs / "Details" / "126347080000 - Demo Suite.xml"),
              GoldenText(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / "fixture_install_details.xml"));

    // The repair and the removal: each part's request lines; the patch, known to the installer, is not applied again.
    struct Step {
        const char* name;
        const char* clock;  // a minute apart, so that each run has an event and a details file of its own
        const char* details;  // the time-stamp number that names the run's details file
        std::vector<std::string> arguments;
        std::vector<std::string> requests;  // each part's request lines and the installer's patch lines
        bool installed;
    };
    const Step steps[] = {
        {"repair", "1797235260", "126347080100", {"/reinstall"},
         {"ADDLOCAL: ", "REMOVE: ", "REINSTALL: REINSTALL=\"FA\"", "ADDLOCAL: ", "REMOVE: ", "REINSTALL: REINSTALL=\"FB\"",
          "ADDLOCAL: ", "REMOVE: ", "REINSTALL: REINSTALL=\"FC\""},
         true},
        {"removal", "1797235320", "126347080200", {"C:\\absent.ini"},
         {"ADDLOCAL: ", "REMOVE: REMOVE=\"FA\"", "REINSTALL: ", "ADDLOCAL: ", "REMOVE: REMOVE=\"FB\"", "REINSTALL: ",
          "ADDLOCAL: ", "REMOVE: REMOVE=\"FC\"", "REINSTALL: "},
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string log = std::string("C:\\logs-") + step.name + ".log";
        std::vector<std::string> arguments{"/q", "/acceptlicenses", "yes", "/log", log};
        arguments.insert(arguments.end(), step.arguments.begin(), step.arguments.end());
        run = Run(arguments, "C:\\dist", step.clock);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.boxes, "");
        std::vector<std::string> requests;
        for (const std::string& line : SetupLogLines(Host(std::string("logs-") + step.name + ".log"), true))
            for (const char* start : {"ADDLOCAL: ", "REMOVE: ", "REINSTALL: ", "Applying the patch"})
                if (line.rfind(start, 0) == 0)
                    requests.push_back(line);
        EXPECT_EQ(requests, step.requests);
        for (const char* code : {idist::kCodeA, idist::kCodeB, idist::kCodeC})
            EXPECT_EQ(MsiQueryProductStateW(win32::FromUtf8(code).c_str()),
                      step.installed ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN) << code;
        for (const char* file : {"FA.txt", "FB.txt", "FC.txt"})
            EXPECT_EQ(fs::exists(Host(installed + file)), step.installed) << file;
        if (step.installed) {
            EXPECT_EQ(ReadHost(Host(installed + "FC.txt")), idist::kPatchedFileC) << "the repair keeps the patched file";
        }
        // The repair changes no feature; the removal takes every feature from local to absent.
        EXPECT_EQ(SetupUtf16Text(logs / "Details" / (std::string(step.details) + " - Demo Suite.xml")),
                  GoldenText(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / ("fixture_" + std::string(step.name) + "_details.xml")));
        localLength = MAX_PATH;
        EXPECT_EQ(MsiGetPatchInfoW(patchCode.c_str(), L"LocalPackage", localPackage, &localLength),
                  static_cast<UINT>(step.installed ? ERROR_SUCCESS : ERROR_UNKNOWN_PRODUCT));
    }
    // Each run is an event of the summary log that names its details file.
    std::string events;
    for (const char* minute : {"00", "01", "02"})
        events += std::string("  <installEvent eventType=\"install\" returnCode=\"0\" timeStamp=\"Mon Dec 14 08:") + minute +
                  ":00 2026\" version=\"1.0\">\r\n    <distribution>Demo Suite</distribution>\r\n"
                  "    <fileName>12634708" + minute + "00 - Demo Suite.xml</fileName>\r\n  </installEvent>\r\n\r\n";
    EXPECT_EQ(SetupUtf16Text(logs / "InstallationSummaryLog.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n<summary>\r\n\r\n" + events + "</summary>\r\n");

    // What is left is what every run of the program leaves (as for the demo, with the fixture's run logs), what the
    // custom executes wrote, and the product caches' folders with their list, empty again.
    std::string left;
    for (std::istringstream changes(install_test::SnapshotChanges(before, install_test::MachineSnapshot()));;) {
        std::string line;
        if (!std::getline(changes, line))
            break;
        if (line.find("C:/logs-") != std::string::npos || line.find("C:/fixture.log") != std::string::npos ||
            line.find("C:/ProgramData/Quorvant/Installation Logs") != std::string::npos)
            continue;
        left += std::regex_replace(line, std::regex("Persisted \\[.*\\]"), "Persisted [<setup>]") + "\n";
    }
    EXPECT_EQ(left, GoldenText(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / "fixture_machine_left.txt"));
}

}  // namespace
