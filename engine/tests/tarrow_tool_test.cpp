// The Tarrow tool around a part: its command lines before Windows 7 (with the product's earlier state deciding
// /qnm or /q), the skip on Windows 7, and a tool that cannot start, each with its log lines.
#include "distribution_test_fixture.h"
#include "engine/Part.h"
#include "platform/win32/machine_settings.h"
#include "toolbox/WindowsVersion.h"

#include <fstream>
#include <sstream>

namespace {

using namespace distribution_tests;

class TarrowTool : public DistributionLoad {
protected:
    void TearDown() override
    {
        // The base goes first, so that a version looked up during its teardown is forgotten as
        // well.
        DistributionLoad::TearDown();
        KovoToolbox::ForgetWindowsVersion();
    }

    void Prepare(DWORD major, DWORD minor)
    {
        win32::MachineSettings settings = win32::MachineSettings::Current();
        settings.majorVersion = major;
        settings.minorVersion = minor;
        settings.Save();
        // Must follow Save: a version remembered from before would otherwise still decide whether
        // the tool runs.
        KovoToolbox::ForgetWindowsVersion();
        StartApp(L"/log C:\\setup.log");
        Configure();
        Load();
        // The tool writes each call's arguments to a file beside it.
        std::ofstream(Host(L"C:\\dist\\tools\\post.exe")) << "#!/bin/sh\necho \"$@\" >> \"$0.calls\"\n";
        // The script needs the execute bit to be started. The temporary stream above has already
        // closed the file by now.
        std::filesystem::permissions(Host(L"C:\\dist\\tools\\post.exe"), std::filesystem::perms(0755));
        app_->OpenLog();
        win32::SetClock(FixedClock());
    }

    static std::string Calls()
    {
        // If the tool never ran there is no such file; the read then yields nothing and the result
        // is an empty string.
        std::ifstream in(Host(L"C:\\dist\\tools\\post.exe.calls"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    CPart newProduct_, installedProduct_;
};

TEST_F(TarrowTool, BeforeWindowsSevenUndoThenQnmForANewProductAndQForAnInstalledOne)
{
    Prepare(5, 1);
    // State -1 leads to /qnm and state 5 to /q, while the call before the part gives /undo. The
    // recorded calls also prove the order.
    newProduct_.installedState = -1;
    installedProduct_.installedState = 5;
    distribution_->RunTarrowTool(true, newProduct_);
    distribution_->RunTarrowTool(false, newProduct_);
    distribution_->RunTarrowTool(false, installedProduct_);
    EXPECT_EQ("/undo\n/qnm\n/q\n", Calls());
    EXPECT_EQ(LogText(),
              "KovoInstaller: --- Starting Tarrow pre-part: Thu Mar 05 09:03:07 2026 ---\r\n"
              "KovoInstaller: Command: \"C:\\dist\\tools\\post.exe\" /undo\r\n"
              "KovoInstaller: --- Finished Tarrow pre-part: Thu Mar 05 09:03:07 2026 ---\r\n"
              "KovoInstaller: --- Starting Tarrow post-part: Thu Mar 05 09:03:07 2026 ---\r\n"
              "KovoInstaller: Command: \"C:\\dist\\tools\\post.exe\" /qnm\r\n"
              "KovoInstaller: --- Finished Tarrow post-part: Thu Mar 05 09:03:07 2026 ---\r\n"
              "KovoInstaller: --- Starting Tarrow post-part: Thu Mar 05 09:03:07 2026 ---\r\n"
              "KovoInstaller: Command: \"C:\\dist\\tools\\post.exe\" /q\r\n"
              "KovoInstaller: --- Finished Tarrow post-part: Thu Mar 05 09:03:07 2026 ---\r\n");
}

TEST_F(TarrowTool, ABadConfigurationCountsAsNotInstalled)
{
    Prepare(5, 1);
    // Another negative state: -6 must take the same /qnm path as -1.
    newProduct_.installedState = -6;
    distribution_->RunTarrowTool(false, newProduct_);
    EXPECT_EQ("/qnm\n", Calls());
}

TEST_F(TarrowTool, WindowsSevenStartsNothing)
{
    Prepare(6, 1);
    // The script is in place and executable, so the empty call list shows that the step was
    // skipped, not that it failed. Each call still logs one line.
    distribution_->RunTarrowTool(true, newProduct_);
    distribution_->RunTarrowTool(false, newProduct_);
    EXPECT_EQ("", Calls());
    EXPECT_EQ(LogText(),
              "KovoInstaller: --- Tarrow not needed on Windows 7 or higher - skipping: Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: --- Tarrow not needed on Windows 7 or higher - skipping: Thu Mar 05 09:03:07 2026\r\n");
}

TEST_F(TarrowTool, AToolThatCannotStartIsLoggedAndTheInstallGoesOn)
{
    Prepare(5, 2);
    // Removed after Prepare, which has just written it. The command is logged before the start is
    // tried, so it appears even here, and the failure line takes the place of the finished line.
    std::filesystem::remove(Host(L"C:\\dist\\tools\\post.exe"));
    distribution_->RunTarrowTool(true, newProduct_);
    EXPECT_EQ(LogText(),
              "KovoInstaller: --- Starting Tarrow pre-part: Thu Mar 05 09:03:07 2026 ---\r\n"
              "KovoInstaller: Command: \"C:\\dist\\tools\\post.exe\" /undo\r\n"
              "KovoInstaller: --- Tarrow pre-part failed: The system cannot find the file specified. : Thu Mar 05 "
              "09:03:07 2026 ---\r\n");
}

}  // namespace
