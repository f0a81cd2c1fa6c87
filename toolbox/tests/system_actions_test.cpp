/*
 * Runs the toolbox's system calls on an emulated Windows machine and checks the traces they leave:
 * a registry flag, token privileges, shutdown requests, a drained message queue and GUID texts. A
 * case fills a MachineSettings, UseMachine saves it and drops what was remembered about the
 * machine before, and the toolbox call then acts on the new one. The process token and the
 * remembered Windows version outlive a test, so the fixture resets them around it.
 */
#include "channel_fixture.h"

#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/security.h"
#include "platform/win32/shutdown.h"
#include "platform/win32/winerror.h"
#include "toolbox/SystemActions.h"
#include "toolbox/TextUtilities.h"
#include "toolbox/WindowsVersion.h"

#include <set>
#include <thread>

using KovoToolbox::KovoOutput;

namespace {

class SystemActions : public kovo_toolbox_testing::ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        win32::ResetProcessToken();
    }
    void TearDown() override
    {
        win32::ResetProcessToken();
        KovoToolbox::ForgetWindowsVersion();
        ChannelTest::TearDown();
    }

    // Saving comes before the two resets: a token or version worked out in between would still
    // describe the previous machine.
    static void UseMachine(const win32::MachineSettings& settings)
    {
        settings.Save();
        win32::ResetProcessToken();
        KovoToolbox::ForgetWindowsVersion();
    }

    // The flag written for this program, or -1 when there is none; the value is removed.
    static long CompatibilityFlag()
    {
        wchar_t program[MAX_PATH];
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        HKEY key = nullptr;
        // Set-value access is asked for beside read access because the value is deleted through
        // the same handle.
        if (RegOpenKeyExW(HKEY_CURRENT_USER,
                          L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
                          0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return -1;
        DWORD type = 0, value = 0, size = sizeof value;
        // The result is kept before the delete, whose own status does not matter: there may be
        // nothing to remove.
        const LONG result = RegQueryValueExW(key, program, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
        RegDeleteValueW(key, program);  // each reading starts the next case afresh
        RegCloseKey(key);
        // A value of a type other than REG_DWORD counts as no flag, so a wrongly typed write fails
        // the case too.
        return result == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long>(value) : -1;
    }
};

TEST_F(SystemActions, CompatibilityAssistantFlagByModeAndSystem)
{
    struct Case {
        DWORD major, minor;
        int mode;
        long written;
    };
    // Mode 0 writes 1 from 6.1 on and nothing on 6.0, while mode 1 writes 32 on 6.0 as well. 5.1
    // and the unknown mode 2 leave no value. 10.0 shows that major and minor are compared
    // together: a test of the minor number alone would treat it like 6.0.
    const Case cases[] = {
        {6, 0, 0, -1}, {6, 0, 1, 32}, {6, 1, 0, 1}, {6, 1, 1, 32}, {5, 1, 1, -1}, {6, 1, 2, -1}, {10, 0, 0, 1},
    };
    for (const auto& c : cases) {
        win32::MachineSettings settings;
        settings.majorVersion = c.major;
        settings.minorVersion = c.minor;
        UseMachine(settings);
        KovoToolbox::SetCompatibilityAssistantFlag(c.mode);
        EXPECT_EQ(CompatibilityFlag(), c.written) << c.major << "." << c.minor << " mode " << c.mode;
    }
}

TEST_F(SystemActions, SetPrivilegeNeedsAHeldPrivilege)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    EXPECT_TRUE(KovoToolbox::SetPrivilege(token, SE_SHUTDOWN_NAME, true));
    EXPECT_TRUE(win32::IsPrivilegeEnabled(SE_SHUTDOWN_NAME));
    EXPECT_TRUE(KovoToolbox::SetPrivilege(token, SE_SHUTDOWN_NAME, false));
    EXPECT_FALSE(win32::IsPrivilegeEnabled(SE_SHUTDOWN_NAME));
    // Windows lets AdjustTokenPrivileges succeed even when the token lacks the privilege and tells
    // so through the last error, so SetPrivilege cannot rely on that return value alone.
    EXPECT_FALSE(KovoToolbox::SetPrivilege(token, SE_BACKUP_NAME, true));  // not held
    EXPECT_FALSE(KovoToolbox::SetPrivilege(token, L"SeNoSuchPrivilege", true));
    CloseHandle(token);
}

TEST_F(SystemActions, RestartGoesThroughTheSessionOnlyForAnotherUserOnAServer)
{
    struct Case {
        BYTE productType;
        DWORD major;
        const wchar_t* sessionUser;
        UINT flags;
        std::string request;
    };
    // The session route needs a server (product type 3), major version 6 and a session user name
    // that is not empty. The first three rows each miss one of these and end in ExitWindowsEx with
    // the flags unchanged. On the session route the flags turn into the reboot argument: 1 for
    // EWX_REBOOT, 0 for EWX_SHUTDOWN.
    const Case cases[] = {
        {1, 6, L"Someone", EWX_REBOOT, "ExitWindowsEx flags=0x00000002 reason=0x80040002"},
        {3, 6, L"", EWX_REBOOT, "ExitWindowsEx flags=0x00000002 reason=0x80040002"},
        {3, 5, L"Someone", EWX_SHUTDOWN, "ExitWindowsEx flags=0x00000001 reason=0x80040002"},
        {3, 6, L"Someone", EWX_REBOOT,
         "InitiateSystemShutdownEx reboot=1 force=0 timeout=0 reason=0x80040002 message="},
        {3, 6, L"Someone", EWX_SHUTDOWN,
         "InitiateSystemShutdownEx reboot=0 force=0 timeout=0 reason=0x80040002 message="},
    };
    for (const auto& c : cases) {
        // The requests are compared as a whole list, so one left from the previous case would make
        // two and fail this one.
        std::filesystem::remove(folder_ / "machine" / "shutdown.log");
        win32::MachineSettings settings;
        settings.productType = c.productType;
        settings.majorVersion = c.major;
        settings.sessionUserName = c.sessionUser;
        UseMachine(settings);
        EXPECT_TRUE(KovoToolbox::ExitWindowsWithPrivilege(c.flags, false)) << c.request;
        EXPECT_EQ(win32::ShutdownRequests(), std::vector<std::string>{c.request});
    }
}

TEST_F(SystemActions, NoShutdownWithoutThePrivilege)
{
    win32::MachineSettings settings;
    // This list replaces the default privileges, which leaves the token without
    // SeShutdownPrivilege.
    settings.privileges = {L"SeChangeNotifyPrivilege"};
    UseMachine(settings);
    // The second argument chooses how a failure is told: false returns false and writes to the
    // user log, true throws.
    EXPECT_FALSE(KovoToolbox::ExitWindowsWithPrivilege(EWX_REBOOT, false));
    EXPECT_EQ(DrainUserLog().at(2), L"*** Error: Windows SDK function returned an error. (Error code -12)");
    EXPECT_THROW(KovoToolbox::ExitWindowsWithPrivilege(EWX_REBOOT, true), KovoOutput::PrivateException);
    EXPECT_TRUE(win32::ShutdownRequests().empty());
}

TEST_F(SystemActions, WaitWithMessagePumpEmptiesTheQueueAndEndsAtTheSignal)
{
    const std::filesystem::path tool = folder_ / "machine" / "drive_c" / "waiter.exe";
    const std::filesystem::path marker = folder_ / "release";
    // The child loops until the marker file exists, so the test decides when the process handle
    // becomes signalled.
    std::ofstream(tool) << "#!/bin/sh\nwhile [ ! -f \"" << marker.string() << "\" ]; do sleep 0.01; done\n";
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    MSG message{};
    // A thread has no message queue until it first calls a message function, and
    // PostThreadMessageW fails for a thread without one.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // this thread gets its queue
    // Taken here because the same call inside the poster would return the poster's own id.
    const DWORD self = GetCurrentThreadId();

    // CreateProcessW may write into its command line, so this must be an array and not a literal.
    wchar_t commandLine[] = L"C:\\waiter.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    // Messages arrive while the child runs; the last step lets it end.
    std::thread poster([&] {
        for (UINT i = 0; i < 5; ++i)
            PostThreadMessageW(self, WM_USER + i, i, 0);
        // Written after the five posts, so the child cannot end before the messages have been
        // sent.
        std::ofstream(marker) << "go";
    });
    EXPECT_EQ(KovoToolbox::WaitWithMessagePump(process.hProcess), WAIT_OBJECT_0);
    poster.join();

    // Messages queued before the wait are taken out before waiting on a handle that is already signalled.
    for (UINT i = 0; i < 3; ++i)
        PostThreadMessageW(self, WM_USER + i, i, 0);
    // The handle of an ended process stays signalled, so a wait that looked at the handle first
    // would return with the three messages still queued.
    EXPECT_EQ(KovoToolbox::WaitWithMessagePump(process.hProcess), WAIT_OBJECT_0);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TEST_F(SystemActions, GuidTextsAreNewAndInRegistryForm)
{
    std::set<std::wstring> seen;
    for (int i = 0; i < 3; ++i) {
        // A GUID in braces has 38 characters, and the terminator makes 39. The old text shows that
        // the buffer is really overwritten.
        wchar_t buffer[39] = L"old";
        KovoToolbox::CreateGuidText(buffer);
        EXPECT_TRUE(KovoToolbox::IsGuidText(buffer)) << buffer;
        seen.insert(buffer);
    }
    // The set drops duplicates, so three entries mean three different GUIDs.
    EXPECT_EQ(seen.size(), 3u);
    KovoToolbox::CreateGuidText(nullptr);
}

}  // namespace
