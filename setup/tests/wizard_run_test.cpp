// The whole wizard as a user runs it: setup in this process, in full UI on the offscreen platform, on the demo
// distribution (its feature-tree page switched off, one licence added), driven by clicks at the controls'
// places and keys, from the welcome page to the end page; each page grabbed to <build>/screens/wizard_*.png.
#include "app/OrlaInstallerApp.h"
#include "bench/bench_suite_distribution.h"
#include "platform/ui/message_pump.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win_app.h"
#include "setup/SetupApp.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "setup/tests/setup_test_support.h"
#include "setup/tests/wizard_driver.h"
#include "setup/tests/wizard_program_fixture.h"
#include "toolbox/IniFile.h"
#include "testing/distribution_fixture.h"
#include "testing/fault_stride.h"
#include "toolbox/tests/ini_test_support.h"
#include "wizard/LicenseDialog.h"
#include "wizard/PageFactory.h"
#include "wizard/ProgressPage.h"
#include "wizard/UserInfoDialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using wizard_run::ReadText;
using wizard_run::WizardDriver;

// The demo's setup.ini with the feature tree off and one licence for the licence page.
const char kWizardRunSections[] = "[Dialogs]\nFeatureTree=0\n[Files]\nLicenseTextFile1033=Demo Licence;licence.rtf\n"
                                  "[LicenseTypes]\nLicenseType1=EULA\n";

// The files only one side has or that differ, by name.
std::vector<std::string> Differences(const std::map<std::string, std::string>& left,
                                     const std::map<std::string, std::string>& right)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : left)
        if (!right.count(name) || right.at(name) != bytes) names.push_back(name);
    for (const auto& [name, bytes] : right)
        if (!left.count(name)) names.push_back("only in the second: " + name);
    return names;
}

// Where two logs part, with a few lines of each from there.
std::string FirstDifference(const std::vector<std::string>& left, const std::vector<std::string>& right)
{
    size_t at = 0;
    while (at < left.size() && at < right.size() && left[at] == right[at]) ++at;
    std::string text = "first difference at line " + std::to_string(at) + "\n";
    for (size_t i = at; i < at + 6; ++i) {
        text += "  got:      " + (i < left.size() ? left[i] : std::string("<end>")) + "\n";
        text += "  expected: " + (i < right.size() ? right[i] : std::string("<end>")) + "\n";
    }
    return text;
}

class WizardRun : public wizard_run::WizardProgramFixture {
protected:
    void SetUp() override
    {
        WizardProgramFixture::SetUp();
        PlaceDemo(root_);
    }

    // The demo distribution in C:\demo of the machine at `machine`, its setup.ini with the run's sections.
    static void PlaceDemo(const fs::path& machine)
    {
        const fs::path demo = machine / "drive_c" / "demo";
        fs::create_directories(demo);
        fs::copy(KOVO_SETUP_DEMO_DIR, demo, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::ofstream(demo / "setup.ini", std::ios::app) << kWizardRunSections;
        std::ofstream(demo / "licence.rtf", std::ios::binary)
            << "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 You may install the demo on one computer.\\par}";
    }

    // What a run leaves in its machine's C: drive: each file's path and bytes, without the run's own logs.
    static std::map<std::string, std::string> MachineFiles(const fs::path& machine)
    {
        std::map<std::string, std::string> files;
        const fs::path drive = machine / "drive_c";
        for (const auto& entry : fs::recursive_directory_iterator(drive)) {
            const std::string relative = fs::relative(entry.path(), drive).string();
            if (!entry.is_regular_file() || relative.rfind("ProgramData/Quorvant/Installation Logs", 0) == 0 ||
                relative == "setup.log")
                continue;
            files[relative] = ReadText(entry.path());
        }
        return files;
    }

    // The log's lines with the installer's clock times and the program's version number masked too (the
    // test program carries no version).
    static std::vector<std::string> RunLogLines(const fs::path& log)
    {
        static const std::regex clock("\\b\\d\\d:\\d\\d:\\d\\d\\b");
        static const std::regex version("QVKOVOINSTALLERVERSIONNUMERIC=\"\\d*\"");
        std::vector<std::string> lines = SetupLogLines(log);
        for (std::string& line : lines)
            line = std::regex_replace(std::regex_replace(line, clock, "<clock>"), version, "QVKOVOINSTALLERVERSIONNUMERIC=\"<v>\"");
        return lines;
    }

    // Accepts the licence with its radio button, then Next.
    static void AcceptLicenceOn(WizardDriver& driver, int page, const std::string& png)
    {
        driver.Add({"licence radio", [page](WizardDriver& d) { return d.CurrentPage() == page && d.Usable(CLicenseDialog::kAccept); },
                    [](WizardDriver& d) { d.Click(CLicenseDialog::kAccept); }});
        driver.NextOn(page, png);
    }

};

// welcome -> user -> directory -> type -> licence -> progress -> end, each by its controls: the machine is left
// as the silent run leaves it, and the log is the silent run's but for the command line.
TEST_F(WizardRun, FromWelcomeToEndInstallsAsTheSilentRunDoes)
{
    // The silent run, for comparison, in a machine of its own.
    const fs::path silentMachine = root_ / "silent";
    fs::create_directories(silentMachine);
    ::setenv("SETUP_MACHINE_ROOT", silentMachine.c_str(), 1);
    PlaceDemo(silentMachine);
    const SetupProcessEnd silent = RunSetupProcess({"/root", "C:\\demo", "/ini", "setup.ini", "/q", "/acceptlicenses",
                                                    "yes", "/log", "C:\\setup.log"},
                                                   silentMachine, silentMachine / "stderr.txt", silentMachine / "code");
    ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
    ASSERT_EQ(silent.code, 0) << ReadText(silentMachine / "stderr.txt");

    WizardDriver driver(&ProgramFrame, Screens());
    driver.NextOn(1, "wizard_01_welcome.png");
    driver.NextOn(2, "wizard_02_user.png");
    driver.NextOn(5, "wizard_05_directory.png");
    // Enter on the installation-type page is its default button, Next.
    driver.Add({"Enter on page 6", [](WizardDriver& d) { return d.CurrentPage() == 6 && d.Usable(CTopDialog::kNextId); },
                [](WizardDriver& d) {
                    d.Grab("wizard_06_type.png");
                    d.Key(Qt::Key_Return);
                }});
    AcceptLicenceOn(driver, 10, "wizard_10_licence.png");
    driver.NextOn(15, "wizard_15_confirm.png");
    // The end page's Finish is the frame's third button.
    driver.Add({"Finish", [](WizardDriver& d) { return d.CurrentPage() == 18 && d.Usable(CTopDialog::kCancelId); },
                [](WizardDriver& d) {
                    d.Grab("wizard_18_end.png");
                    d.Click(CTopDialog::kCancelId);
                }});
    EXPECT_EQ(RunSetup(L"/log C:\\setup.log", &driver), 0);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(driver.PagesShown(), (std::vector<int>{1, 2, 5, 6, 10, 15, 16, 18}));
    EXPECT_EQ(driver.LayoutFaults(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, std::vector<std::wstring>{});

    EXPECT_EQ(Differences(MachineFiles(root_), MachineFiles(silentMachine)), std::vector<std::string>{});
    std::vector<std::string> expected = RunLogLines(silentMachine / "drive_c" / "setup.log");
    for (std::string& line : expected)
        if (line.rfind("Called with command-line: ", 0) == 0) line = "Called with command-line: /root C:\\demo /ini setup.ini /log C:\\setup.log ";
    // After the load the wizard says which pages it has no class for (until they are built) and the fast-startup
    // page's decision.
    std::vector<std::string> wizardLines;
    const auto missing = [&](int page) {
        if (!FindPageFactory(page))
            wizardLines.push_back("The wizard has no page for state " + std::to_string(page) + "; it goes on with the next one.");
    };
    for (int page : {4, 7, 8, 9}) missing(page);
    wizardLines.push_back("WinFastStartup: Dialog does NOT need to be displayed.");
    missing(15);
    const auto loaded = std::find(expected.begin(), expected.end(), "***Progress Info*** Exiting COrlaInstallerApp::LoadThread. <time>");
    ASSERT_NE(loaded, expected.end());
    expected.insert(loaded + 1, wizardLines.begin(), wizardLines.end());
    const std::vector<std::string> lines = RunLogLines(root_ / "drive_c" / "setup.log");
    EXPECT_EQ(lines, expected) << FirstDifference(lines, expected);
    EXPECT_TRUE(InstallerMutexIsFree());
}

}  // namespace

namespace {

// The lines of the install's command lines, as the parts were started.
std::vector<std::string> PartCommandLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> commands;
    for (const std::string& line : lines)
        if (line.rfind("Installing ", 0) == 0) commands.push_back(line);
    return commands;
}

// Back and Next over the choice pages, the licence accepted on the way, change nothing the install is given: the
// parts start with the silent run's command lines.
TEST_F(WizardRun, BackAndNextOverThePagesChangeNothing)
{
    WizardDriver driver(&ProgramFrame, Screens());
    const auto back = [&](int page) {
        driver.Add({"Back on page " + std::to_string(page),
                    [page](WizardDriver& d) { return d.CurrentPage() == page && d.Usable(CTopDialog::kBackId); },
                    [](WizardDriver& d) { d.Click(CTopDialog::kBackId); }});
    };
    driver.NextOn(1, "wizard_back_01.png");
    driver.NextOn(2, "wizard_back_02.png");
    driver.NextOn(5, "wizard_back_05.png");
    driver.NextOn(6, "wizard_back_06.png");
    driver.Add({"licence radio", [](WizardDriver& d) { return d.CurrentPage() == 10 && d.Usable(CLicenseDialog::kAccept); },
                [](WizardDriver& d) { d.Click(CLicenseDialog::kAccept); }});
    back(10);
    back(6);
    driver.NextOn(5, "wizard_back_05b.png");
    driver.NextOn(6, "wizard_back_06b.png");
    driver.NextOn(10, "wizard_back_10.png");
    driver.NextOn(15, "wizard_back_15.png");
    driver.Add({"Finish", [](WizardDriver& d) { return d.CurrentPage() == 18 && d.Usable(CTopDialog::kCancelId); },
                [](WizardDriver& d) { d.Click(CTopDialog::kCancelId); }});
    EXPECT_EQ(RunSetup(L"/log C:\\setup.log", &driver), 0);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(driver.PagesShown(), (std::vector<int>{1, 2, 5, 6, 10, 6, 5, 6, 10, 15, 16, 18}));
    EXPECT_EQ(boxes_, std::vector<std::wstring>{});
    std::vector<std::string> golden;
    std::ifstream in(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / "demo_silent_install.log");
    for (std::string line; std::getline(in, line);) golden.push_back(line);
    for (std::string& line : golden)
        line = std::regex_replace(line, std::regex("QVKOVOINSTALLERVERSIONNUMERIC=\"\\d*\""), "QVKOVOINSTALLERVERSIONNUMERIC=\"<v>\"");
    EXPECT_EQ(PartCommandLines(RunLogLines(root_ / "drive_c" / "setup.log")), PartCommandLines(golden));
}

// /qb shows the welcome page over the load and the progress page, and no page that asks anything; the end
// executes page (17) would show only for end executables, which the demo has none of.
TEST_F(WizardRun, BasicRunShowsOnlyTheWelcomeAndProgressPages)
{
    WizardDriver driver(&ProgramFrame, Screens());
    EXPECT_EQ(RunSetup(L"/qb /acceptlicenses yes /log C:\\setup.log", &driver), 0);
    EXPECT_EQ(driver.PagesShown(), (std::vector<int>{1, 16}));
    EXPECT_EQ(driver.LayoutFaults(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, std::vector<std::wstring>{});
    EXPECT_TRUE(fs::exists(root_ / "drive_c" / "Program Files (x86)" / "Kovo Demo" / "viewer.txt"));
}

// With an end executable of kind 1 (the package's QVCustomExecute row run after the install), /qb shows the
// end-executes page after the progress page; it runs the executable and moves on by itself: 1, 16, 17 and no other.
TEST_F(WizardRun, BasicRunWithAnEndExecutableShowsTheEndExecutesPageToo)
{
    const fs::path demo = root_ / "drive_c" / "demo";
    kovo_testing::ImportTables(
        demo / "merged.msi",
        {kovo_testing::TabTable("QVCustomExecute",
                                "Name\tCmdLineFormatted\tCondition\tSpecialIdentifier\tAttributes\tQVExecutable\tCustomExecuteType",
                                "s72\tS255\tS255\tS72\tI4\ts72\tI2", "Name",
                                {"Demo Tour\tC:\\tools\\tour.exe first visit\t\t\t8\ttour\t2"})});
    const fs::path tour = root_ / "drive_c" / "tools" / "tour.exe";
    fs::create_directories(tour.parent_path());
    std::ofstream(tour) << "#!/bin/sh\necho \"$*\" >> \"$SETUP_MACHINE_ROOT/drive_c/tour.txt\"\n";
    ::chmod(tour.c_str(), 0755);

    WizardDriver driver(&ProgramFrame, Screens());
    EXPECT_EQ(RunSetup(L"/qb /acceptlicenses yes /log C:\\setup.log", &driver), 0);
    EXPECT_EQ(driver.PagesShown(), (std::vector<int>{1, 16, 17}));
    EXPECT_EQ(driver.LayoutFaults(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, std::vector<std::wstring>{});
    EXPECT_EQ(ReadText(root_ / "drive_c" / "tour.txt"), "first visit\n");
    EXPECT_TRUE(fs::exists(root_ / "drive_c" / "Program Files (x86)" / "Kovo Demo" / "viewer.txt"));
}

// Generating a spec file: the initialisation creates the output file, folders and all, with its byte-order mark
// and skeleton, before the first page after the load; a Cancel confirmed with Yes then ends the run with 1602.
TEST_F(WizardRun, GenerationCreatesTheOutputSpecFileDuringTheInitialisation)
{
    std::wstring skeleton;
    KovoToolbox::IniFile::WriteHeaderComment(skeleton);
    std::string expected = "\xFF\xFE";
    for (wchar_t c : skeleton)
        expected += {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF)};
    std::string written;
    WizardDriver driver(&ProgramFrame, Screens());
    driver.Add({"Cancel on the loaded welcome page", [](WizardDriver& d) { return d.CurrentPage() == 1 && d.Usable(CTopDialog::kNextId); },
                [&](WizardDriver& d) {
                    written = ReadText(root_ / "drive_c" / "gen" / "deep" / "answers.ini");
                    d.Click(CTopDialog::kCancelId);
                }});
    answers_ = {IDYES};
    EXPECT_EQ(RunSetup(L"/generatespecfile C:\\gen\\deep\\answers.ini", &driver), 1602);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(written, expected);
    EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Are you sure you want to cancel?"});
}

// During a 4,000-file install the window thread is never held: a message posted to the progress page is served
// while the install thread is inside a part, and a Cancel click then asks string 124; its Yes reaches the
// installer, which rolls the part back, and the run ends with 1602 with nothing of the suite left installed.
TEST_F(WizardRun, ALargeInstallNeverFreezesTheWindowAndItsCancelRollsBack)
{
    const fs::path dist = root_ / "drive_c" / "suite";
    ASSERT_TRUE(bench::BuildSuiteDistribution(dist, root_ / "work", "wizard run"));
    static const wchar_t kServed[] = L"served while the install runs";
    CProgressDialog* progress = nullptr;
    bool midPart = false;
    WizardDriver driver(&ProgramFrame, Screens());
    driver.Add({"post to the progress page mid-part",
                [&](WizardDriver& d) {
                    progress = d.CurrentPage() == 16 ? dynamic_cast<CProgressDialog*>(d.Frame()->GetCurrentPage()) : nullptr;
                    return progress && progress->Model().OverallPosition() > 0 && !progress->Finished();
                },
                [&](WizardDriver&) {
                    PostMessageW(progress->GetSafeHwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kServed));
                }});
    driver.Add({"Cancel once the message was served",
                [&](WizardDriver& d) { return d.CurrentPage() == 16 && progress->Text() == kServed; },
                [&](WizardDriver& d) {
                    midPart = !progress->Finished();
                    d.Grab("wizard_16_progress.png");
                    d.Click(CTopDialog::kCancelId);
                }});
    answers_ = {IDYES};
    EXPECT_EQ(RunSetup(L"/qb /acceptlicenses yes /log C:\\setup.log", &driver, L"C:\\suite"), 1602);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_TRUE(midPart);
    EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Are you sure you want to cancel?"});
    EXPECT_FALSE(fs::exists(root_ / "drive_c" / "Program Files (x86)" / "Bench")) << "the cancelled part is rolled back";
}

}  // namespace
