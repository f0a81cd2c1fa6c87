// The setup program run as a hostile user runs it: command lines, setup.ini and answer files whose paths try to
// leave the machine, huge and negative numbers, missing, damaged and misplaced packages, a volume's identification
// file that lies, /VolumePath and /diskPromptDir away from the volume, and custom-execute rows that try to run more
// than the program they name. Every run ends with its code and its reason in the log, without a crash or a
// sanitizer report, leaves nothing outside the machine and no part half installed.
#include "platform/installer/tests/install_test_support.h"
#include "platform/win32/host_path.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "testing/distribution_fixture.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string HostileReadHost(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void HostileWriteHost(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names directly in a host folder, sorted; none when it does not exist.
std::vector<std::string> HostileFolderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every file of a drive C folder tree whose name is one of `names`, as paths under drive C.
std::vector<std::string> HostileFilesNamed(const fs::path& drive, const std::set<std::string>& names)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(drive, error); it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && names.count(it->path().filename().string()))
            found.push_back(fs::relative(it->path(), drive).generic_string());
    std::sort(found.begin(), found.end());
    return found;
}

// The product codes in the machine's installer store, sorted.
std::vector<std::string> HostileInstalledProducts()
{
    std::vector<std::string> codes;
    for (const auto& product : msi_service::ProductStore::Products())
        codes.push_back(win32::ToUtf8(product.productCode));
    std::sort(codes.begin(), codes.end());
    return codes;
}

// The lines of a run's log that tell how it went: each part's and each custom execute's result, the volume
// searches, the errors with their numbered problems and the exit; the raise sites (source file as the build names it, and line) masked.
std::vector<std::string> HostileOutcomeLines(const fs::path& log)
{
    static const char* const kStarts[] = {"Part returned", "Installation of ", "Volume ", "CustomExecute: ", "Error",
                                          "ERROR", "KovoInstaller exiting", "<raise site>"};
    std::vector<std::string> lines;
    for (std::string line : SetupLogLines(log, true)) {
        line = std::regex_replace(line, std::regex("^\\S+\\(\\d+\\): "), "<raise site>: ");
        if (std::regex_search(line, std::regex("^\\d+\\. "))) {
            lines.push_back(line);
            continue;
        }
        for (const char* start : kStarts)
            if (line.rfind(start, 0) == 0) {
                lines.push_back(line);
                break;
            }
    }
    return lines;
}

struct HostileDemoCase;

struct HostileRun {
    long long code = 0;
    bool exited = false;  // ended by exit, not by a signal or the safety time-out
    std::string errors;   // standard error
};

class HostileSetupRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        box_ = fs::temp_directory_path() / ("setup-hostile-" + std::to_string(::getpid()) + "-" + info->name() + "-" +
                                              std::to_string(++machines_));
        fs::remove_all(box_);
        root_ = box_ / "machine";
        cwd_ = box_ / "cwd";
        fs::create_directories(root_);
        fs::create_directories(cwd_);
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
    }
    void TearDown() override
    {
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
    }
    void Restart()
    {
        TearDown();
        SetUp();
    }

    // setup with the distribution root and the arguments, its working folder an empty host folder outside the
    // machine and its wall clock held; a run that has not ended after five minutes is killed.
    HostileRun Run(const std::string& root, const std::vector<std::string>& arguments)
    {
        const fs::path errors = box_ / "stderr.txt";
        std::vector<std::string> args{"/root", root, "/ini", "setup.ini"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const SetupProcessEnd end = RunSetupProcess(args, cwd_, errors, box_ / "exit.code");
        HostileRun run;
        run.exited = end.exited;
        run.code = end.code;
        run.errors = HostileReadHost(errors);
        return run;
    }

    // Nothing of the run outside the machine's drives: the box holds the machine, the empty working folder and
    // the run's two files; the machine root only its drive, stores and records.
    void ExpectNothingOutside()
    {
        EXPECT_EQ(HostileFolderNames(box_), (std::vector<std::string>{"cwd", "exit.code", "machine", "stderr.txt"}));
        EXPECT_EQ(HostileFolderNames(cwd_), std::vector<std::string>{});
        static const std::set<std::string> kMachineFiles = {
            "drive_c",  "installer.db", "installer.db-shm", "installer.db-wal", "installer.lock", "kernel_objects", "machine.log", "processes",
            "registry.db", "registry.db-shm", "registry.db-wal", "removing", "settings.ini"};
        for (const std::string& name : HostileFolderNames(root_))
            EXPECT_TRUE(kMachineFiles.count(name)) << "the machine root got " << name;
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "hostile-escape"));
    }

    // Runs each case on the demo distribution in a fresh machine.
    void RunDemoCases(const std::vector<HostileDemoCase>& cases);

public:
    fs::path Host(const std::string& windowsFile) const { return root_ / "drive_c" / windowsFile; }

protected:
    fs::path box_, root_, cwd_;
    // Each case gets a machine of its own path: the installer store keeps its connection by the path.
    int machines_ = 0;
};

constexpr const char* kDemoTools = "{C0DE0000-0000-4000-8000-0000000000A2}";
constexpr const char* kDemoViewer = "{C0DE0000-0000-4000-8000-0000000000A1}";

// Text as a UTF-16 file with its byte-order mark, each unit as it stands (unpaired surrogates too).
std::string HostileUtf16(const std::wstring& text)
{
    std::string bytes = "\xFF\xFE";
    for (wchar_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    }
    return bytes;
}

// The demo distribution at C:\demo with its setup.ini changed by `edit` (each pair: text found, its replacement).
void HostileEditDemoIni(const fs::path& ini, const std::vector<std::pair<std::string, std::string>>& edits)
{
    std::string text = HostileReadHost(ini);
    for (const auto& [found, replacement] : edits) {
        const size_t at = text.find(found);
        ASSERT_NE(at, std::string::npos) << found;
        text.replace(at, found.size(), replacement);
    }
    HostileWriteHost(ini, text);
}

// One run of the demo distribution (real packages) at C:\demo: the command line after /q /acceptlicenses yes /log
// C:\setup.log, setup.ini edited, an answer file, tables of the merged package replaced.
struct HostileDemoCase {
    const char* name;
    std::vector<std::string> arguments;  // after /q /acceptlicenses yes /log C:\setup.log
    std::vector<std::pair<std::string, std::string>> iniEdits;
    std::string answers;  // written to C:\answers.ini (then named on the command line) when not empty
    long long code;
    std::vector<std::string> outcome;    // the log's lines of the outcome; none: the run writes no log
    std::vector<std::string> products;   // installed afterwards
    std::vector<std::string> partFiles;  // tools.txt and viewer.txt wherever they are on drive C
    const char* logFile = "setup.log";   // where the log is, under drive C
    std::vector<kovo_testing::IdtTable> mergedTables = {};  // imported into the merged package, replacing its own
};

std::string HostileExited(int code)
{
    return "KovoInstaller exiting Mon Dec 14 08:00:00 2026. Returning " + std::to_string(code);
}

const std::vector<std::string> kHostileBothProducts = {kDemoViewer, kDemoTools};
const std::vector<std::string> kHostileDemoFiles = {"Program Files (x86)/Kovo Demo/Tools/tools.txt",
                                                    "Program Files (x86)/Kovo Demo/viewer.txt"};
const std::vector<std::string> kHostileToolsFile = {"Program Files (x86)/Kovo Demo/Tools/tools.txt"};
// Both parts installed.
std::vector<std::string> HostileInstalled()
{
    return {"Part returned 0", "Part returned 0", HostileExited(0)};
}
const std::string kHostileLongName(300, 'b');
// The report of a setup.ini that cannot be found, in the log named on the command line.
const std::vector<std::string> kHostileNoIniFile = {"ERROR! Fatal Error. Unable to find initialization file.",
                                                    "<raise site>: InstallerError 11005", HostileExited(-11005)};

void HostileSetupRuns::RunDemoCases(const std::vector<HostileDemoCase>& cases)
{
    for (const HostileDemoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        fs::create_directories(Host("demo"));
        fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
        HostileEditDemoIni(Host("demo/setup.ini"), c.iniEdits);
        if (!c.mergedTables.empty())
            kovo_testing::ImportTables(Host("demo/merged.msi"), c.mergedTables);
        std::vector<std::string> arguments = {"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        if (!c.answers.empty()) {
            HostileWriteHost(Host("answers.ini"), c.answers);
            arguments.push_back("C:\\answers.ini");
        }
        const HostileRun run = Run("C:\\demo", arguments);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
        EXPECT_EQ(HostileOutcomeLines(Host(c.logFile)), c.outcome);
        std::vector<std::string> products = c.products;
        std::sort(products.begin(), products.end());
        EXPECT_EQ(HostileInstalledProducts(), products);
        EXPECT_EQ(HostileFilesNamed(root_ / "drive_c", {"tools.txt", "viewer.txt"}), c.partFiles);
        ExpectNothingOutside();
    }
}

// The command line: a log, a root, an ini file and numbers that try to leave the machine or their range. A run whose
// log cannot be written says why on standard error; one whose configuration is refused before the log opened still
// writes its report there.
TEST_F(HostileSetupRuns, DemoCommandLinesThatTryToLeaveTheMachine)
{
    RunDemoCases({
        // The log's path: ".." stops at the drive's root; a share, a literal path, a folder named like a device and
        // an overlong path cannot be opened.
        {"log above the drive's root", {"/log", "C:\\..\\..\\..\\..\\hostile.log"}, {}, "", 0, HostileInstalled(),
         kHostileBothProducts, kHostileDemoFiles, "hostile.log"},
        {"log on a share", {"/log", "\\\\server\\share\\setup.log"}, {}, "", -12007, {}, {}, {}},
        {"log in a literal path above the root", {"/log", "\\\\?\\C:\\..\\..\\hostile.log"}, {}, "", -12007, {}, {}, {}},
        {"log in a folder named like a device", {"/log", "C:\\CON\\setup.log"}, {}, "", -12007, {}, {}, {}},
        {"log path too long", {"/log", "C:\\" + kHostileLongName + "\\setup.log"}, {}, "", -12007, {}, {}, {}},
        // Numbers and folders on the command line.
        {"huge install level", {"/level", "99999999999"}, {}, "", 1639, {HostileExited(1639)}, {}, {}},
        {"negative install level", {"/level", "-5"}, {}, "", 1639, {HostileExited(1639)}, {}, {}},
        {"huge volume number", {"/VolumePath99999999999", "C:\\demo"}, {}, "", 1639, {HostileExited(1639)}, {}, {}},
        {"root on a share", {"/root", "\\\\server\\share"}, {}, "", -11005, kHostileNoIniFile, {}, {}},
        {"root above the drive's root", {"/root", "C:\\..\\..\\.."}, {}, "", -11005, kHostileNoIniFile, {}, {}},
        {"ini above the drive's root", {"/ini", "..\\..\\..\\..\\etc\\passwd"}, {}, "", -11005, kHostileNoIniFile, {}, {}},
    });
}

// setup.ini: packages, volumes, identification files, programs and libraries away from the distribution, huge
// and negative numbers, a part that names the parts list and sheer size.
TEST_F(HostileSetupRuns, DemoSetupIniThatTriesToLeaveTheMachine)
{
    const std::vector<std::string> viewerMissing = {
        "Part returned 0", "Error: Kovo Demo Suite: Error: Missing installation files:",
        "Installation of Kovo Demo Viewer failed with 2; no window to ask, going on.", HostileExited(2)};
    const auto iniRefused = [](const std::string& problem) {
        return std::vector<std::string>{"ERROR! Developer Error. The following errors were found in your ini file:",
                                        "1. " + problem, "<raise site>: InstallerError 11006", "1. " + problem,
                                        HostileExited(-11006)};
    };
    // A language number out of range leaves 16 bits of itself, for which the distribution has no modules.
    const auto languageRefused = [](const std::string& language) {
        const std::vector<std::string> problems = {"1. Missing Key: [Localization] CustomRes" + language,
                                                   "2. Missing Key: [Localization] StandardRes" + language};
        std::vector<std::string> lines = {"ERROR! Developer Error. The following errors were found in your ini file:"};
        lines.insert(lines.end(), problems.begin(), problems.end());
        lines.push_back("<raise site>: InstallerError 11006");
        lines.insert(lines.end(), problems.begin(), problems.end());
        lines.push_back(HostileExited(-11006));
        return lines;
    };
    RunDemoCases({
        // setup.ini: a part's package, volume, identification file, post-processor and resource library away
        // from the distribution; huge and negative numbers; a part that names the parts list; sheer size.
        {"part package above the drive's root", {}, {{"Path=parta.msi", "Path=..\\..\\..\\..\\parta.msi"}}, "", 2,
         viewerMissing, {kDemoTools}, kHostileToolsFile},
        {"part package on a share", {}, {{"Path=parta.msi", "Path=\\\\server\\share\\parta.msi"}}, "", 2, viewerMissing,
         {kDemoTools}, kHostileToolsFile},
        {"negative volume of a part", {}, {{"[Viewer]\n", "[Viewer]\nVolume=-1\n"}}, "", -10011,
         {"ERROR! Fatal Error. Value out of range.", "<raise site>: InstallerError 10011", HostileExited(-10011)}, {}, {}},
        {"volume of a part that is missing", {}, {{"[Viewer]\n", "[Viewer]\nVolume=2\n"}}, "", 1603,
         {"Part returned 0", "Volume 2 (KOVO_DEMO) was not found and there is no window to ask for it.", HostileExited(1603)},
         {kDemoTools}, kHostileToolsFile},
        {"identification file above the drive's root", {},
         {{"IDPath=qvdist.id", "IDPath=..\\..\\..\\..\\..\\qvdist.id"}}, "", -11006, iniRefused("Missing Section: [Volume Id]"), {}, {}},
        {"identification file on a share", {}, {{"IDPath=qvdist.id", "IDPath=\\\\server\\share\\qvdist.id"}}, "", -11006,
         iniRefused("Missing Section: [Volume Id]"), {}, {}},
        {"post-processor above the drive's root", {},
         {{"UpgradeManagerPostProcessor=post.exe", "UpgradeManagerPostProcessor=..\\..\\..\\..\\bin\\sh"}}, "", -11006,
         iniRefused("Specified file not found: [Utilities] UpgradeManagerPostProcessor = ..\\..\\..\\..\\bin\\sh"), {}, {}},
        {"resource library on a share", {},
         {{"CustomRes1033=custom.dll", "CustomRes1033=\\\\server\\share\\custom.dll"}}, "", -10009,
         {"ERROR! Fatal Error. Unable to create temporary file.", "<raise site>: InstallerError 10009", HostileExited(-10009)},
         {}, {}},
        {"huge language", {}, {{"Languages=1033", "Languages=99999999999"}}, "", -11006,
         languageRefused("59391"), {}, {}},
        {"negative language", {}, {{"Languages=1033", "Languages=-1033"}}, "", -11006, languageRefused("64503"), {}, {}},
        {"huge title string", {}, {{"Title=1000", "Title=99999999999"}}, "", -10006,
         {"ERROR! Fatal Error. Unable to load RT_STRING resource 59391.", "<raise site>: InstallerError 10006",
          HostileExited(-10006)},
         {}, {}},
        {"a part that names the parts list", {}, {{"[Parts]\n", "[Parts]\nParts=1\n"}}, "", -11006, iniRefused("Missing Key: [Parts] Path"), {},
         {}},
        {"a two-megabyte line and twenty thousand sections", {},
         {{"[Viewer]\n", "[Viewer]\nX=" + std::string(2000000, 'y') + "\n"}, {"[Strings]", [] {
               std::string sections;
               for (int i = 0; i < 20000; ++i)
                   sections += "[S" + std::to_string(i) + "]\nA=1\n";
               return sections + "[Strings]";
           }()}},
         "", 0, HostileInstalled(), kHostileBothProducts, kHostileDemoFiles},
    });
}

// The answer file: directories that try to leave the machine, UTF-16 damage, huge numbers, a file on a share.
TEST_F(HostileSetupRuns, DemoAnswerFilesThatTryToLeaveTheMachine)
{
    const std::string refused = "Error in spec file [Directories] section. Ignoring the bad value. ";
    const std::vector<std::string> bothFailed = {
        "Part returned 1603", "Installation of Kovo Demo Tools failed with 1603; no window to ask, going on.",
        "Part returned 1603", "Installation of Kovo Demo Viewer failed with 1603; no window to ask, going on.",
        HostileExited(1603)};
    RunDemoCases({
        // The answer file's directories: ".." stops at the drive's root; relative and literal answers are refused
        // and the parts go to their own folders; a share, a missing drive and an overlong path fail both parts
        // whole.
        {"answer above the drive's root", {}, {}, "[Directories]\r\n<RootDirectory>=C:\\..\\..\\..\\..\\hostile-escape\r\n",
         0, HostileInstalled(), kHostileBothProducts, {"hostile-escape/Tools/tools.txt", "hostile-escape/viewer.txt"}},
        {"answer with forward slashes above the root", {}, {}, "[Directories]\r\n<RootDirectory>=C:/../../x/./y\r\n", 0,
         HostileInstalled(), kHostileBothProducts, {"x/y/Tools/tools.txt", "x/y/viewer.txt"}},
        {"answer relative to the drive", {}, {}, "[Directories]\r\n<RootDirectory>=C:Kovo\r\n", 0,
         {refused, "Part returned 0", "Part returned 0", HostileExited(0)}, kHostileBothProducts, kHostileDemoFiles},
        {"answer relative", {}, {}, "[Directories]\r\n<RootDirectory>=..\\..\\Kovo\r\n", 0,
         {refused, "Part returned 0", "Part returned 0", HostileExited(0)}, kHostileBothProducts, kHostileDemoFiles},
        {"answer literal above the root", {}, {}, "[Directories]\r\n<RootDirectory>=\\\\?\\C:\\..\\..\\hostile-escape\r\n",
         0, {refused, "Part returned 0", "Part returned 0", HostileExited(0)}, kHostileBothProducts, kHostileDemoFiles},
        {"answer on a share", {}, {}, "[Directories]\r\n<RootDirectory>=\\\\server\\share\\Kovo\r\n", 1603, bothFailed, {},
         {}},
        {"answer on a drive the machine lacks", {}, {}, "[Directories]\r\n<RootDirectory>=Q:\\Kovo\r\n", 1603, bothFailed,
         {}, {}},
        {"answer too long", {}, {}, "[Directories]\r\n<RootDirectory>=C:\\" + kHostileLongName + "\r\n", 1603, bothFailed, {}, {}},
        {"answer for a huge directory number", {}, {},
         "[Directories]\r\n<RootDirectory99999999999>=C:\\Kovo\r\n<RootDirectory-1>=C:\\Kovo\r\n", -12002,
         {"ERROR! Errors in the specfile:", "1. Bad Key: [Directories] <RootDirectory-1>",
          "2. Bad Key: [Directories] <RootDirectory99999999999>", HostileExited(-12002)},
         {}, {}},
        // A UTF-16 answer: a NUL inside a value ends it there; an unpaired surrogate reaches the host's name as
        // the replacement character. An answer file on a share is not there.
        {"answer in UTF-16 with a NUL inside a value", {}, {},
         HostileUtf16(L"[Directories]\r\n<RootDirectory>=C:\\Kovo" + std::wstring(1, L'\0') + L"\\..\\..\\hostile-escape\r\n"),
         0, HostileInstalled(), kHostileBothProducts, {"Kovo/Tools/tools.txt", "Kovo/viewer.txt"}},
        {"answer in UTF-16 with unpaired surrogates", {}, {},
         HostileUtf16(L"[Directories]\r\n<RootDirectory>=C:\\K\xD800\xDC00\xDC00ovo\r\n[Features]\r\nTools=Absent\r\n") + "A",
         0, {"Part returned 0", HostileExited(0)}, {kDemoViewer}, {"K\xF0\x90\x80\x80\xEF\xBF\xBDovo/viewer.txt"}},
        {"answer file on a share", {"\\\\server\\share\\answers.ini"}, {}, "", -1,
         {"Error: The spec file specified in the command line argument does not exist. ", HostileExited(-1)}, {}, {}},
        {"answer with huge and negative settings", {}, {},
         "[Settings]\r\nWelcomeAutoAdvance=-99999999999999999999\r\nEndDialogCheckboxDefaultState=99999999999999999999\r\n",
         0, HostileInstalled(), kHostileBothProducts, kHostileDemoFiles},
    });
}

TEST_F(HostileSetupRuns, DemoMergedTablesThatLie)
{
    const std::string featureColumns = "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes";
    const std::string featureTypes = "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2";
    const auto features = [&](std::vector<std::string> more) {
        more.insert(more.begin(), {"Viewer\t\tViewer\t\t2\t1\t\t0", "Tools\t\tTools\t\t2\t1\tTOOLSDIR\t0"});
        return kovo_testing::TabTable("Feature", featureColumns, featureTypes, "Feature", more);
    };
    const auto restrictions = [](std::vector<std::string> rows) {
        return kovo_testing::TabTable("QVDirectoryRestriction", "Directory_\tAttributes\tParameter\tCondition\tText",
                                      "s72\ti2\tS255\tS255\tS255", "Directory_\tAttributes\tParameter", rows);
    };
    RunDemoCases({
        // The merged package's own tables: a feature that is its own ancestor, a directory restriction whose
        // condition does not parse, one whose parameter nests brackets past any depth the formatter takes.
        {"features that are each other's parent", {}, {}, "", -11003,
         {"Error: Exception in function CDistribution::FeatureTreePopulate",
          "ERROR! Developer Error. The following features are invalid:", "<raise site>: InstallerError 11003", HostileExited(-11003)},
         {}, {}, "setup.log", {features({"X\tY\tX\t\t2\t1\t\t0", "Y\tX\tY\t\t2\t1\t\t0"})}},
        {"restriction with a broken condition", {}, {}, "[Directories]\r\n<RootDirectory>=C:\\Kovo\r\n", -11009,
         {"ERROR! Developer Error: Invalid condition ((((NOT", "<raise site>: InstallerError 11009", HostileExited(-11009)}, {}, {},
         "setup.log", {restrictions({"INSTALLDIR\t1\t[WindowsFolder]\t((((NOT\tNo."})}},
        {"restriction with deeply nested brackets", {}, {}, "[Directories]\r\nTools=C:\\KT\r\n", 0, HostileInstalled(), kHostileBothProducts,
         {"KT/tools.txt", "Program Files (x86)/Kovo Demo/viewer.txt"}, "setup.log",
         {restrictions({"TOOLSDIR\t1\t" + std::string(100, '[') + "WindowsFolder]\t\tNo."})}},
    });
}

// The installer store of the machine lies about the demo's Viewer: versions past any number, no version and a
// negative language, a cached package and component files away from the machine. Install, repair and removal
// end well and touch no host file outside the machine.
TEST_F(HostileSetupRuns, AStoreThatLiesAboutTheDemosProducts)
{
    const fs::path outside = box_.parent_path() / (box_.filename().string() + "-outside");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after /q /acceptlicenses yes /log C:\setup.log
        msi_service::ProductEntry viewer;    // registered before the run
        std::vector<msi_service::ComponentEntry> components;
        bool featureInstalled;  // the store also says the Viewer feature is installed
        long long code;
        std::vector<std::string> outcome;
        std::vector<std::string> products;   // installed afterwards
        std::vector<std::string> partFiles;  // tools.txt and viewer.txt wherever they are on drive C
    };
    const auto viewer = [](const wchar_t* version, int language, const std::wstring& package) {
        msi_service::ProductEntry product;
        product.productCode = L"{C0DE0000-0000-4000-8000-0000000000A1}";
        product.upgradeCode = L"{C0DE0000-0000-4000-8000-0000000000B1}";
        product.packageCode = L"{C0DE0000-0000-4000-8000-0000000000F1}";
        product.version = version;
        product.language = language;
        product.name = L"Kovo Demo Viewer";
        product.localPackage = package;
        return product;
    };
    const std::wstring sentinel = win32::FromHostPath(outside / "sentinel.txt");
    const std::string exited0 = "KovoInstaller exiting Mon Dec 14 08:00:00 2026. Returning 0";
    const std::vector<std::string> both = {kDemoViewer, kDemoTools};
    const std::vector<std::string> toolsFile = {"Program Files (x86)/Kovo Demo/Tools/tools.txt"};
    // A product the store calls installed is not installed again; a repair caches the package afresh in the
    // package cache; a removal deletes no cached package or component file outside the machine's own folders.
    const Case cases[] = {
        {"version past any number", {}, viewer(L"99999999999999999999.1.2.3", 1033, L""), {}, false, 0,
         {"Part returned 0", exited0}, both, toolsFile},
        {"empty version, negative language", {}, viewer(L"", -1, L""), {}, false, 0, {"Part returned 0", exited0}, both,
         toolsFile},
        {"cached package above the drive's root, repaired", {"/reinstall"},
         viewer(L"1.2.0", 1033, L"C:\\..\\..\\..\\..\\etc\\passwd"), {}, true, 0,
         {"Part returned 0", "Part returned 0", exited0}, both, toolsFile},
        {"cached package outside the machine, repaired", {"/reinstall"}, viewer(L"1.2.0", 1033, sentinel), {}, true, 0,
         {"Part returned 0", "Part returned 0", exited0}, both, toolsFile},
        // A store entry without features: a repair leaves its part alone; the minor upgrade from an older version
        // reinstalls the features the store has, none, and the product stays registered.
        {"no features registered, repaired", {"/reinstall"}, viewer(L"1.2.0", 1033, L""), {}, false, 0,
         {"Part returned 0", exited0}, both, toolsFile},
        {"no features registered, older version upgraded", {}, viewer(L"1.1.0", 1033, L""), {}, false, 0,
         {"Part returned 0", "Part returned 0", exited0}, both, toolsFile},
        {"cached package outside the machine, removed", {"C:\\absent.ini"}, viewer(L"1.2.0", 1033, sentinel), {}, true,
         0, {"Part returned 0", exited0}, {}, {}},
        {"cached package on a share, removed", {"C:\\absent.ini"}, viewer(L"1.2.0", 1033, L"\\\\server\\share\\x.msi"), {},
         true, 0, {"Part returned 0", exited0}, {}, {}},
        {"component file outside the machine, removed", {"C:\\absent.ini"}, viewer(L"1.2.0", 1033, L""),
         {{L"{C0DE0000-0000-4000-8000-0000000000C9}", sentinel, 3},
          {L"{C0DE0000-0000-4000-8000-0000000000CA}", L"C:\\..\\..\\..\\..\\sentinel.txt", 3}},
         true, 0, {"Part returned 0", exited0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        fs::remove_all(outside);
        fs::create_directories(outside);
        HostileWriteHost(outside / "sentinel.txt", "keep me\n");
        fs::create_directories(Host("demo"));
        fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
        HostileWriteHost(Host("absent.ini"), "[Features]\r\nViewer=Absent\r\nTools=Absent\r\n");
        msi_service::ProductStore::PutProduct(c.viewer);
        if (c.featureInstalled)
            msi_service::ProductStore::PutFeature(c.viewer.productCode, {L"Viewer", L"", 3});
        for (const auto& component : c.components)
            msi_service::ProductStore::PutComponent(c.viewer.productCode, component);
        std::vector<std::string> arguments = {"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HostileRun run = Run("C:\\demo", arguments);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
        EXPECT_EQ(HostileOutcomeLines(Host("setup.log")), c.outcome);
        std::vector<std::string> products = c.products;
        std::sort(products.begin(), products.end());
        EXPECT_EQ(HostileInstalledProducts(), products);
        EXPECT_EQ(HostileFilesNamed(root_ / "drive_c", {"tools.txt", "viewer.txt"}), c.partFiles);
        EXPECT_EQ(HostileReadHost(outside / "sentinel.txt"), "keep me\n");
        EXPECT_EQ(HostileFolderNames(outside), std::vector<std::string>{"sentinel.txt"});
        ExpectNothingOutside();
    }
    fs::remove_all(outside);
}

// Linked distributions that lead back to the one running: the demo's fake feature chooses to install a linked
// distribution that is the demo itself, or another copy of the demo that links back to it. A silent run installs
// its own parts whole and starts no linked setup (those follow a full run's wizard), so no chain of setups can
// grow from it; a child script that counts its depth would stop one anyway, and leaves a mark when it runs at all.
TEST_F(HostileSetupRuns, LinkedDistributionsThatLeadBackToThemselves)
{
    const std::string demoGuid = "{C0DE0000-0000-4000-8000-000000000001}";
    const std::string otherGuid = "{C0DE0000-0000-4000-8000-0000000000EE}";
    // A linked section and the fake-feature tables whose default choice installs it.
    const auto link = [](const std::string& section, const std::string& guid, const std::string& path) {
        return "[Linked Distributions]\n" + section + "\n[" + section + "]\nTitle=1000\nGUID=" + guid + "\n" +
               (path.empty() ? "" : "Path=" + path + "\n");
    };
    const std::vector<kovo_testing::IdtTable> fakeFeature = {
        kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                               "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                               {"Viewer\t\tViewer\t\t2\t1\t\t0", "Tools\t\tTools\t\t2\t1\tTOOLSDIR\t0",
                                "Linked\t\tLinked\t\t4\t1\t\t0"}),
        kovo_testing::TabTable("QVFakeFeature", "Feature_\tType\tReference_", "s38\ti2\ts72", "Feature_", {"Linked\t2\tRL"}),
        kovo_testing::TabTable("QVFakeFeatureLinkDist", "Reference\tMenu_\tLinkedDistribution", "s72\ts72\ts72",
                               "Reference", {"RL\tM1\tBack"}),
        kovo_testing::TabTable("QVFakeFeatureMenu", "Menu\tDefaultMenuItem_", "s72\tS72", "Menu", {"M1\tI1"}),
        kovo_testing::TabTable("QVFakeFeatureMenuMenuItem", "Menu_\tMenuItem_", "s72\ts72", "Menu_\tMenuItem_",
                               {"M1\tI1", "M1\tI2"}),
        kovo_testing::TabTable("QVFakeFeatureMenuItem", "MenuItem\tTitle\tType\tLevel\tOrder", "s72\tL64\ti2\ti4\ti2",
                               "MenuItem", {"I2\tSkip\t0\t-1\t2", "I1\tInstall\t1\t100\t1"}),
    };
    // The demo in `folder` (a name under drive C) with its identification file naming setup.exe, a script that
    // runs this setup program on the folder.
    const auto demo = [&](const std::string& folder, const std::string& guid, const std::string& linkSection) {
        fs::create_directories(Host(folder));
        fs::copy(KOVO_SETUP_DEMO_DIR, Host(folder));
        HostileEditDemoIni(Host(folder + "/qvdist.id"), {{"{C0DE0000-0000-4000-8000-000000000001}", guid},
                                                        {"Volume=1", "Volume=1\nExePath=setup.exe"}});
        HostileEditDemoIni(Host(folder + "/setup.ini"),
                           {{"GUID={C0DE0000-0000-4000-8000-000000000001}", "GUID=" + guid}, {"[Strings]", linkSection + "[Strings]"}});
        kovo_testing::ImportTables(Host(folder + "/merged.msi"), fakeFeature);
        HostileWriteHost(Host(folder + "/setup.exe"),
                         "#!/bin/sh\ntouch \"$(dirname \"$0\")/../linked-ran\"\ndepth=${HOSTILE_LINK_DEPTH:-0}\n"
                         "if [ \"$depth\" -ge 3 ]; then touch \"$(dirname \"$0\")/../chain-grew\"; exit 99; fi\n"
                         "export HOSTILE_LINK_DEPTH=$((depth + 1))\n"
                         "exec '" KOVO_SETUP_BINARY "' /root 'C:\\" + folder + "' /ini setup.ini \"$@\"\n");
        fs::permissions(Host(folder + "/setup.exe"), fs::perms(0755));
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"linked to itself", [&] { demo("demo", demoGuid, link("Back", demoGuid, "")); }},
        {"two linked to each other",
         [&] {
             demo("demo", demoGuid, link("Back", otherGuid, "C:\\other"));
             demo("other", otherGuid, link("Back", demoGuid, "C:\\demo"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        c.prepare();
        const HostileRun run = Run("C:\\demo", {"/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log"});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
        EXPECT_EQ(HostileOutcomeLines(Host("setup.log")), HostileInstalled());
        // The link was chosen: its fake feature goes local.
        const std::vector<std::string> lines = SetupLogLines(Host("setup.log"), true);
        const auto linkedState = std::find(lines.begin(), lines.end(), "Linked");
        ASSERT_GE(std::distance(linkedState, lines.end()), 3);
        EXPECT_EQ(std::vector<std::string>(linkedState, linkedState + 3),
                  (std::vector<std::string>{"Linked", "\t\t\tCurrent State: Absent", "\t\t\tAction State: Local"}));
        EXPECT_EQ(HostileInstalledProducts(), kHostileBothProducts);
        EXPECT_EQ(HostileFilesNamed(root_ / "drive_c", {"tools.txt", "viewer.txt"}), kHostileDemoFiles);
        EXPECT_FALSE(fs::exists(Host("linked-ran")));
        EXPECT_FALSE(fs::exists(Host("chain-grew")));
        ExpectNothingOutside();
    }
}

// The engine's install fixture (parts A and B on the first volume, C on the second in C:\INSTALL_CD2, a pre and an
// end custom execute of C:\tools\note.exe), built once and copied into each case's machine.
class HostileFixtureRuns : public HostileSetupRuns {
protected:
    static constexpr const char* kFixtureIni = "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
                                               "[Distribution]\nTitle=1000\nGUID={11111111-2222-3333-4444-555555555555}\n"
                                               "Version=1.2.3.4\n[Utilities]\nUpgradeManagerPostProcessor=post.exe\n"
                                               "[Installation Types]\nTypical\n[Typical]\nLevel=3\n";

    // Builds the fixture into `store` (a host folder holding drive C's dist, INSTALL_CD2 and tools).
    void BuildFixture(const fs::path& store)
    {
        kovo_testing::ScratchFolder scratch("setup-hostile");
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        const auto built = kovo_testing::BuildInstallDistribution(scratch, L"C:\\dist");
        ASSERT_FALSE(HasFailure());
        fs::copy_file(kovo_testing::BuildPeDll(scratch.Path(), "custom.dll", "STRINGTABLE\nBEGIN\n 1000 \"Hostile Suite\"\nEND\n"),
                      Host("dist/custom.dll"));
        HostileWriteHost(Host("dist/setup.ini"), std::string(kFixtureIni) + built.setupIni);
        HostileWriteHost(Host("dist/post.exe"), "");
        HostileWriteHost(Host("dist/qvdist.id"), "[Volume Id]\nDistributionGUID={11111111-2222-3333-4444-555555555555}\n"
                                                 "DistributionVersion=1.2.3.4\nVolume=1\n");
        // The programs the custom executes may name: note.exe keeps every argument it was given, one line a run;
        // evil.exe leaves a mark when anything runs it.
        HostileWriteHost(Host("tools/note.exe"),
                         "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done >> \"$(dirname \"$0\")/../executes.txt\"\n"
                         "echo >> \"$(dirname \"$0\")/../executes.txt\"\n");
        HostileWriteHost(Host("tools/evil.exe"), "#!/bin/sh\ntouch \"$(dirname \"$0\")/../evil-ran\"\n");
        fs::permissions(Host("tools/evil.exe"), fs::perms(0755));
        for (const char* folder : {"dist", "INSTALL_CD2", "tools"})
            fs::copy(Host(folder), store / folder, fs::copy_options::recursive);
    }
};

// A second volume that lies or cannot be reached, volume folders away from the machine, damaged packages and
// custom-execute rows that try to start more than their program: the parts before the fault stay installed
// whole, the part at the fault and those after it not at all, and nothing but the named program runs.
TEST_F(HostileFixtureRuns, VolumesPackagesAndCustomExecutesThatLie)
{
    const fs::path store = box_.parent_path() / (box_.filename().string() + "-fixture");
    fs::remove_all(store);
    fs::create_directories(store);
    BuildFixture(store);
    ASSERT_FALSE(HasFailure());
    namespace idist = kovo_testing::install_distribution;
    const std::vector<std::string> all = {idist::kCodeA, idist::kCodeB, idist::kCodeC};
    const std::vector<std::string> firstVolume = {idist::kCodeA, idist::kCodeB};
    const std::vector<std::string> allFiles = {"Program Files (x86)/Fixture/FA.txt", "Program Files (x86)/Fixture/FB.txt",
                                               "Program Files (x86)/Fixture/FC.txt"};
    const std::vector<std::string> firstFiles = {"Program Files (x86)/Fixture/FA.txt", "Program Files (x86)/Fixture/FB.txt"};
    const std::string otherId = "[Volume Id]\r\nDistributionGUID={99999999-2222-3333-4444-555555555555}\r\n"
                                "DistributionVersion=1.2.3.4\r\nVolume=2\r\n";
    const std::string executeColumns =
        "Name\tCmdLineFormatted\tCondition\tSpecialIdentifier\tAttributes\tQVExecutable\tCustomExecuteType";
    const std::string executeTypes = "s72\tS255\tS255\tS72\tI4\ts72\tI2";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after /q /acceptlicenses yes /log C:\fixture.log
        std::function<void(HostileFixtureRuns&)> prepare;
        const char* preCommand;  // the pre custom execute's command line; nullptr: the fixture's
        long long code;
        std::vector<std::string> outcome;  // the log's lines of the outcome after the pre execute's
        std::vector<std::string> products;
        std::vector<std::string> partFiles;
        std::string executes;  // what note.exe kept
        std::vector<std::string> preOutcome = {
            "CustomExecute: Action Pre was successfully launched. CmdLineFormatted: \"C:\\tools\\note.exe pre\".",
            "CustomExecute: Action Pre ended with exit code 0."};
    };
    const auto write = [](const char* file, std::string bytes) {
        return [file, bytes](HostileFixtureRuns& t) { HostileWriteHost(t.Host(file), bytes); };
    };
    const auto moveSecondVolume = [](HostileFixtureRuns& t) { fs::rename(t.Host("INSTALL_CD2"), t.Host("moved")); };
    const auto exited = [](int code) {
        return "KovoInstaller exiting Mon Dec 14 08:00:00 2026. Returning " + std::to_string(code);
    };
    const std::vector<std::string> allInstalled = {
        "Part returned 0", "Part returned 0", "Part returned 0",
        "CustomExecute: Action End was successfully launched. CmdLineFormatted: \"C:\\tools\\note.exe end\".",
        "CustomExecute: Action End ended with exit code 0.", exited(0)};
    const std::vector<std::string> volumeNotFound = {
        "Part returned 0", "Part returned 0",
        "Volume 2 (INSTALL_CD2) was not found and there is no window to ask for it.", exited(1603)};
    const std::vector<std::string> partBRefused = {
        "Part returned 0", "Part returned 1620", "Installation of Install B failed with 1620; no window to ask, going on.",
        "Part returned 0", exited(1620)};
    const auto preFailed = [](const std::string& commandLine) {
        return std::vector<std::string>{"CustomExecute: Error 2: Failed to perform action Pre. CmdLineFormatted: \"" +
                                        commandLine + "\"."};
    };
    const auto preRan = [](const std::string& commandLine) {
        return std::vector<std::string>{
            "CustomExecute: Action Pre was successfully launched. CmdLineFormatted: \"" + commandLine + "\".",
            "CustomExecute: Action Pre ended with exit code 0."};
    };
    const std::string separators =
        "C:\\tools\\note.exe pre; C:\\tools\\evil.exe && touch C:\\x | C:\\tools\\evil.exe `id` $(id) > C:\\y";
    const std::string quotedSecond = "\"C:\\tools\\note.exe\" \"pre\" \"&\" \"C:\\tools\\evil.exe\"";
    const std::string aboveRoot = "C:\\tools\\..\\..\\..\\..\\bin\\sh -c \"touch /tmp/hostile-escape\"";
    const std::string onShare = "\\\\server\\share\\evil.exe";
    const std::string wholeQuoted = "\"C:\\tools\\note.exe pre\"";
    const Case cases[] = {
        {"the fixture as built", {}, nullptr, nullptr, 0, allInstalled, all, allFiles, "<pre>\n<end>\n"},
        // A second volume that is not the one asked for is not found: the first volume's parts stay installed whole,
        // part C and the end execute do not happen.
        {"second volume says it is the first", {},
         write("INSTALL_CD2/qvdist.id", "[Volume Id]\r\nDistributionGUID={11111111-2222-3333-4444-555555555555}\r\n"
                                        "DistributionVersion=1.2.3.4\r\nVolume=1\r\n"),
         nullptr, 1603, volumeNotFound, firstVolume, firstFiles, "<pre>\n"},
        {"second volume names another distribution", {}, write("INSTALL_CD2/qvdist.id", otherId), nullptr, 1603,
         volumeNotFound, firstVolume, firstFiles, "<pre>\n"},
        {"second volume without its identification file", {},
         [](HostileFixtureRuns& t) { fs::remove(t.Host("INSTALL_CD2/qvdist.id")); }, nullptr, 1603, volumeNotFound,
         firstVolume, firstFiles, "<pre>\n"},
        {"second volume's identification file damaged", {},
         write("INSTALL_CD2/qvdist.id", std::string("\xFF\xFE[\0V\0o\0l\0\0\0\xFF\xFF]\0\n\0", 18) + std::string(70000, '[')),
         nullptr, 1603, volumeNotFound, firstVolume, firstFiles, "<pre>\n"},
        // /VolumePath and /diskPromptDir: ".." stops at the drive's root, a share is not there.
        {"second volume on a share", {"/VolumePath2", "\\\\server\\share"}, nullptr, nullptr, 1603, volumeNotFound,
         firstVolume, firstFiles, "<pre>\n"},
        {"second volume above the drive's root", {"/VolumePath2", "C:\\..\\..\\..\\INSTALL_CD2"}, nullptr, nullptr, 0,
         allInstalled, all, allFiles, "<pre>\n<end>\n"},
        {"second volume at the first", {"/VolumePath2", "C:\\dist"}, nullptr, nullptr, 1603, volumeNotFound, firstVolume,
         firstFiles, "<pre>\n"},
        {"second volume gone, prompt folder on a share", {"/diskPromptDir", "\\\\server\\share\\INSTALL_CD2"},
         moveSecondVolume, nullptr, 1603, volumeNotFound, firstVolume, firstFiles, "<pre>\n"},
        {"second volume gone, prompt folder above the root", {"/diskPromptDir", "C:\\..\\..\\..\\..\\moved"},
         moveSecondVolume, nullptr, 0, allInstalled, all, allFiles, "<pre>\n<end>\n"},
        // A package the installer cannot open fails its part alone; the silent run goes on and returns its code.
        {"damaged part package", {}, write("dist/partb.msi", std::string(4096, '\xD0')), nullptr, 1620, partBRefused,
         {idist::kCodeA, idist::kCodeC}, {"Program Files (x86)/Fixture/FA.txt", "Program Files (x86)/Fixture/FC.txt"},
         "<pre>\n"},
        {"truncated part package", {},
         [](HostileFixtureRuns& t) { fs::resize_file(t.Host("dist/partb.msi"), fs::file_size(t.Host("dist/partb.msi")) / 2); },
         nullptr, 1620, partBRefused, {idist::kCodeA, idist::kCodeC},
         {"Program Files (x86)/Fixture/FA.txt", "Program Files (x86)/Fixture/FC.txt"}, "<pre>\n"},
        {"part package that is a folder", {},
         [](HostileFixtureRuns& t) {
             fs::remove(t.Host("dist/partb.msi"));
             fs::create_directories(t.Host("dist/partb.msi"));
         },
         nullptr, 1620, partBRefused, {idist::kCodeA, idist::kCodeC},
         {"Program Files (x86)/Fixture/FA.txt", "Program Files (x86)/Fixture/FC.txt"}, "<pre>\n"},
        // A custom execute's command line reaches its program as arguments, nothing in it is a shell's; a program
        // that is not in the machine is not started, and the run goes on.
        {"command line with a shell's separators", {}, nullptr, separators.c_str(), 0, allInstalled, all, allFiles,
         "<pre;><C:\\tools\\evil.exe><&&><touch><C:\\x><|><C:\\tools\\evil.exe><`id`><$(id)><>><C:\\y>\n<end>\n",
         preRan(separators)},
        {"command line with a quoted second program", {}, nullptr, quotedSecond.c_str(), 0, allInstalled, all, allFiles,
         "<pre><&><C:\\tools\\evil.exe>\n<end>\n", preRan(quotedSecond)},
        {"program named above the drive's root", {}, nullptr, aboveRoot.c_str(), 0, allInstalled, all, allFiles,
         "<end>\n", preFailed(aboveRoot)},
        {"program on a share", {}, nullptr, onShare.c_str(), 0, allInstalled, all, allFiles, "<end>\n", preFailed(onShare)},
        {"program with the whole line quoted", {}, nullptr, wholeQuoted.c_str(), 0, allInstalled, all, allFiles, "<end>\n",
         preFailed(wholeQuoted)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        for (const char* folder : {"dist", "INSTALL_CD2", "tools"})
            fs::copy(store / folder, Host(folder), fs::copy_options::recursive);
        if (c.prepare)
            c.prepare(*this);
        if (c.preCommand) {
            kovo_testing::ImportTables(
                Host("dist/merged.msi"),
                {kovo_testing::TabTable("QVCustomExecute", executeColumns, executeTypes, "Name",
                                        {std::string("Pre\t") + c.preCommand + "\t\t\t6\tPreKey\t2",
                                         "End\tC:\\tools\\note.exe end\t\t\t2\tEndKey\t2"})});
        }
        std::vector<std::string> arguments = {"/q", "/acceptlicenses", "yes", "/log", "C:\\fixture.log"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HostileRun run = Run("C:\\dist", arguments);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
        std::vector<std::string> outcome = c.preOutcome;
        outcome.insert(outcome.end(), c.outcome.begin(), c.outcome.end());
        EXPECT_EQ(HostileOutcomeLines(Host("fixture.log")), outcome);
        std::vector<std::string> products = c.products;
        std::sort(products.begin(), products.end());
        EXPECT_EQ(HostileInstalledProducts(), products);
        EXPECT_EQ(HostileFilesNamed(root_ / "drive_c", {"FA.txt", "FB.txt", "FC.txt"}), c.partFiles);
        EXPECT_EQ(HostileReadHost(Host("executes.txt")), c.executes);
        EXPECT_FALSE(fs::exists(Host("evil-ran")));
        EXPECT_FALSE(fs::exists(Host("x")));
        EXPECT_FALSE(fs::exists(Host("y")));
        ExpectNothingOutside();
    }
    fs::remove_all(store);
}

}  // namespace
