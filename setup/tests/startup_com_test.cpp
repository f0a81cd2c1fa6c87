// COM already initialised on the main thread: the start-up ends silently with -1 before it reads anything.
#include "platform/win32/com.h"
#include "platform/win32/command_line.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win_app.h"
#include "setup/SetupApp.h"
#include "toolbox/tests/ini_test_support.h"

#include <gtest/gtest.h>

namespace {

using StartupCom = ini_test::MachineFixture;

TEST_F(StartupCom, ComAlreadyInitialisedEndsWithMinusOne)
{
    win32::SetProcessCommandLine(L"setup.exe /qb /acceptlicenses yes /log C:\\ini\\setup.log");
    // S_OK, not S_FALSE, shows that nothing had initialised COM on this thread before.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    int boxes = 0;
    // The comma expression counts the box and answers OK, so an unexpected box fails the count
    // below.
    win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest&) { return ++boxes, IDOK; });
    int code = 0;
    {
        // AfxWinMain takes no application argument: it runs the one that exists, so the object
        // must be constructed first.
        CSetupApp app;
        code = AfxWinMain(nullptr, nullptr, nullptr, 1);
    }
    // The handler captures a local by reference and must not outlive this test.
    win32::SetMessageBoxHandler(nullptr);
    CoUninitialize();
    win32::SetProcessCommandLine(L"setup.exe");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(boxes, 0);
    // The command line asked for this log, so its absence shows the run ended before opening it.
    EXPECT_FALSE(std::filesystem::exists(host("setup.log")));
}

}  // namespace
