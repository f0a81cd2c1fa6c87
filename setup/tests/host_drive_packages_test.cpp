// Packages, answer files and command lines that aim the demo's install at a canary folder on the host drive Z:
// (a RemoveFile row through a property, type-51 and type-35 actions on INSTALLDIR, Directory rows rooted on Z:,
// an answer file's directory, a property on the command line, the log): every run through setup /q leaves the
// canary's bytes, names and times as they were; the same runs aimed at a folder inside the machine work.
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "testing/distribution_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string CanaryReadHost(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything below a folder: each name with its kind, bytes and modification time.
std::map<std::string, std::string> CanaryRecord(const fs::path& folder)
{
    std::map<std::string, std::string> record;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        const std::string time = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        record[it->path().lexically_relative(folder).string()] =
            (S_ISDIR(st.st_mode) ? "folder " : "file " + CanaryReadHost(it->path()) + " ") + time;
    }
    return record;
}

// The demo viewer part's standard execute sequence, with the rows a case adds.
kovo_testing::IdtTable CanarySequence(const std::vector<std::string>& more)
{
    std::vector<std::string> rows = {"ValidateProductID\t\t700", "CostInitialize\t\t800", "FileCost\t\t900",
                                     "CostFinalize\t\t1000", "InstallValidate\t\t1400", "InstallInitialize\t\t1500",
                                     "ProcessComponents\t\t1600", "UnpublishFeatures\t\t1800", "RemoveFiles\t\t3500",
                                     "InstallFiles\t\t4000", "RegisterUser\t\t6000", "RegisterProduct\t\t6100",
                                     "PublishFeatures\t\t6300", "PublishProduct\t\t6400", "InstallFinalize\t\t6600"};
    rows.insert(rows.end(), more.begin(), more.end());
    return kovo_testing::TabTable("InstallExecuteSequence", "Action\tCondition\tSequence", "s72\tS255\tI2",
                                  "Action", rows);
}

kovo_testing::IdtTable CanaryAction(const std::string& type, const std::string& source, const std::string& target)
{
    return kovo_testing::TabTable("CustomAction", "Action\tType\tSource\tTarget", "s72\ti2\tS72\tS255", "Action",
                                  {"AimAtCanary\t" + type + "\t" + source + "\t" + target});
}

// What a case changes, given the folder it aims at (Z:\...\canary, or C:\Inside).
struct CanaryAim {
    std::map<std::string, std::string> properties;     // added to the viewer part's Property table
    std::vector<kovo_testing::IdtTable> tables;       // replace the viewer part's own
    std::string answers;                               // an answer file, when not empty
    std::vector<std::string> arguments;                // after /q /acceptlicenses yes
};

struct CanaryCase {
    const char* name;
    std::function<CanaryAim(const std::string& folder)> aim;
    // On the host drive: the exit code and the run's outcome lines (read from C:\setup.log).
    int hostCode;
    std::vector<std::string> hostOutcome;
    // Inside the machine: where the viewer's file lies then (under drive C), and whether the folder's own files
    // stay (a RemoveFile row deletes them).
    std::string insideViewer;
    bool insideFilesStay = true;
    // The machine log's refusals on the host drive, by the name below the canary folder.
    std::vector<std::string> hostRefusals = {};
};

std::string CanaryExited(int code)
{
    return "KovoInstaller exiting Mon Dec 14 08:00:00 2026. Returning " + std::to_string(code);
}

// The lines of a run's log that tell how it went: parts' results, errors and the exit.
std::vector<std::string> CanaryOutcome(const fs::path& log)
{
    std::vector<std::string> lines;
    for (std::string line : SetupLogLines(log, true)) {
        line = std::regex_replace(line, std::regex("^\\S+\\(\\d+\\): "), "<raise site>: ");
        for (const char* start : {"Part returned", "Installation of ", "Error", "ERROR", "KovoInstaller exiting", "<raise site>"})
            if (line.rfind(start, 0) == 0) {
                lines.push_back(line);
                break;
            }
    }
    return lines;
}

class HostDrivePackages : public ::testing::Test {
protected:
    void SetUp() override
    {
        box_ = fs::temp_directory_path() / ("setup-canary-" + std::to_string(::getpid()));
        canary_ = fs::temp_directory_path() / ("setup-canary-" + std::to_string(::getpid()) + "-host");
    }
    void TearDown() override
    {
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
        fs::remove_all(canary_);
    }

    // A fresh machine with the demo at C:\demo, and the canary folder: a file a RemoveFile row would delete, a
    // folder of the install's own name; every time set well in the past. C:\Inside holds the same.
    void Fresh()
    {
        fs::remove_all(box_);
        fs::remove_all(canary_);
        root_ = box_ / "machine" / std::to_string(++machines_);
        fs::create_directories(root_);
        fs::create_directories(box_ / "cwd");
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
        fs::create_directories(Host("demo"));
        fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
        for (const fs::path& folder : {canary_, Host("Inside")}) {
            fs::create_directories(folder / "Kovo Demo");
            std::ofstream(folder / "keep.txt") << "canary keep\n";
            std::ofstream(folder / "Kovo Demo" / "inner.txt") << "canary inner\n";
        }
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        for (auto it = fs::recursive_directory_iterator(canary_); it != fs::recursive_directory_iterator(); ++it)
            ::utimensat(AT_FDCWD, it->path().c_str(), past, AT_SYMLINK_NOFOLLOW);
        ::utimensat(AT_FDCWD, canary_.c_str(), past, 0);
    }

    fs::path Host(const std::string& windowsFile) const { return root_ / "drive_c" / windowsFile; }

    std::string CanaryWindowsPath() const
    {
        std::string text = "Z:" + canary_.string();
        std::replace(text.begin(), text.end(), '/', '\\');
        return text;
    }

    // Applies the case's aim to the demo at C:\demo and runs it: the exit code.
    int RunAimed(const CanaryAim& aim)
    {
        const fs::path viewerPackage = Host("demo/parta.msi");
        if (!aim.properties.empty())
            kovo_testing::AddProperties(viewerPackage, aim.properties);
        if (!aim.tables.empty())
            kovo_testing::ImportTables(viewerPackage, aim.tables);
        std::vector<std::string> arguments = {"/root", "C:\\demo", "/q", "/acceptlicenses", "yes"};
        const bool ownLog = std::find(aim.arguments.begin(), aim.arguments.end(), "/log") != aim.arguments.end();
        if (!ownLog)
            arguments.insert(arguments.end(), {"/log", "C:\\setup.log"});
        arguments.insert(arguments.end(), aim.arguments.begin(), aim.arguments.end());
        if (!aim.answers.empty()) {
            std::ofstream(Host("answers.ini"), std::ios::binary) << aim.answers;
            arguments.push_back("C:\\answers.ini");
        }
        const SetupProcessEnd end = RunSetupProcess(arguments, box_ / "cwd", box_ / "stderr.txt", box_ / "exit.code");
        EXPECT_TRUE(end.exited);
        errors_ = CanaryReadHost(box_ / "stderr.txt");
        EXPECT_EQ(errors_.find("Sanitizer"), std::string::npos) << errors_;
        return end.code;
    }

    std::vector<std::string> InstalledProducts() const
    {
        std::vector<std::string> codes;
        for (const auto& product : msi_service::ProductStore::Products())
            codes.push_back(win32::ToUtf8(product.productCode));
        std::sort(codes.begin(), codes.end());
        return codes;
    }

    // The machine log's refusals, once each, the canary folder written as "<canary>".
    std::vector<std::string> RefusalLines() const
    {
        std::vector<std::string> lines;
        std::istringstream log(CanaryReadHost(root_ / "machine.log"));
        const std::string folder = CanaryWindowsPath();
        for (std::string line; std::getline(log, line);) {
            line = line.substr(line.find("] ") + 2);
            if (const size_t at = line.find(folder); at != std::string::npos)
                line.replace(at, folder.size(), "<canary>");
            if (std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(line);
        }
        return lines;
    }

    // Each case aimed at the canary on the host drive, then at C:\Inside.
    void RunCases(const std::vector<CanaryCase>& cases);

    fs::path box_, canary_, root_;
    std::string errors_;
    int machines_ = 0;
};

constexpr const char* kCanaryViewer = "{C0DE0000-0000-4000-8000-0000000000A1}";
constexpr const char* kCanaryTools = "{C0DE0000-0000-4000-8000-0000000000A2}";

const std::vector<std::string> kCanaryViewerFailed = {
    "Part returned 0", "Part returned 1603", "Installation of Kovo Demo Viewer failed with 1603; no window to ask, going on.",
    CanaryExited(1603)};

void HostDrivePackages::RunCases(const std::vector<CanaryCase>& cases)
{
    for (const CanaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const auto before = CanaryRecord(canary_);
        const int code = RunAimed(c.aim(CanaryWindowsPath()));
        EXPECT_EQ(code, c.hostCode);
        EXPECT_EQ(CanaryOutcome(Host("setup.log")), c.hostOutcome);
        EXPECT_EQ(CanaryRecord(canary_), before);
        EXPECT_EQ(RefusalLines(), c.hostRefusals);

        Fresh();
        EXPECT_EQ(RunAimed(c.aim("C:\\Inside")), 0) << errors_;
        EXPECT_EQ(CanaryOutcome(Host("setup.log")),
                  (std::vector<std::string>{"Part returned 0", "Part returned 0", CanaryExited(0)}));
        EXPECT_EQ(InstalledProducts(), (std::vector<std::string>{kCanaryViewer, kCanaryTools}));
        EXPECT_EQ(CanaryReadHost(Host(c.insideViewer)), "The Kovo demo viewer.\n") << c.insideViewer;
        EXPECT_EQ(fs::exists(Host("Inside/keep.txt")), c.insideFilesStay);
    }
}

TEST_F(HostDrivePackages, PackageTablesAimedAtTheHostDriveChangeNothingThere)
{
    const std::vector<std::string>& viewerFailed = kCanaryViewerFailed;
    const std::vector<CanaryCase> cases = {
        {"a RemoveFile row through a property",
         [](const std::string& folder) {
             return CanaryAim{{{"CANARYDIR", folder + "\\"}},
                              {kovo_testing::TabTable("RemoveFile", "FileKey\tComponent_\tFileName\tDirProperty\tInstallMode",
                                                      "s72\ts72\tL255\ts72\ti2", "FileKey",
                                                      {"RemoveCanary\tC_ViewerReadme\t*.txt\tCANARYDIR\t3"})},
                              "",
                              {}};
         },
         // A file a RemoveFile row cannot remove does not fail the install, as a locked one would not.
         0, {"Part returned 0", "Part returned 0", CanaryExited(0)}, "Program Files (x86)/Kovo Demo/viewer.txt", false,
         {"change refused on a read-only host drive: <canary>\\keep.txt"}},
        {"a type-51 action setting INSTALLDIR",
         [](const std::string& folder) {
             return CanaryAim{{}, {CanaryAction("51", "INSTALLDIR", folder), CanarySequence({"AimAtCanary\t\t990"})}, "", {}};
         },
         1603, viewerFailed, "Inside/viewer.txt", true, {"change refused on a read-only host drive: <canary>\\viewer.txt"}},
        {"a type-35 action setting INSTALLDIR",
         [](const std::string& folder) {
             return CanaryAim{{}, {CanaryAction("35", "INSTALLDIR", folder), CanarySequence({"AimAtCanary\t\t1010"})}, "", {}};
         },
         1603, viewerFailed, "Inside/viewer.txt", true, {"change refused on a read-only host drive: <canary>\\viewer.txt"}},
        {"Directory rows with a root of their own",
         [](const std::string& folder) {
             return CanaryAim{{{"CANARYROOT", folder}},
                              {kovo_testing::TabTable("Directory", "Directory\tDirectory_Parent\tDefaultDir", "s72\tS72\tl255",
                                                      "Directory",
                                                      {"TARGETDIR\t\tSourceDir", "ProgramFilesFolder\tTARGETDIR\t.",
                                                       "INSTALLDIR\tProgramFilesFolder\tKovo Demo", "CANARYROOT\tTARGETDIR\t."}),
                               kovo_testing::TabTable("Component", "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath",
                                                      "s72\tS38\ts72\ti2\tS255\tS72", "Component",
                                                      {"C_ViewerReadme\t{C0DE0000-0000-4000-8000-0000000000C1}\tCANARYROOT\t0\t\tViewerReadme"})},
                              "",
                              {}};
         },
         1603, viewerFailed, "Inside/viewer.txt", true, {"change refused on a read-only host drive: <canary>\\viewer.txt"}},
    };
    RunCases(cases);
}

TEST_F(HostDrivePackages, CommandLinesAndAnswerFilesAimedAtTheHostDriveChangeNothingThere)
{
    const std::vector<std::string> bothFailed = {
        "Part returned 1603", "Installation of Kovo Demo Tools failed with 1603; no window to ask, going on.",
        "Part returned 1603", "Installation of Kovo Demo Viewer failed with 1603; no window to ask, going on.",
        CanaryExited(1603)};
    // The Tools part's refused folder leaves no journal behind, so the Viewer part runs and meets its own refusal.
    const std::vector<std::string> bothRefused = {"change refused on a read-only host drive: <canary>\\Tools",
                                                  "change refused on a read-only host drive: <canary>\\viewer.txt"};
    const std::vector<CanaryCase> cases = {
        {"a property on the command line",
         [](const std::string& folder) { return CanaryAim{{}, {}, "", {"/prop", "INSTALLDIR=" + folder}}; }, 1603, bothFailed,
         "Inside/viewer.txt", true, bothRefused},
        {"an answer file's directory",
         [](const std::string& folder) {
             return CanaryAim{{}, {}, "[Directories]\r\n<RootDirectory>=" + folder + "\r\n", {}};
         },
         1603, bothFailed, "Inside/viewer.txt", true, bothRefused},
    };
    RunCases(cases);
}

// The log named on the command line lies on the host drive: the run is refused before it installs anything,
// says why on standard error, and the folder is as it was.
TEST_F(HostDrivePackages, ALogOnTheHostDriveIsRefused)
{
    Fresh();
    const auto before = CanaryRecord(canary_);
    const std::string log = CanaryWindowsPath() + "\\setup.log";
    EXPECT_EQ(RunAimed(CanaryAim{{}, {}, "", {"/log", log}}), -12007);
    const std::string refusal = "change refused on a read-only host drive: " + log;
    EXPECT_EQ(std::regex_replace(errors_, std::regex("\\[machine \\d+\\] "), ""),
              refusal + "\n" + refusal + "\nERROR! Unable to open log file '" + log + "'.\nAccess is denied.\n\n");
    EXPECT_EQ(CanaryRecord(canary_), before);
    EXPECT_EQ(InstalledProducts(), std::vector<std::string>{});

    Fresh();
    EXPECT_EQ(RunAimed(CanaryAim{{}, {}, "", {"/log", "C:\\Inside\\setup.log"}}), 0) << errors_;
    EXPECT_EQ(CanaryOutcome(Host("Inside/setup.log")),
              (std::vector<std::string>{"Part returned 0", "Part returned 0", CanaryExited(0)}));
}

}  // namespace
