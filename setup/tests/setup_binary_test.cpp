// The setup program as a user starts it: one table of command line and machine against the exit code, the
// boxes it shows (the headless box handler's lines on standard error) and its log, compared whole.
#include "platform/win32/host_path.h"
#include "setup/tests/setup_log_lines.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/shutdown.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
    std::string boxes;  // the box lines of standard error
};

const char kIni[] = "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
                    "[Distribution]\nTitle=1000\nGUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n"
                    "[Utilities]\nUpgradeManagerPostProcessor=post.exe\n"
                    "[Installation Types]\nTypical\n[Typical]\nLevel=3\n";
// With a merged package and one part, the load reads the whole configuration.
const char kLoadableSections[] = "[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=a.msi\n";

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
    SetupRun Run(const std::vector<std::string>& arguments)
    {
        const fs::path codeFile = box_ / "exit.code", errors = box_ / "stderr.txt";
        fs::remove(codeFile);
        std::vector<std::string> args{KOVO_SETUP_BINARY, "/root", "C:\\dist", "/ini", "setup.ini"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::setenv("SETUP_EXIT_CODE_FILE", codeFile.c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::unsetenv("SETUP_EXIT_CODE_FILE");
        int status = 0;
        waitpid(pid, &status, 0);
        SetupRun run;
        std::ifstream(codeFile) >> run.code;
        run.code = static_cast<int>(static_cast<unsigned>(run.code));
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
        {"help", {"/?"}, nullptr, 1639, "[message box 0x10020]\n"},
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
        {"no identification file", {"/q", "/acceptlicenses", "yes"},
         [](SetupBinary& t) { t.RemoveDist("qvdist.id"); }, -11006, ""},
        {"bad setup.ini", {"/q", "/acceptlicenses", "yes"},
         [](SetupBinary& t) { t.WriteDist("setup.ini", "[Localization]\nLanguages=1033\n"); }, -11006, ""},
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

TEST_F(SetupBinary, SilentRunStopsWhereTheBuiltLayersEnd)
{
    WriteDist("setup.ini", std::string(kIni) + kLoadableSections);
    WriteDist("merged.msi", "not opened before the distribution's load");
    // A waiter that holds the exit event while setup runs sees it set.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"_QVKovoInstallerExitEvent");
    const SetupRun run = Run({"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"});
    EXPECT_EQ(run.code, 1603);
    EXPECT_EQ(run.boxes, "");
    EXPECT_EQ(SetupLogLines(Host("setup.log")),
              (std::vector<std::string>{
                  "Started KovoInstaller version <v>: <time>",
                  "Called with command-line: /root C:\\dist /ini setup.ini /q /acceptlicenses yes /log C:\\setup.log ",
                  "***Progress Info*** Start: InitializeSystemWideLog. <time>",
                  "***Progress Info*** End: InitializeSystemWideLog. <time>",
                  "***Progress Info*** Entering COrlaInstallerApp::LoadThread. <time>",
                  "***Progress Info*** Start: CConfigInfo::Populate. <time>",
                  "***Progress Info*** End: CConfigInfo::Populate. <time>",
                  "***Progress Info*** Exiting COrlaInstallerApp::LoadThread. <time>",
                  "Error: The run stops before the distribution's load (CDistribution::PopulateFromIniInfo), which "
                  "this build of the installer does not have yet.",
                  "KovoInstaller exiting <time>. Returning 1603",
              }));
    // The run's event in the summary log: still the return code it started with, since no install set one.
    const std::string summaryBytes =
        ReadHost(Host("ProgramData/Quorvant/Installation Logs/InstallationSummaryLog.xml"));
    std::string summary;
    for (size_t i = 2; i + 1 < summaryBytes.size(); i += 2)
        summary += summaryBytes[i];
    summary = std::regex_replace(summary, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}"), "<time>");
    summary = std::regex_replace(summary, std::regex("<fileName>\\d+ - "), "<fileName><n> - ");
    EXPECT_EQ(summary, "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n<summary>\r\n\r\n"
                       "  <installEvent eventType=\"install\" returnCode=\"-1\" timeStamp=\"<time>\" version=\"1.0\">\r\n"
                       "    <distribution>Demo Suite</distribution>\r\n"
                       "    <fileName><n> - Demo Suite.xml</fileName>\r\n"
                       "  </installEvent>\r\n\r\n</summary>\r\n");
    // No temporary file or folder of the run ("qvi...") stays on the machine.
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "drive_c"))
        EXPECT_NE(entry.path().filename().string().rfind("qvi", 0), 0u) << entry.path();
    // The instance objects are free for the next installer: the mutex can be taken, and the exit event was set.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"_QVKovoInstallerMutex");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST_F(SetupBinary, RestartAfterAQuietRunIsRecordedNeverSent)
{
    struct Case {
        const char* option;  // nullptr: none
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"/r:f", {"ExitWindowsEx flags=0x00000002 reason=0x80040002"}},  // even after a failed run
        {"/r", {}},
        {nullptr, {}},  // nothing asked for a restart
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "none");
        TearDown();
        SetUp();
        WriteDist("setup.ini", std::string(kIni) + kLoadableSections);
        WriteDist("merged.msi", "x");
        std::vector<std::string> arguments{"/q", "/acceptlicenses", "yes"};
        if (c.option)
            arguments.push_back(c.option);
        EXPECT_EQ(Run(arguments).code, 1603);
        EXPECT_EQ(win32::ShutdownRequests(), c.requests);
    }
}

}  // namespace
