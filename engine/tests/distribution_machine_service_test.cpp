// The installer-service operations on a machine set to Windows XP against the machine's own service manager:
// the service table in the machine root moves as the operations ask; waits run on a test clock they move.
#include "app/InstallerErrors.h"
#include "engine/tests/xp_service_machine.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "platform/win32/service_manager.h"
#include "toolbox/WindowsVersion.h"

#include <gtest/gtest.h>

namespace {

// Drives StartMSIService and StopMSIService on distribution_ and judges them by what they leave
// behind: the state of the MSIServer entry, the time slept, the unload count of msi.dll and the
// error raised. A test writes the entry with Install, calls the operation and reads the entry back
// with Installed. The lists in ServiceSettings script how the service answers, and an emptied list
// shows that its answers were used up. SetUp and TearDown put a handle count around the test body,
// so a leaked service handle fails a test whose own checks pass.
class DistributionMachineService : public XpServiceMachine {
protected:
    DistributionMachineService() : XpServiceMachine("distribution-machine-service") {}
    void SetUp() override
    {
        XpServiceMachine::SetUp();
        // Taken after the base SetUp, so handles opened there belong to the baseline and the count
        // need not be zero.
        handlesBefore_ = win32::OpenHandleCount();
    }
    void TearDown() override
    {
        // Compared before the base TearDown, whose cleanup could otherwise change the count.
        EXPECT_EQ(win32::OpenHandleCount(), handlesBefore_) << "a service handle outlived the operation";
        XpServiceMachine::TearDown();
    }
    static void Install(const win32::ServiceSettings& service)
    {
        win32::ServiceTable table;
        table[L"MSIServer"] = service;
        win32::SaveServiceTable(table);
    }
    // Loads the table anew on each call, so it shows the state after the operation. at() throws if
    // the entry is missing instead of creating a default one.
    static win32::ServiceSettings Installed() { return win32::LoadServiceTable().at(L"MSIServer"); }

    size_t handlesBefore_ = 0;
};

TEST_F(DistributionMachineService, AStoppedServiceStartsAfterTwoPendingQueries)
{
    win32::ServiceSettings service;
    // The first number of a pair is the wait hint in milliseconds. The second rises from 1 to 2,
    // which shows a start that makes progress.
    service.startPending = {{30000, 1}, {20000, 2}};
    Install(service);
    distribution_.StartMSIService();
    EXPECT_EQ(Installed().state, SERVICE_RUNNING);
    EXPECT_TRUE(Installed().startPending.empty());
    EXPECT_EQ(Slept(), 3000 + 2000);  // a tenth of each hint
}

TEST_F(DistributionMachineService, ARunningServiceIsLeftRunningWithoutAWait)
{
    win32::ServiceSettings service;
    service.state = SERVICE_RUNNING;
    Install(service);
    distribution_.StartMSIService();
    EXPECT_EQ(Installed().state, SERVICE_RUNNING);
    EXPECT_EQ(Slept(), 0);
}

TEST_F(DistributionMachineService, AStartThatNeverFinishesFails)
{
    win32::ServiceSettings service;
    // The second number stays at 7, so the start shows no progress from one query to the next.
    service.startPending = {{2000, 7}, {2000, 7}, {2000, 7}, {2000, 7}, {2000, 7}};
    Install(service);
    EXPECT_THROW(distribution_.StartMSIService(), MSIServiceStartError);
    EXPECT_EQ(Installed().state, SERVICE_START_PENDING);
    // Waiting ends once it has passed the 2000 ms hint without progress. Five plain tenths of that
    // hint would come to just 1000 ms, so a short hint is waited longer than its tenth.
    EXPECT_EQ(Slept(), 3000);
}

TEST_F(DistributionMachineService, AStopRefusedWhileStartingIsRetriedUntilAccepted)
{
    win32::ServiceSettings service;
    service.state = SERVICE_RUNNING;
    // A pair is the error the stop request gets and the state the service then reports. The
    // pending state is what makes the refusal worth a retry.
    service.stopRefusals = {{ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING},
                            {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING}};
    Install(service);
    distribution_.StopMSIService();
    EXPECT_EQ(Installed().state, SERVICE_STOPPED);
    EXPECT_TRUE(Installed().stopRefusals.empty());
    // Two refusals cost two waits of 10 ms; the accepted third request adds none.
    EXPECT_EQ(Slept(), 20);
}

TEST_F(DistributionMachineService, AStopLetsTheInstallerLibraryGoBeforeAskingTheService)
{
    win32::ServiceSettings service;
    service.state = SERVICE_RUNNING;
    Install(service);
    // The counter may already hold unloads from earlier in the process, so the test compares with
    // this value and not with zero.
    const size_t unloads = win32::DelayLoadUnloadCount(L"msi.dll");
    distribution_.StopMSIService();
    EXPECT_EQ(win32::DelayLoadUnloadCount(L"msi.dll"), unloads + 1);
    EXPECT_EQ(Installed().state, SERVICE_STOPPED);
}

TEST_F(DistributionMachineService, ARefusedUnloadFailsWithTheLibraryNameAndLeavesTheServiceAlone)
{
    win32::ServiceSettings service;
    service.state = SERVICE_RUNNING;
    Install(service);
    auto settings = win32::MachineSettings::Current();
    settings.unloadRefused = {"msi"};
    settings.Save();
    const size_t unloads = win32::DelayLoadUnloadCount(L"msi.dll");
    try {
        distribution_.StopMSIService();
        FAIL() << "no error";
    } catch (const DllUnloadFailed& error) {
        EXPECT_EQ(error.GetErrorCode(), 10012);
        EXPECT_STREQ(error.GetMessage(), L"Fatal Error.  msi.dll module failed to unload.");
        EXPECT_STREQ(error.GetDetails(), L"<No Debug Message>");
    }
    // A refused unload is not counted, and the service still running below shows that the unload
    // comes before the stop request.
    EXPECT_EQ(win32::DelayLoadUnloadCount(L"msi.dll"), unloads);
    EXPECT_EQ(Installed().state, SERVICE_RUNNING);
}

TEST_F(DistributionMachineService, AStoppedServiceStopsWithoutAnError)
{
    Install(win32::ServiceSettings{});
    distribution_.StopMSIService();
    EXPECT_EQ(Installed().state, SERVICE_STOPPED);
    EXPECT_EQ(Slept(), 10);  // one more request after "not active"
}

TEST_F(DistributionMachineService, AStopRefusedByARunningServiceFails)
{
    win32::ServiceSettings service;
    service.state = SERVICE_RUNNING;
    // The error is the one that is retried elsewhere, but here the service reports itself running,
    // so the refusal is final and is raised.
    service.stopRefusals = {{ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_RUNNING}};
    Install(service);
    try {
        distribution_.StopMSIService();
        FAIL() << "no error";
    } catch (const ServiceControlError& error) {
        EXPECT_EQ(error.GetArgument<2>().value, L"ControlService");
        EXPECT_EQ(error.GetArgument<3>().value, 1061u);
    }
    EXPECT_EQ(Installed().state, SERVICE_RUNNING);
}

TEST_F(DistributionMachineService, AMachineWithoutTheServiceFailsBothWays)
{
    win32::SaveServiceTable({});
    // Both operations meet the same missing service, but the start reports its own error type
    // while the stop passes on the failed call, its code and the system's text.
    EXPECT_THROW(distribution_.StartMSIService(), MSIServiceStartError);
    try {
        distribution_.StopMSIService();
        FAIL() << "no error";
    } catch (const ServiceControlError& error) {
        EXPECT_EQ(error.GetArgument<1>().value, L"MSIServer");
        EXPECT_EQ(error.GetArgument<2>().value, L"OpenService");
        EXPECT_EQ(error.GetArgument<3>().value, 1060u);
        // System message texts end in a line break, and the error keeps it.
        EXPECT_EQ(error.GetArgument<4>().value, L"The specified service does not exist as an installed service.\r\n");
    }
}

TEST_F(DistributionMachineService, OnVistaNothingIsStartedOrStopped)
{
    win32::ServiceSettings service;
    service.state = SERVICE_RUNNING;
    Install(service);
    auto settings = win32::MachineSettings::Current();
    settings.majorVersion = 6;
    settings.minorVersion = 0;
    settings.Save();
    // The version is remembered once read, so it has to be forgotten after the settings are saved;
    // otherwise the XP answer could still be used.
    KovoToolbox::ForgetWindowsVersion();
    const size_t unloads = win32::DelayLoadUnloadCount(L"msi.dll");
    distribution_.StopMSIService();
    // Starting from a running service makes the skip visible, since a stop request would have
    // moved it to SERVICE_STOPPED.
    EXPECT_EQ(Installed().state, SERVICE_RUNNING);
    EXPECT_EQ(win32::DelayLoadUnloadCount(L"msi.dll"), unloads) << "the installer library stays bound";
}

}  // namespace
