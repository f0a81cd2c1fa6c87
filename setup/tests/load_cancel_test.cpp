// A load with a user interface runs on its own thread while the main thread pumps messages: 1040 posted to the
// main thread cancels it, the load stops at its next abort test and is waited for, and the run ends with 1602.
#include "platform/win32/command_line.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/win_app.h"
#include "setup/SetupApp.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_test_support.h"
#include "testing/pe_fixture.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// Sets up a small distribution whose load can be slowed down, so that a cancel message arrives
// while the load is still going on. The delay and the command line are shared by the whole
// process, which is why TearDown resets both before the base fixture cleans up.
class LoadCancel : public ini_test::MachineFixture {
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        win32::EnsureMachineLayout();
        const std::filesystem::path dist = root_ / "drive_c" / "dist";
        std::filesystem::create_directories(dist);
        std::filesystem::copy_file(
            kovo_testing::BuildPeDll(root_, "custom.dll", "STRINGTABLE\nBEGIN\n 1000 \"Demo Suite\"\nEND\n"),
            dist / "custom.dll");
        ini_test::WriteBytes(dist / "setup.ini",
                             "[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n[Distribution]\nTitle=1000\n"
                             "GUID={11111111-2222-3333-4444-555555555555}\nVersion=1.2.3.4\n[Utilities]\n"
                             "UpgradeManagerPostProcessor=post.exe\n[Installation Types]\nTypical\n[Typical]\nLevel=3\n"
                             "[Merged]\nPath=merged.msi\n[Parts]\nA=1\n[A]\n"
                             "Path=a.msi\n");
        ini_test::WriteBytes(dist / "post.exe", "");
        ini_test::WriteBytes(dist / "merged.msi", "x");
        ini_test::WriteBytes(dist / "qvdist.id", "[Volume Id]\nDistributionGUID=g\nDistributionVersion=1\nVolume=1\n");
    }
    void TearDown() override
    {
        CSetupApp::SetLoadDelayForTests(0);
        win32::SetProcessCommandLine(L"setup.exe");
        MachineFixture::TearDown();
    }
};

TEST_F(LoadCancel, CancelMessageEndsTheRunWith1602)
{
    win32::SetProcessCommandLine(L"setup.exe /root C:\\dist /ini setup.ini /qb /acceptlicenses yes /log C:\\setup.log");
    // The delay is longer than the ten seconds allowed below, so finishing in time proves that the
    // wait was cut short.
    CSetupApp::SetLoadDelayForTests(20000);
    // Created before the run so that the named event already exists when setup comes to its exit.
    // It is auto-reset and starts unsignalled; once set, it stays set until a wait consumes it, so
    // checking after the run is early enough.
    HANDLE waiter = CreateEventW(nullptr, FALSE, FALSE, L"_QVKovoInstallerExitEvent");
    // Taken here because the same call inside the canceller's lambda would return that thread's
    // own id.
    const DWORD mainThread = GetCurrentThreadId();
    int code = 0;
    const auto started = std::chrono::steady_clock::now();
    {
        CSetupApp app;
        // The log is UTF-16, so the text searched for, "End: CConfig", is spelled with its zero
        // bytes: 12 characters make 24 bytes, the last of them being the literal's own terminator.
        // The length is passed explicitly because the string would otherwise end at the first
        // zero. The loop gives up after 500 rounds of 10 ms, about 5 seconds, and the message is
        // posted even then, so the run cannot sit out its full delay.
        std::thread canceller([&] {
            // Once the log shows the load running, the user cancels.
            for (int i = 0; i < 500 && ini_test::ReadBytes(host("..") / "setup.log").find(
                                           std::string("E\0n\0d\0:\0 \0C\0C\0o\0n\0f\0i\0g", 24)) == std::string::npos;
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            PostThreadMessageW(mainThread, CSetupApp::kCancelLoadMessage, 0, 0);
        });
        // Runs the whole program on this thread, the one whose queue receives the cancel message,
        // using the app object created above.
        code = AfxWinMain(nullptr, nullptr, nullptr, 1);
        // The thread must be joined before the block ends, since destroying a joinable std::thread
        // terminates the program.
        canceller.join();
    }
    EXPECT_EQ(code, 1602);
    // The load stopped at its next abort test instead of sleeping out its delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // A timeout of 0 does not wait: the event must already have been signalled when AfxWinMain
    // returned.
    EXPECT_EQ(WaitForSingleObject(waiter, 0), WAIT_OBJECT_0);
    CloseHandle(waiter);
    EXPECT_TRUE(InstallerMutexIsFree());
    // The complete log is compared in order, with <v> and <time> in place of the parts that vary.
    // The "Exiting" line of LoadThread comes before the line with 1602, which shows that the load
    // thread was waited for and not abandoned. No line about a part follows, so nothing was
    // installed.
    EXPECT_EQ(SetupLogLines(host("..") / "setup.log"),
              (std::vector<std::string>{
                  "Started KovoInstaller version <v>: <time>",
                  "Called with command-line: /root C:\\dist /ini setup.ini /qb /acceptlicenses yes /log C:\\setup.log ",
                  "***Progress Info*** Start: InitializeSystemWideLog. <time>",
                  "***Progress Info*** End: InitializeSystemWideLog. <time>",
                  "***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet35PreInstall. <time>",
                  ".NET 3.5 not in distribution or pre-install disabled -- nothing to do.",
                  "***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet35PreInstall. <time>",
                  "***Progress Info*** Start: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
                  ".NET 4.0 not in distribution or pre-install disabled -- nothing to do.",
                  "***Progress Info*** End: CDotNetRuntimeInstall::DoDotNet40PreInstall. <time>",
                  "***Progress Info*** Entering COrlaInstallerApp::LoadThread. <time>",
                  "***Progress Info*** Start: CConfigInfo::Populate. <time>",
                  "***Progress Info*** End: CConfigInfo::Populate. <time>",
                  "***Progress Info*** Exiting COrlaInstallerApp::LoadThread. <time>",
                  "KovoInstaller exiting <time>. Returning 1602",
              }));
}

}  // namespace
