// The whole wizard over the feature-tree page: setup in this process, in full UI on the offscreen platform, on
// the demo distribution with a third feature (Samples, which may run from source) and the feature tree on. The
// user makes one feature absent, one run from source and moves the third one's directory through the tree's own
// menus and its directory box; the machine, the setup log and the summary log are compared whole. A generating
// run on the same choices writes a spec file that a silent run then installs to the same machine.
#include "app/OrlaInstallerApp.h"
#include "platform/ui/message_pump.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win_app.h"
#include "setup/SetupApp.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_test_support.h"
#include "setup/tests/wizard_driver.h"
#include "setup/tests/wizard_program_fixture.h"
#include "testing/msi_fixture.h"
#include "toolbox/tests/ini_test_support.h"
#include "wizard/InstallationTypeDialog.h"
#include "wizard/LicenseDialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using wizard_run::ReadText;
using wizard_run::WizardDriver;

// The demo's sources: the packages are built again with the third feature.
fs::path TreeDemoSources() { return fs::path(KOVO_SETUP_TEST_GOLDEN_DIR).parent_path().parent_path() / "demo"; }

void TreeRunReplace(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Samples: a feature of the tools part whose one file lives in INSTALLDIR\Samples and may run from source
// (component attribute 2, the file outside the cabinet: wixl writes neither itself).
const char kSampleText[] = "A sample to open in the viewer.\r\n";
const char kSamplesDirectory[] =
    "          <Directory Id=\"SAMPLESDIR\" Name=\"Samples\">\n"
    "            <Component Id=\"C_Samples\" Guid=\"{C0DE0000-0000-4000-8000-0000000000C3}\">\n"
    "              <File Id=\"Samples\" Name=\"samples.txt\" Source=\"files/samples.txt\"/>\n"
    "            </Component>\n"
    "          </Directory>\n";
const char kSamplesFeature[] =
    "    <Feature Id=\"Samples\" Title=\"Samples\" Description=\"Sample files to open in the viewer.\" Level=\"1\">\n"
    "      <ComponentRef Id=\"C_Samples\"/>\n    </Feature>\n";

// The distribution's setup.ini sections for this run: a custom installation type, which leads to the feature
// tree, and one licence.
const char kTreeRunSections[] = "[Dialogs]\nFeatureTree=1\n[Files]\nLicenseTextFile1033=Demo Licence;licence.rtf\n"
                                "[LicenseTypes]\nLicenseType1=EULA\n[Custom]\nLabel=1005\nText=1006\nLevel=3\nCustom=1\n";
// The custom type's texts in the distribution's resource DLL.
const char kCustomTypeStrings[] = "STRINGTABLE\nBEGIN\n  1005 \"Custom\"\n"
                                  "  1006 \"Choose the features to install and where they go.\"\nEND\n";

// What every run on these choices leaves on the C: drive, without the run's own logs: Viewer absent, Samples
// from the source (nothing copied), Tools in the directory the user typed.
const std::vector<std::string> kMachineLeft = {
    "Kovo Tools/",
    "Kovo Tools/tools.txt",
    "Program Files (x86)/",
    "Program Files/",
    "Program Files/Common Files/",
    "ProgramData/",
    "ProgramData/Microsoft/",
    "ProgramData/Microsoft/Windows/",
    "ProgramData/Microsoft/Windows/Start Menu/",
    "ProgramData/Microsoft/Windows/Start Menu/Programs/",
    "ProgramData/Microsoft/Windows/Start Menu/Programs/Administrative Tools/",
    "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup/",
    "ProgramData/Microsoft/Windows/Templates/",
    "ProgramData/Quorvant/",
    "Users/",
    "Users/Public/",
    "Users/Public/Desktop/",
    "Users/Public/Documents/",
    "Users/User/",
    "Users/User/AppData/",
    "Users/User/AppData/Local/",
    "Users/User/AppData/Local/Temp/",
    "Users/User/AppData/Roaming/",
    "Users/User/AppData/Roaming/Microsoft/",
    "Users/User/AppData/Roaming/Microsoft/Windows/",
    "Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/",
    "Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/",
    "Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Administrative Tools/",
    "Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/",
    "Users/User/AppData/Roaming/Microsoft/Windows/Templates/",
    "Users/User/Desktop/",
    "Users/User/Documents/",
    "Users/User/Favorites/",
    "Windows/",
    "Windows/Fonts/",
    "Windows/Installer/",
    "Windows/Installer/49aec8d0.msi",
    "Windows/SysWOW64/",
    "Windows/System32/",
    "Windows/Temp/",
};

class WizardTreeRun : public wizard_run::WizardProgramFixture {
protected:
    void SetUp() override
    {
        WizardProgramFixture::SetUp();
        fs::remove_all(host());
        fs::create_directories(root_ / "drive_c" / "logs");
    }

    // The demo in C:\demo of the machine with the Samples feature in its tools part and merged package.
    void PlaceTreeDemo(const fs::path& machine)
    {
        const fs::path demo = machine / "drive_c" / "demo";
        const fs::path work = machine / "demo-build";
        fs::create_directories(demo);
        fs::create_directories(work / "files");
        fs::copy(KOVO_SETUP_DEMO_DIR, demo, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::string ini = ReadText(demo / "setup.ini");
        TreeRunReplace(ini, "[Installation Types]\nTypical\n", "[Installation Types]\nTypical\nCustom\n");
        std::ofstream(demo / "setup.ini", std::ios::binary) << ini << kTreeRunSections;
        std::ofstream(demo / "licence.rtf", std::ios::binary)
            << "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 You may install the demo on one computer.\\par}";
        const fs::path sources = TreeDemoSources();
        fs::copy(sources / "files", work / "files", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::ofstream(work / "files" / "samples.txt", std::ios::binary) << kSampleText;
        // The uncompressed file a source run uses where it is, beside the packages.
        fs::create_directories(demo / "Kovo Demo" / "Samples");
        std::ofstream(demo / "Kovo Demo" / "Samples" / "samples.txt", std::ios::binary) << kSampleText;
        std::string features = ReadText(sources / "QVFeatureProduct.idt");
        features += "Samples\t{C0DE0000-0000-4000-8000-0000000000A2}\n";
        std::ofstream(work / "QVFeatureProduct.idt", std::ios::binary) << features;
        for (const char* table : {"QVSummaryProduct", "QVMediaProduct", "QVUpgradeProduct", "QVDirectoryRestriction"})
            fs::copy_file(sources / (std::string(table) + ".idt"), work / (std::string(table) + ".idt"));

        struct Package {
            const char* name;
            const char* title;
            const char* code;
            bool merged;
        };
        for (const Package& p : {Package{"partb", "Kovo Demo Tools", "{C0DE0000-0000-4000-8000-0000000000F2}", false},
                                 Package{"merged", "Kovo Demo Suite", "{C0DE0000-0000-4000-8000-0000000000F0}", true}}) {
            std::string source = ReadText(sources / (std::string(p.name) + ".wxs"));
            TreeRunReplace(source, "          </Directory>\n        </Directory>",
                           "          </Directory>\n" + std::string(kSamplesDirectory) + "        </Directory>");
            TreeRunReplace(source, "  </Product>", std::string(kSamplesFeature) + "  </Product>");
            if (HasFatalFailure()) return;
            std::ofstream(work / (std::string(p.name) + ".wxs"), std::ios::binary) << source;
            const std::string msi = kovo_testing::ShellQuote((demo / (std::string(p.name) + ".msi")).string());
            std::string command = "cd " + kovo_testing::ShellQuote(work.string()) + " && wixl -o " + msi + " " + p.name +
                                  ".wxs && msibuild " + msi + " -s '" + p.title + "' Kovo 'Intel;1033' '" + p.code +
                                  "' && msibuild " + msi +
                                  " -q \"UPDATE Component SET Attributes = 2 WHERE Component = 'C_Samples'\" && msibuild " +
                                  msi + " -q \"UPDATE File SET Attributes = 8704 WHERE File = 'Samples'\"";
            if (p.merged)
                for (const char* table : {"QVSummaryProduct", "QVMediaProduct", "QVUpgradeProduct",
                                          "QVDirectoryRestriction", "QVFeatureProduct"})
                    command += std::string(" && msibuild ") + msi + " -i " + table + ".idt";
            int status = -1;
            const std::string output = kovo_testing::RunTool(command + " 2>&1", &status);
            ASSERT_EQ(status, 0) << output;
        }
        std::ofstream(work / "custom.rc", std::ios::binary) << ReadText(sources / "custom.rc") << kCustomTypeStrings;
        int status = -1;
        const std::string output = kovo_testing::RunTool(
            "cd " + kovo_testing::ShellQuote(work.string()) +
                " && i686-w64-mingw32-windres --preprocessor=cat -c 65001 custom.rc -O coff -o custom.o && "
                "i686-w64-mingw32-ld --dll -e 0 -o " + kovo_testing::ShellQuote((demo / "custom.dll").string()) +
                " custom.o 2>&1",
            &status);
        ASSERT_EQ(status, 0) << output;
        fs::remove_all(work);
    }

    // The C: drive's folders (with a trailing /) and files, without the distribution and the runs' logs.
    static std::vector<std::string> MachineLeft(const fs::path& machine)
    {
        std::vector<std::string> names;
        const fs::path drive = machine / "drive_c";
        for (const auto& entry : fs::recursive_directory_iterator(drive)) {
            const std::string relative = fs::relative(entry.path(), drive).generic_string();
            if (relative.rfind("demo", 0) == 0 || relative.rfind("ProgramData/Quorvant/Installation Logs", 0) == 0 ||
                relative.rfind("logs", 0) == 0)
                continue;
            names.push_back(relative + (entry.is_directory() ? "/" : ""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The custom installation type with a click on its radio button, then Next.
    static void ChooseCustomType(WizardDriver& driver, const std::string& prefix)
    {
        driver.Add({"Custom type", [](WizardDriver& d) { return d.CurrentPage() == 6 && d.Usable(CTopDialog::kNextId); },
                    [](WizardDriver& d) {
                        auto* page = dynamic_cast<CInstallationTypeDialog*>(d.Frame()->GetCurrentPage());
                        ASSERT_TRUE(page && page->Rows().size() == 2);
                        QWidget* radio = page->Rows()[1]->radio->Widget();
                        QTest::mouseClick(radio, Qt::LeftButton, {}, WizardDriver::ClickPoint(radio));
                    }});
        driver.NextOn(6, prefix + "06_type.png");
    }

    // The pages up to the tree with the custom type, then the tree's choices: Viewer absent with Space, the
    // arrows and Enter on its menu; Tools' directory typed into the box and kept when the selection leaves it by
    // a click on Samples; Samples from the source with Alt+Down on its item. `generating` picks the generating
    // menu's commands (NoChange for Samples: no answer sends a feature to the source).
    void WalkToTheTreeAndChoose(WizardDriver& driver, bool generating, const std::string& prefix)
    {
        driver.NextOn(1, prefix + "01_welcome.png");
        driver.NextOn(2, prefix + "02_user.png");
        driver.NextOn(5, prefix + "05_directory.png");
        ChooseCustomType(driver, prefix);
        const UINT absent = generating ? 33049 : 32783;
        const UINT source = generating ? 33050 : 32775;
        driver.Add({"Viewer absent", [](WizardDriver& d) { return d.CurrentPage() == 7 && d.Usable(CTopDialog::kNextId); },
                    [=](WizardDriver& d) {
                        d.Grab(prefix + "07_tree.png");
                        d.ClickTreeItem(L"Viewer");
                        const std::vector<UINT> offered =
                            d.PickFromItemMenu(Qt::Key_Space, {}, absent, prefix + "07_viewer_menu.png");
                        EXPECT_NE(std::find(offered.begin(), offered.end(), absent), offered.end());
                    }});
        driver.Add({"Tools directory", [](WizardDriver& d) { return d.CurrentPage() == 7; },
                    [=](WizardDriver& d) {
                        d.TreeKey(Qt::Key_Down);
                        d.Type(COrlaInstallerDlg::kDirectoryBoxId, "C:\\Kovo Tools\\");
                        d.Grab(prefix + "07_tools_directory.png");
                        d.ClickTreeItem(L"Samples");
                    }});
        driver.Add({"Samples from source", [](WizardDriver& d) { return d.CurrentPage() == 7; },
                    [=](WizardDriver& d) {
                        const std::vector<UINT> offered =
                            d.PickFromItemMenu(Qt::Key_Down, Qt::AltModifier, source, prefix + "07_samples_menu.png");
                        EXPECT_NE(std::find(offered.begin(), offered.end(), source), offered.end());
                        d.Grab(prefix + "07_chosen.png");
                    }});
        driver.NextOn(7, prefix + "07_next.png");
    }

    // The run's log as text, with the installer's clock times and the program's version masked.
    static std::string LogText(const fs::path& log)
    {
        static const std::regex clock("\\b\\d\\d:\\d\\d:\\d\\d\\b");
        static const std::regex version("QVKOVOINSTALLERVERSIONNUMERIC=\"\\d*\"");
        std::string text;
        for (const std::string& line : SetupLogLines(log))
            text += std::regex_replace(std::regex_replace(line, clock, "<clock>"), version,
                                       "QVKOVOINSTALLERVERSIONNUMERIC=\"<v>\"") + "\n";
        return text;
    }
    // A summary log's text with the run's time stamps and the details file's time-made name masked.
    static std::string SummaryText(const fs::path& file)
    {
        static const std::regex time("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
        static const std::regex name("<fileName>\\d+ - ");
        return std::regex_replace(std::regex_replace(SetupUtf16Text(file), time, "<time>"), name, "<fileName><n> - ");
    }
    // Compares the text with the golden file whole; a different text is written beside the screens.
    static void ExpectGolden(const std::string& actual, const std::string& golden)
    {
        const std::string expected = ReadText(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / golden);
        if (actual != expected) std::ofstream(Screens() / golden, std::ios::binary) << actual;
        EXPECT_EQ(actual, expected) << golden << " differs; the run's text is in " << (Screens() / golden).string();
    }
};

// welcome -> user -> directory -> type (custom) -> feature tree -> licence -> confirm -> progress -> end: the
// machine holds exactly what the tree's choices install, and the logs say so.
TEST_F(WizardTreeRun, TheTreesChoicesReachTheMachineAndTheLogs)
{
    PlaceTreeDemo(root_);
    ASSERT_FALSE(HasFatalFailure());
    WizardDriver driver(&ProgramFrame, Screens());
    WalkToTheTreeAndChoose(driver, false, "tree_run_");
    driver.Add({"licence", [](WizardDriver& d) { return d.CurrentPage() == 10 && d.Usable(CLicenseDialog::kAccept); },
                [](WizardDriver& d) { d.Click(CLicenseDialog::kAccept); }});
    driver.NextOn(10, "tree_run_10_licence.png");
    driver.NextOn(15, "tree_run_15_confirm.png");
    driver.GrabOnShow(16, "tree_run_16_progress.png");
    driver.Add({"Finish", [](WizardDriver& d) { return d.CurrentPage() == 18 && d.Usable(CTopDialog::kCancelId); },
                [](WizardDriver& d) {
                    d.Grab("tree_run_18_end.png");
                    d.Click(CTopDialog::kCancelId);
                }});
    EXPECT_EQ(RunSetup(L"/log C:\\logs\\setup.log", &driver), 0);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(driver.PagesShown(), (std::vector<int>{1, 2, 5, 6, 7, 10, 15, 16, 18}));
    EXPECT_EQ(driver.LayoutFaults(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, std::vector<std::wstring>{});
    EXPECT_EQ(MachineLeft(root_), kMachineLeft);
    ExpectGolden(LogText(root_ / "drive_c" / "logs" / "setup.log"), "tree_run_setup.log");
    const fs::path logs = root_ / "drive_c" / "ProgramData" / "Quorvant" / "Installation Logs";
    ExpectGolden(SummaryText(logs / "InstallationSummaryLog.xml"), "tree_run_summary.xml");
    std::vector<fs::path> details;
    for (const auto& entry : fs::directory_iterator(logs / "Details")) details.push_back(entry.path());
    ASSERT_EQ(details.size(), 1u);
    ExpectGolden(SummaryText(details[0]), "tree_run_details.xml");
}

// The same choices in a generating run: the spec file holds them (Samples, which no answer sends to the source,
// as not to change), and a silent run with it leaves the machine the wizard's run leaves.
TEST_F(WizardTreeRun, AGeneratedSpecFileInstallsTheSameMachineSilently)
{
    PlaceTreeDemo(root_);
    ASSERT_FALSE(HasFatalFailure());
    WizardDriver driver(&ProgramFrame, Screens());
    WalkToTheTreeAndChoose(driver, true, "tree_gen_");
    EXPECT_EQ(RunSetup(L"/generatespecfile C:\\logs\\answers.ini /log C:\\logs\\generate.log", &driver), 0);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(driver.PagesShown(), (std::vector<int>{1, 2, 5, 6, 7}));
    EXPECT_EQ(driver.LayoutFaults(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Installation customization is complete."});
    boxes_.clear();
    ExpectGolden(SetupUtf16Text(root_ / "drive_c" / "logs" / "answers.ini"), "tree_run_answers.ini");

    EXPECT_EQ(RunSetup(L"C:\\logs\\answers.ini /q /acceptlicenses yes /log C:\\logs\\quiet.log", nullptr), 0);
    EXPECT_EQ(boxes_, std::vector<std::wstring>{});
    EXPECT_EQ(MachineLeft(root_), kMachineLeft);
}

// The demo installed silently under a root of the user's choice, then opened in the wizard again: the tree's
// directory box shows each installed feature's folder where the install put it.
TEST_F(WizardTreeRun, TheTreeShowsTheFolderAFeatureWasInstalledIn)
{
    PlaceTreeDemo(root_);
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(root_ / "drive_c" / "logs" / "root.ini", std::ios::binary)
        << "[Directories]\r\n<RootDirectory>=C:\\Custom Root\r\n";
    ASSERT_EQ(RunSetup(L"C:\\logs\\root.ini /q /acceptlicenses yes /log C:\\logs\\quiet.log", nullptr), 0);
    ASSERT_TRUE(fs::exists(root_ / "drive_c" / "Custom Root" / "Tools" / "tools.txt"));
    boxes_.clear();

    WizardDriver driver(&ProgramFrame, Screens());
    std::wstring shown;
    driver.NextOn(1, "tree_installed_01_welcome.png");
    driver.NextOn(2, "tree_installed_02_user.png");
    driver.NextOn(5, "tree_installed_05_directory.png");
    ChooseCustomType(driver, "tree_installed_");
    driver.Add({"Tools' folder", [](WizardDriver& d) { return d.CurrentPage() == 7 && d.Usable(CTopDialog::kNextId); },
                [&](WizardDriver& d) {
                    d.ClickTreeItem(L"Tools");
                    shown = d.TreePage()->GetDlgItem(COrlaInstallerDlg::kDirectoryBoxId)->GetWindowText();
                    d.Grab("tree_installed_07_tools.png");
                    d.Click(CTopDialog::kCancelId);
                }});
    answers_ = {IDYES};
    RunSetup(L"/log C:\\logs\\setup.log", &driver);
    EXPECT_TRUE(driver.Finished()) << "stuck at " << driver.Stuck();
    EXPECT_EQ(driver.PagesShown(), (std::vector<int>{1, 2, 5, 6, 7}));
    EXPECT_EQ(shown, L"C:\\Custom Root\\Tools\\");
    EXPECT_EQ(driver.LayoutFaults(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(root_ / "drive_c" / "Custom Root" / "Tools" / "tools.txt"));
}

}  // namespace
