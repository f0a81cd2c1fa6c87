// The end of a run without an end page: on the exit code the run gave and the reboot-pending flag an install
// sets, the restart is recorded in the machine (never sent to the host) and a success becomes 1641.
#include "platform/win32/command_line.h"
#include "platform/win32/host_path.h"
#include "platform/win32/shutdown.h"
#include "setup/SetupApp.h"
#include "config/ConfigInfo.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

namespace {

// The application as the run leaves it: its command line parsed, the distribution's setup.ini read when it
// has one, an exit code and the flag an install sets.
class EndOfRunProbe : public CSetupApp {
public:
    int Decide(const std::wstring& arguments, bool withDistribution, int runCode, bool rebootPending)
    {
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        ParseCommandLine(cmdLine_);
        if (withDistribution) {
            config_->PrePopulateInfo(L"C:\\dist", L"setup.ini");
            config_->PopulateDebugInfo();
            config_->LoadLanguageResource();
        }
        SetExitCode(runCode);
        SetRebootPending(rebootPending);
        EndOfRun();
        return GetExitCode();
    }
};

class EndOfRun : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        win32::EnsureMachineLayout();
    }
    void TearDown() override
    {
        win32::SetProcessCommandLine(L"setup.exe");
        MachineFixture::TearDown();
    }
};

TEST_F(EndOfRun, RestartTable)
{
    const std::vector<std::string> restart = {"ExitWindowsEx flags=0x00000002 reason=0x80040002"};
    struct Case {
        const wchar_t* arguments;
        const char* reboot;  // [Settings] Reboot added to the demo distribution; nullptr: no distribution read
        int runCode;
        bool rebootPending;
        int code;
        std::vector<std::string> requests;
    };
    const char* const none = nullptr;
    const Case cases[] = {
        // A part that needed a restart: the success becomes "restart started".
        {L"/q /acceptlicenses yes", none, 3010, true, 1641, restart},
        {L"/q /acceptlicenses yes", none, 0, true, 1641, restart},
        {L"/qb /acceptlicenses yes", none, 3010, true, 1641, restart},
        {L"/q /acceptlicenses yes", none, 3010, false, 3010, {}},
        // A failed run does not restart for a part's sake; forced, it restarts and keeps its code.
        {L"/q /acceptlicenses yes", none, 1603, true, 1603, {}},
        {L"/q /acceptlicenses yes /r:f", none, 1603, false, 1603, restart},
        {L"/q /acceptlicenses yes /r:f", none, 0, false, 1641, restart},
        {L"/q /acceptlicenses yes /r", none, 3010, true, 3010, {}},
        // The distribution's reboot mode comes after the command line's.
        {L"/q /acceptlicenses yes", "Suppress", 3010, true, 3010, {}},
        {L"/q /acceptlicenses yes", "Force", 1603, false, 1603, restart},
        {L"/q /acceptlicenses yes", "Normal", 3010, true, 1641, restart},
        {L"/q /acceptlicenses yes /r:f", "Suppress", 0, false, 1641, restart},
        {L"/q /acceptlicenses yes /r", "Force", 0, true, 0, {}},
        // A linked child leaves the end to its master.
        {L"/q /acceptlicenses yes /linked", none, 3010, true, 3010, {}},
        {L"/q /acceptlicenses yes /linkedcustom", none, 3010, true, 3010, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments, c.arguments + std::wcslen(c.arguments)) + " reboot " +
                     (c.reboot ? c.reboot : "-") + " code " + std::to_string(c.runCode) +
                     (c.rebootPending ? " pending" : ""));
        TearDown();
        SetUp();
        if (c.reboot) {
            const std::filesystem::path dist = root_ / "drive_c" / "dist";
            std::filesystem::create_directories(dist);
            std::filesystem::copy(KOVO_SETUP_DEMO_DIR, dist);
            std::ofstream(dist / "setup.ini", std::ios::app) << "[Settings]\nReboot=" << c.reboot << "\n";
        }
        EndOfRunProbe app;
        EXPECT_EQ(app.Decide(c.arguments, c.reboot != nullptr, c.runCode, c.rebootPending), c.code);
        EXPECT_EQ(win32::ShutdownRequests(), c.requests);
    }
}

}  // namespace
