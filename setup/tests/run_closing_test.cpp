// What the start-up leaves for the rest of the process: the size units the pages show sizes in, filled before the
// run; and the installer's logging, turned off when the run (or a refused command line) is over.
#include "platform/installer/msi_service_api.h"
#include "platform/installer/session_object.h"
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "platform/win32/win_app.h"
#include "setup/SetupApp.h"
#include "toolbox/tests/ini_test_support.h"
#include "wizard/SizeFormatter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Runs setup inside the test process, through AfxWinMain, so that what a run leaves in
// process-wide state can be read after it returns. Each test starts on a machine with the demo in
// C:\demo, hands RunSetup its extra switches, then checks the exit code, the installer's logging
// switch and, after an install, the shared size formatter. TearDown resets the logging and the
// command line, which would otherwise reach the next test.
class RunClosing : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        win32::EnsureMachineLayout();
        // The copy creates only the last folder of its target, so drive_c has to exist by now.
        std::filesystem::copy(KOVO_SETUP_DEMO_DIR, root_ / "drive_c" / "demo");
    }
    void TearDown() override
    {
        MsiEnableLogW(0, nullptr, 0);
        win32::SetProcessCommandLine(L"setup.exe");
        MachineFixture::TearDown();
    }
    static int RunSetup(const std::wstring& arguments)
    {
        win32::SetProcessCommandLine(L"setup.exe /root C:\\demo /ini setup.ini " + arguments);
        // AfxWinMain is not passed the application object; it has to be alive before the call.
        CSetupApp app;
        return AfxWinMain(nullptr, nullptr, nullptr, 1);
    }
};

TEST_F(RunClosing, ALoggedSilentInstallTurnsTheInstallersLoggingOffAndFillsTheSizeUnits)
{
    EXPECT_EQ(RunSetup(L"/q /acceptlicenses yes /log C:\\setup.log"), 0);
    EXPECT_FALSE(msi_service::InstallerLogEnabled()) << "the install turned it on for the packages";
    const CSizeFormatter& formatter = GetSizeFormatter();
    // Stops here on another count, since the GetAt calls below need indexes 0 to 3.
    ASSERT_EQ(formatter.GetSize(), 4);
    EXPECT_EQ(std::vector<std::wstring>({formatter.GetAt(0), formatter.GetAt(1), formatter.GetAt(2), formatter.GetAt(3)}),
              (std::vector<std::wstring>{L"Bytes", L"KB", L"MB", L"GB"}));
    EXPECT_EQ(formatter.GetSignificantDigits(), 3);
    // 1536 / 1024 = 1.5, padded to three significant digits.
    EXPECT_EQ(formatter.FormatUInt64(1536), L"1.50 KB");
    EXPECT_TRUE(std::filesystem::exists(root_ / "drive_c" / "Program Files (x86)" / "Kovo Demo" / "viewer.txt"));
}

TEST_F(RunClosing, ARefusedCommandLineTurnsTheInstallersLoggingOff)
{
    // Logging is on before the run, so the final check can't pass merely because it never was.
    ASSERT_EQ(MsiEnableLogW(0x1FDF, L"C:\\earlier.log", 0), 0u);
    ASSERT_TRUE(msi_service::InstallerLogEnabled());
    EXPECT_EQ(RunSetup(L"/q /acceptlicenses yes /QN"), 1639);
    EXPECT_FALSE(msi_service::InstallerLogEnabled());
}

}  // namespace
