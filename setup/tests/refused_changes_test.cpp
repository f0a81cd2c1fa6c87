// Changes the machine refuses (the read-only host drive, a mapped host drive, a link out of drive C, a name with
// wildcards, a name too long), asked for by an answer file or by a part's File and CreateFolder rows: the run ends
// with its code, leaves no rollback journal, and the next clean install of the demo goes through. And a part
// installed into a folder of the user's choice is changed, repaired and removed where it is, the demo installed
// under a root folder of the user's choice leaves nothing behind, and a part that names the machine's folders as
// its own leaves them standing.
#include "platform/installer/tests/install_test_support.h"
#include "platform/installer/msi_install_api.h"
#include "platform/win32/folder_removal.h"
#include "platform/win32/host_path.h"
#include "setup/tests/setup_process.h"
#include "testing/distribution_fixture.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class RefusedChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        box_ = fs::temp_directory_path() / ("setup-refused-" + std::to_string(::getpid()) + "-" + info->name() + "-" +
                                              std::to_string(++machines_));
        fs::remove_all(box_);
        root_ = box_ / "machine";
        fs::create_directories(root_);
        fs::create_directories(box_ / "cwd");
        fs::create_directories(box_ / "outside");
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        win32::EnsureMachineLayout();
        PlaceDemo();
    }
    void TearDown() override
    {
        // A folder an install took aside is still being removed on another thread: it goes first.
        win32::FinishFolderRemovals();
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
    }
    void Restart()
    {
        TearDown();
        SetUp();
    }

public:
    fs::path Host(const std::string& windowsFile) const { return root_ / "drive_c" / windowsFile; }

protected:
    void Write(const fs::path& path, const std::string& bytes) const { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
    void PlaceDemo() const
    {
        fs::remove_all(Host("demo"));
        fs::create_directories(Host("demo"));
        fs::copy(KOVO_SETUP_DEMO_DIR, Host("demo"));
    }

    // The demo at C:\demo, silent, with an answer file when one is given and more arguments after it.
    int Run(const std::string& answers, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> arguments = {"/root", "C:\\demo", "/ini", "setup.ini", "/q", "/acceptlicenses", "yes",
                                              "/log", "C:\\setup.log"};
        if (!answers.empty()) {
            Write(Host("answers.ini"), answers);
            arguments.push_back("C:\\answers.ini");
        }
        arguments.insert(arguments.end(), more.begin(), more.end());
        const SetupProcessEnd end = RunSetupProcess(arguments, box_ / "cwd", box_ / "stderr.txt", box_ / "exit.code");
        EXPECT_TRUE(end.exited);
        std::ifstream errors(box_ / "stderr.txt");
        const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        return end.code;
    }

    // The product codes in the installer store, sorted.
    static std::vector<std::string> Products()
    {
        std::vector<std::string> codes;
        for (const auto& product : msi_service::ProductStore::Products())
            codes.push_back(win32::ToUtf8(product.productCode));
        std::sort(codes.begin(), codes.end());
        return codes;
    }

    static int machines_;
    fs::path box_, root_;
};
int RefusedChanges::machines_ = 0;

constexpr const char* kRefusedDemoViewer = "{C0DE0000-0000-4000-8000-0000000000A1}";
constexpr const char* kRefusedDemoTools = "{C0DE0000-0000-4000-8000-0000000000A2}";

struct RefusedCase {
    const char* name;
    std::string answers;                              // the answer file; empty: none
    std::vector<kovo_testing::IdtTable> toolsTables;  // imported into the Tools part's package
    int code;                                         // the refused run's exit code
};

kovo_testing::IdtTable ToolsFile(const std::string& name)
{
    return kovo_testing::TabTable("File", "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence",
                                  "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4", "File",
                                  {"ToolsReadme\tC_ToolsReadme\t" + name + "\t21\t\t\t512\t1"});
}

// A folder under C:\ named `first` then `second`, made by a CreateFolder row of the Tools component.
std::vector<kovo_testing::IdtTable> ToolsCreateFolder(const std::string& first, const std::string& second)
{
    return {kovo_testing::TabTable("Directory", "Directory\tDirectory_Parent\tDefaultDir", "s72\tS72\tl255", "Directory",
                                   {"TARGETDIR\t\tSourceDir", "ProgramFilesFolder\tTARGETDIR\t.",
                                    "INSTALLDIR\tProgramFilesFolder\tKovo Demo", "TOOLSDIR\tINSTALLDIR\tTools",
                                    "OUTFIRST\tTARGETDIR\t" + first, "OUTSECOND\tOUTFIRST\t" + second}),
            kovo_testing::TabTable("CreateFolder", "Directory_\tComponent_", "s72\ts72", "Directory_\tComponent_",
                                   {"OUTSECOND\tC_ToolsReadme"}),
            kovo_testing::TabTable("InstallExecuteSequence", "Action\tCondition\tSequence", "s72\tS255\tI2", "Action",
                                   {"ValidateProductID\t\t700", "CostInitialize\t\t800", "FileCost\t\t900",
                                    "CostFinalize\t\t1000", "InstallValidate\t\t1400", "InstallInitialize\t\t1500",
                                    "ProcessComponents\t\t1600", "UnpublishFeatures\t\t1800", "RemoveFiles\t\t3500",
                                    "RemoveFolders\t\t3600", "CreateFolders\t\t3700", "InstallFiles\t\t4000",
                                    "RegisterUser\t\t6000", "RegisterProduct\t\t6100", "PublishFeatures\t\t6300",
                                    "PublishProduct\t\t6400", "InstallFinalize\t\t6600"})};
}

TEST_F(RefusedChanges, ARefusedChangeLeavesNoJournalAndTheNextInstallGoesThrough)
{
    const std::string nowhere = "Z:" + std::regex_replace((box_ / "nowhere").string(), std::regex("/"), "\\");
    const std::string longName(300, 'b');
    const RefusedCase cases[] = {
        {"answer on the host drive", "[Directories]\r\nTools=" + nowhere + "\r\n", {}, 1603},
        {"answer on a mapped host drive", "[Directories]\r\nTools=H:\\kovo\r\n", {}, 1603},
        {"answer through a link out of drive C", "[Directories]\r\nTools=C:\\out\\kovo\r\n", {}, 1603},
        {"answer with wildcards", "[Directories]\r\nTools=C:\\vi*?\\kovo\r\n", {}, 0},
        {"answer with a name too long", "[Directories]\r\nTools=C:\\" + longName + "\\kovo\r\n", {}, 1603},
        {"File row with wildcards", "", {ToolsFile("vi*?.txt")}, 1603},
        {"File row with a name too long", "", {ToolsFile("x.txt|" + longName)}, 1603},
        {"File row through a link out of drive C", "[Directories]\r\nTools=C:\\out\\\r\n", {}, 1603},
        {"CreateFolder row through a link out of drive C", "", ToolsCreateFolder("out", "made"), 1603},
        {"CreateFolder row with wildcards", "", ToolsCreateFolder("w*?", "made"), 1603},
        {"CreateFolder row with a name too long", "", ToolsCreateFolder("made", longName), 1603},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Write(root_ / "drives", "H=" + (box_ / "outside").string() + "\n");
        fs::create_symlink(box_ / "outside", Host("out"));
        if (!c.toolsTables.empty())
            kovo_testing::ImportTables(Host("demo/partb.msi"), c.toolsTables);
        EXPECT_EQ(Run(c.answers), c.code);
        EXPECT_FALSE(fs::exists(Host("Config.Msi")));
        EXPECT_TRUE(fs::is_empty(box_ / "outside"));
        EXPECT_FALSE(fs::exists(box_ / "nowhere"));
        // The clean demo installs whole afterwards.
        PlaceDemo();
        EXPECT_EQ(Run(""), 0);
        EXPECT_FALSE(fs::exists(Host("Config.Msi")));
        EXPECT_EQ(Products(), (std::vector<std::string>{kRefusedDemoViewer, kRefusedDemoTools}));
        EXPECT_TRUE(fs::exists(Host("Program Files (x86)/Kovo Demo/Tools/tools.txt")));
        EXPECT_TRUE(fs::exists(Host("Program Files (x86)/Kovo Demo/viewer.txt")));
    }
}

// The machine as lines (drive C, registry, installer store) with the folder of the custom machine named as the
// default one, and without the runs' own logs and answer files.
std::vector<std::string> ComparableMachine(const std::string& customFolder)
{
    std::vector<std::string> lines;
    for (std::string line : install_test::MachineSnapshot()) {
        // The default folder's parent holds the viewer too; the custom folder has a parent of its own.
        if (line.find("setup.log") != std::string::npos || line.find("answers.ini") != std::string::npos ||
            line.find("ProgramData/Quorvant") != std::string::npos || line == "folder C:/Program Files (x86)/Kovo Demo")
            continue;
        if (!customFolder.empty()) {
            line = std::regex_replace(line, std::regex("C:/" + customFolder), "C:/Program Files (x86)/Kovo Demo/Tools");
            line = std::regex_replace(line, std::regex("C:\\\\" + customFolder), "C:\\Program Files (x86)\\Kovo Demo\\Tools");
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(RefusedChanges, APartInAFolderOfItsOwnIsChangedRepairedAndRemovedWhereItIs)
{
    struct Step {
        const char* name;
        std::string features;
        std::vector<std::string> more;
        std::function<void(RefusedChanges&, const std::string&)> before;
    };
    const auto deleteTools = [](RefusedChanges& t, const std::string& folder) { fs::remove(t.Host(folder + "/tools.txt")); };
    const Step steps[] = {
        {"install", "", {}, nullptr},
        {"change", "[Features]\r\nViewer=Absent\r\n", {}, nullptr},
        {"repair", "[Features]\r\nTools=Local\r\n", {"/reinstall"}, deleteTools},
        {"removal", "[Features]\r\nTools=Absent\r\nViewer=Absent\r\n", {}, nullptr},
    };
    const std::string custom = "Kovo Tools";
    std::vector<std::vector<std::string>> defaults;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.before)
            step.before(*this, "Program Files (x86)/Kovo Demo/Tools");
        EXPECT_EQ(Run(step.features.empty() ? std::string() : step.features, step.more), 0);
        defaults.push_back(ComparableMachine(""));
    }
    Restart();
    for (size_t n = 0; n < std::size(steps); ++n) {
        const Step& step = steps[n];
        SCOPED_TRACE(step.name);
        if (step.before)
            step.before(*this, custom);
        EXPECT_EQ(Run("[Directories]\r\nTools=C:\\" + custom + "\\\r\n" + step.features, step.more), 0);
        EXPECT_EQ(ComparableMachine(custom), defaults[n]);
        EXPECT_FALSE(fs::exists(Host("Program Files (x86)/Kovo Demo/Tools")));
        EXPECT_EQ(fs::exists(Host(custom + "/tools.txt")), n + 1 < std::size(steps));
    }
    EXPECT_FALSE(fs::exists(Host(custom)));
    EXPECT_EQ(Products(), std::vector<std::string>{});
}

// REMOVE=ALL of the demo's parts on a new machine: nothing registered, cached or made.
TEST_F(RefusedChanges, RemoveAllOnANewMachineLeavesItAsItWas)
{
    const auto before = ComparableMachine("");
    for (const wchar_t* package : {L"C:\\demo\\parta.msi", L"C:\\demo\\partb.msi"})
        EXPECT_EQ(MsiInstallProductW(package, L"REMOVE=ALL"), 0u);
    EXPECT_EQ(ComparableMachine(""), before);
    EXPECT_EQ(Products(), std::vector<std::string>{});
}

// The machine as lines (drive C, registry, installer store) without the runs' own logs and answer files.
std::vector<std::string> MachineWithoutRunLogs()
{
    std::vector<std::string> lines;
    for (const std::string& line : install_test::MachineSnapshot())
        if (line.find("setup.log") == std::string::npos && line.find("answers.ini") == std::string::npos &&
            line.find("ProgramData/Quorvant") == std::string::npos)
            lines.push_back(line);
    return lines;
}

// The demo under a root folder of the user's choice, changed part by part and removed: the removal finds the
// root where the store says, whatever the parts' default folder, and the machine is a new one again.
TEST_F(RefusedChanges, TheDemoUnderARootOfTheUsersChoiceGoesWhole)
{
    // A run that installs nothing: the machine with setup's own keys and nothing of the demo's.
    const std::string nothing = "[Features]\r\nTools=Absent\r\nViewer=Absent\r\n";
    EXPECT_EQ(Run(nothing), 0);
    const auto fresh = MachineWithoutRunLogs();
    const std::string root = "[Directories]\r\n<RootDirectory>=C:\\Custom Root\r\n";
    EXPECT_EQ(Run(root), 0);
    EXPECT_TRUE(fs::exists(Host("Custom Root/viewer.txt")));
    EXPECT_TRUE(fs::exists(Host("Custom Root/Tools/tools.txt")));
    EXPECT_EQ(Run("[Features]\r\nViewer=Absent\r\n"), 0);
    EXPECT_FALSE(fs::exists(Host("Custom Root/viewer.txt")));
    EXPECT_TRUE(fs::exists(Host("Custom Root/Tools/tools.txt")));
    EXPECT_EQ(Run(nothing), 0);
    EXPECT_EQ(install_test::SnapshotChanges(fresh, MachineWithoutRunLogs()), "");
    EXPECT_EQ(Products(), std::vector<std::string>{});
}

// The demo's own folder there before, empty: the whole run's install and removal leave it, and take the Tools
// folder the install made in it.
TEST_F(RefusedChanges, TheDemosOwnFolderThereBeforeStaysAfterItsRemoval)
{
    const std::string nothing = "[Features]\r\nTools=Absent\r\nViewer=Absent\r\n";
    EXPECT_EQ(Run(nothing), 0);
    fs::create_directories(Host("Program Files (x86)/Kovo Demo"));
    const auto fresh = MachineWithoutRunLogs();
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(fs::exists(Host("Program Files (x86)/Kovo Demo/Tools/tools.txt")));
    EXPECT_EQ(Run(nothing), 0);
    EXPECT_EQ(install_test::SnapshotChanges(fresh, MachineWithoutRunLogs()), "");
    EXPECT_EQ(Products(), std::vector<std::string>{});
}

// A tools part whose ProgramFilesFolder row carries a name and which places a file straight in the desktop
// folder: its install and removal through setup leave every folder of the machine.
TEST_F(RefusedChanges, APartNamingTheMachinesFoldersLeavesThem)
{
    kovo_testing::ImportTables(
        Host("demo/partb.msi"),
        {kovo_testing::TabTable("Directory", "Directory\tDirectory_Parent\tDefaultDir", "s72\tS72\tl255", "Directory",
                                {"TARGETDIR\t\tSourceDir", "ProgramFilesFolder\tTARGETDIR\tPFiles",
                                 "INSTALLDIR\tProgramFilesFolder\tKovo Demo", "TOOLSDIR\tINSTALLDIR\tTools",
                                 "DesktopFolder\tTARGETDIR\tDesktop"}),
         kovo_testing::TabTable("Component", "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath",
                                "s72\tS38\ts72\ti2\tS255\tS72", "Component",
                                {"C_ToolsReadme\t{C0DE0000-0000-4000-8000-0000000000C2}\tDesktopFolder\t0\t\tToolsReadme"})});
    // A run that installs nothing: the machine with setup's own keys and nothing of the demo's.
    const std::string nothing = "[Features]\r\nTools=Absent\r\nViewer=Absent\r\n";
    EXPECT_EQ(Run(nothing), 0);
    const auto fresh = MachineWithoutRunLogs();
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(fs::exists(Host("Users/User/Desktop/tools.txt")));
    EXPECT_EQ(Run(nothing), 0);
    EXPECT_EQ(install_test::SnapshotChanges(fresh, MachineWithoutRunLogs()), "");
    EXPECT_EQ(Products(), std::vector<std::string>{});
}

}  // namespace
