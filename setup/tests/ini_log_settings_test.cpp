// What the command line leaves open comes from setup.ini: the logs of [Debug] and the properties of
// [MergedProperties], which the notification check and the .NET pre-install ask through GetPropertyValue.
#include "config/ConfigInfo.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "setup/SetupApp.h"
#include "setup/tests/setup_test_support.h"
#include "testing/pe_fixture.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// A distribution at C:\dist whose setup.ini is its base sections and what a test adds.
class IniLogSettings : public ini_test::MachineFixture {
protected:
    // The base fixture runs first because the later steps build on its root_. What lands in dist_
    // matches the names in WriteIni's text: custom.dll, post.exe and merged.msi. The a.msi of [A]
    // is named there but not created.
    void SetUp() override
    {
        MachineFixture::SetUp();
        win32::EnsureMachineLayout();
        dist_ = root_ / "drive_c" / "dist";
        std::filesystem::create_directories(dist_);
        // The DLL is built in root_ and copied into the distribution, where CustomRes1033 names
        // it. Its string 1000 is the one that Title=1000 refers to.
        std::filesystem::copy_file(
            kovo_testing::BuildPeDll(root_, "custom.dll", "STRINGTABLE\nBEGIN\n 1000 \"Demo Suite\"\nEND\n"),
            dist_ / "custom.dll");
        ini_test::WriteBytes(dist_ / "post.exe", "");
        ini_test::WriteBytes(dist_ / "merged.msi", "x");
    }
    void TearDown() override
    {
        // The command line belongs to the process, so it is put back to the bare program name
        // before a later test can inherit it.
        win32::SetProcessCommandLine(L"setup.exe");
        MachineFixture::TearDown();
    }
    // The text in added lands directly behind the [A] section, so it has to begin with a section
    // header of its own; a bare key would become a key of [A].
    void WriteIni(const std::string& added)
    {
        ini_test::WriteBytes(dist_ / "setup.ini",
                             "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n[Distribution]\nTitle=1000\n"
                             "GUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n[Utilities]\n"
                             "UpgradeManagerPostProcessor=post.exe\n[Installation Types]\nTypical\n[Typical]\nLevel=3\n"
                             "[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\nPath=a.msi\n" + added);
    }

    std::filesystem::path dist_;
};

TEST_F(IniLogSettings, CommandLineFirstThenTheDebugAndMergedPropertiesSections)
{
    const std::string base;
    // The value of Logging holds the modes, a space and the path. The first case expects it split
    // into l*v+ and C:\x.log.
    const std::string debug = "[Debug]\nLogging=l*v+ C:\\x.log\nCostLog=1\n";
    const std::string merged = "[MergedProperties]\nQVKOVOSUITELINKEDDIST=1\n";
    // The second case shows that /l*v replaces both path and modes of [Debug], while CostLog=1
    // still counts. In the third, a /prop with nothing behind the equals sign still beats the 1 of
    // [MergedProperties], so the result is false. The last two spell the property in lower case,
    // once per source, and expect it not to match.
    const struct {
        const wchar_t* arguments;
        std::string ini;
        bool costLog;
        const wchar_t* logFile;
        const wchar_t* modes;
        bool suiteLinked;
    } cases[] = {
        {L"", base + debug + merged, true, L"C:\\x.log", L"l*v+", true},
        {L"/l*v C:\\cmd.log", base + debug + merged, true, L"C:\\cmd.log", L"l*v", true},
        {L"/costlog /prop QVKOVOSUITELINKEDDIST=", base + merged, true, L"", L"", false},
        {L"/prop qvkovosuitelinkeddist=1", base, false, L"", L"", false},
        {L"", base + "[MergedProperties]\nqvkovosuitelinkeddist=1\n", false, L"", L"", false},
    };
    for (const auto& c : cases) {
        // The arguments are narrowed character by character, which is enough because they are
        // plain ASCII.
        SCOPED_TRACE(c.ini + " with " + std::string(c.arguments, c.arguments + std::wcslen(c.arguments)));
        WriteIni(c.ini);
        win32::SetProcessCommandLine(std::wstring(L"setup.exe ") + c.arguments);
        // A new app for each case keeps the settings of one case out of the next.
        CSetupApp app;
        // Parsing comes before the configuration phases, so that setup.ini fills in just what the
        // options left open.
        app.ParseCommandLine(app.GetCmdLine());
        RunStartupConfigurationPhases(*app.GetConfig());
        EXPECT_EQ(app.IsCostLogEnabled(), c.costLog);
        EXPECT_EQ(app.GetLogFilePath(), c.logFile);
        EXPECT_EQ(app.GetMsiLogModes(), c.modes);
        EXPECT_EQ(app.GetCmdLine().IsSuiteLinkedDistribution(), c.suiteLinked);
    }
}

TEST_F(IniLogSettings, LoggingOfTheDebugSectionOpensTheLog)
{
    WriteIni("[Debug]\nLogging=l*v C:\\x.log\n");
    win32::SetProcessCommandLine(L"setup.exe");
    {
        // The inner block destroys the app before the file is looked for on the host.
        CSetupApp app;
        app.ParseCommandLine(app.GetCmdLine());
        RunStartupConfigurationPhases(*app.GetConfig());
        app.OpenLog();
        // 0x1FDF is bits 0 to 12 without bit 5 (0x1FFF minus 0x20). The attributes stay 0 because
        // these modes have no +, unlike the l*v+ of the test above.
        EXPECT_EQ(app.GetMsiLogModeFlags(), 0x1FDFu);
        EXPECT_EQ(app.GetMsiLogAttributes(), 0u);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(win32::ToHostPath(L"C:\\x.log")));
}

}  // namespace
