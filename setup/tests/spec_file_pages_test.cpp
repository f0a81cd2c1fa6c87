// The answer file's page settings reach the configuration's page records: the welcome page's auto-advance and
// launch warnings, the installation type chosen and hidden, and an installation type the page does not have.
#include "config/ConfigInfo.h"
#include "config/PageSettings.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "setup/ConfigSpecFilePages.h"
#include "setup/SetupApp.h"
#include "setup/tests/setup_test_support.h"
#include "setup/SpecFileProcessor.h"
#include "testing/pe_fixture.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Each test gets its own small distribution in C:\dist: setup.ini, a resource DLL and an empty
// post.exe.
class SpecFilePagesTest : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        win32::EnsureMachineLayout();
        const std::filesystem::path dist = root_ / "drive_c" / "dist";
        std::filesystem::create_directories(dist);
        // The string table's id 1000 is the Title in setup.ini, and CustomRes1033 names this DLL
        // for the one language listed, so the DLL and those keys have to change together.
        std::filesystem::copy_file(
            kovo_testing::BuildPeDll(root_, "custom.dll", "STRINGTABLE\nBEGIN\n 1000 \"Demo Suite\"\nEND\n"), dist / "custom.dll");
        // The order under [Installation Types] matters: Typical is entry 0 and Custom entry 1, and
        // the test compares the selected type with that index.
        ini_test::WriteBytes(dist / "setup.ini",
                             "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n[Distribution]\nTitle=1000\n"
                             "GUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n[Utilities]\n"
                             "UpgradeManagerPostProcessor=post.exe\n[Installation Types]\nTypical\nCustom\n"
                             "[Typical]\nLevel=3\n[Custom]\nLevel=100\n");
        ini_test::WriteBytes(dist / "post.exe", "");
        // The command line belongs to the whole process, so it is set before the test constructs
        // its CSetupApp.
        win32::SetProcessCommandLine(L"setup.exe");
    }
};

TEST_F(SpecFilePagesTest, SettingsReachThePageRecords)
{
    CSetupApp app;
    CConfigInfo& config = *app.GetConfig();
    // The phases run without the load that follows them at a real start-up; the page records can
    // already be fetched and changed at this point.
    RunStartupConfigurationPhases(config);
    ini_test::WriteBytes(host("answers.ini"), "[Settings]\nWelcomeAutoAdvance=1\nDisableLaunchWarnings=0\n"
                                              "[InstallationType]\nDefaultRadioButton=Custom\nHideDialog=1\n");
    ConfigSpecFilePages pages(config);
    CSpecFileProcessor spec;
    spec.LoadSpecFileInfo(win("answers.ini"), pages);
    EXPECT_TRUE(spec.GetProblems().empty());
    // GetDialogInfo hands back a base pointer into the configuration, and the cast checks that the
    // page number leads to the expected kind of record.
    CConfigInfo::DialogInfo* record = nullptr;
    ASSERT_TRUE(config.GetDialogInfo(1, record));
    auto* welcome = dynamic_cast<CConfigInfo::WelcomeDialogInfo*>(record);
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->autoAdvance);
    EXPECT_FALSE(welcome->launchWarningsDisabled);
    ASSERT_TRUE(config.GetDialogInfo(6, record));
    auto* types = dynamic_cast<CConfigInfo::InstallTypeDialogInfo*>(record);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->GetSelectedType(), 1);
    EXPECT_TRUE(types->hidden);

    // A type the page does not offer is a bad key, and the choice stays.
    ini_test::WriteBytes(host("answers.ini"), "[InstallationType]\nDefaultRadioButton=Huge\n");
    // A fresh processor keeps its own problem list, while the pages still lead to the same
    // records. The pointer in types therefore stays usable and shows the choice of the first file,
    // index 1.
    CSpecFileProcessor wrong;
    wrong.LoadSpecFileInfo(win("answers.ini"), pages);
    std::wostringstream printed;
    IniFileErrors::Print(printed, wrong.GetProblems());
    EXPECT_EQ(printed.str(), L"1. Bad Key: [InstallationType] DefaultRadioButton\r\n");
    EXPECT_EQ(types->GetSelectedType(), 1);
}

}  // namespace
