/*
 * Checks that version, folder, environment, privilege, drive and user calls answer from the saved
 * machine settings instead of the real host. A typical test fills a MachineSettings, saves it and
 * then calls the Windows function, so Save must come before the call. The process token and the
 * environment are shared by the whole process, so the fixture resets both around each test.
 * Shutdown requests are only recorded, and delayed file moves are carried out by a simulated
 * restart.
 */
#include "platform/win32/copy_move.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/os_version.h"
#include "platform/win32/registry.h"
#include "platform/win32/security.h"
#include "platform/win32/shutdown.h"
#include "platform/win32/user_session.h"
#include "platform/win32/volume.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// Both resets run inside the base fixture's set-up and tear-down: after the base SetUp and before
// the base TearDown. Without them an enabled privilege or a changed variable would leak into the
// next test.
class SystemTest : public MachineRootTest {
protected:
    void SetUp() override
    {
        MachineRootTest::SetUp();
        win32::ResetProcessToken();
        win32::ResetWindowsEnvironment();
    }
    void TearDown() override
    {
        win32::ResetProcessToken();
        win32::ResetWindowsEnvironment();
        MachineRootTest::TearDown();
    }
};

TEST_F(SystemTest, VersionAndFoldersFollowTheMachineSettings)
{
    // Built from defaults, not from Current(), so every field not set here has its default value.
    win32::MachineSettings server;
    server.majorVersion = 6;
    server.minorVersion = 2;
    server.buildNumber = 9200;
    server.productType = VER_NT_SERVER;
    server.servicePack = L"";
    server.process32Bit = true;
    server.Save();

    OSVERSIONINFOEXW ex{};
    // The caller's size field tells which structure was passed: the extended one is accepted
    // through the cast, while the 12 used further down fits no version structure and is refused.
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    // Major and minor in one number: 6 * 100 + 2 = 602.
    EXPECT_EQ(ex.dwMajorVersion * 100 + ex.dwMinorVersion, 602u);
    EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(ex.wProductType, VER_NT_SERVER);
    OSVERSIONINFOW wrongSize{};
    wrongSize.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&wrongSize));

    BOOL wow64 = FALSE;
    // The handle value -1 is the pseudo handle of the current process. A 32-bit process on the
    // default 64-bit system runs under WOW64.
    ASSERT_TRUE(IsWow64Process(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)), &wow64));
    EXPECT_TRUE(wow64);

    wchar_t buffer[MAX_PATH];
    // On success the length leaves out the terminator: "C:\Windows\System32" has 19 characters. In
    // the short-buffer case below, "C:\Windows" has 10 and the size needed counts the terminator,
    // hence 11.
    EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows\\System32");
    EXPECT_EQ(GetWindowsDirectoryW(buffer, 5), 11u) << "too small: the size needed";
    EXPECT_EQ(GetSystemWow64DirectoryW(buffer, MAX_PATH), 19u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows\\SysWOW64");

    // A 32-bit system has no WOW64 folder, so the call returns 0 and explains itself through the
    // last error.
    win32::MachineSettings x86;
    x86.is64BitOs = false;
    x86.Save();
    EXPECT_EQ(GetSystemWow64DirectoryW(buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

TEST_F(SystemTest, EnvironmentExpansion)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"QvDir", L"C:\\Q"));
    // Names match in any case, and an unknown name stays as written with its percent signs. In
    // "%a%QVDIR%" the name "a" is not set, so "%a" is copied and the second percent sign is free
    // to open "%QVDIR%", giving "%aC:\Q".
    struct Case { const wchar_t* text; const wchar_t* expanded; } cases[] = {
        {L"%QVDIR%\\bin", L"C:\\Q\\bin"},
        {L"%SystemRoot%\\System32", L"C:\\Windows\\System32"},
        {L"%ProgramFiles(x86)%", L"C:\\Program Files (x86)"},
        {L"%NOT_SET%\\x", L"%NOT_SET%\\x"},
        {L"100%", L"100%"},
        {L"%a%QVDIR%", L"%aC:\\Q"},
        {L"%%", L"%%"},
    };
    for (const auto& c : cases) {
        wchar_t out[256];
        const DWORD n = ExpandEnvironmentStringsW(c.text, out, 256);
        EXPECT_EQ(std::wstring(out), c.expanded);
        // The count includes the terminator, unlike the folder functions above.
        EXPECT_EQ(n, wcslen(c.expanded) + 1);
    }
    wchar_t small[5];
    // The value "C:\Q" has 4 characters. A buffer of 4 lacks room for the terminator, so the
    // needed size 5 comes back; a buffer of 5 succeeds and returns 4.
    EXPECT_EQ(GetEnvironmentVariableW(L"qvdir", small, 4), 5u);
    EXPECT_EQ(GetEnvironmentVariableW(L"qvdir", small, 5), 4u);
    // A null value deletes the variable, again under a name in different case.
    ASSERT_TRUE(SetEnvironmentVariableW(L"QVDIR", nullptr));
    EXPECT_EQ(GetEnvironmentVariableW(L"QvDir", small, 5), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(SystemTest, ShutdownNeedsTheEnabledPrivilegeAndIsOnlyRecorded)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)),
                                 TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    // Holding the privilege is not enough: until it is enabled the request fails, and it must not
    // appear in the recorded list below.
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0x80040002));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    // AdjustTokenPrivileges also returns TRUE when it could not assign everything, so only the
    // last error tells full success from partial.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0x80040002));
    wchar_t message[] = L"installing";
    EXPECT_TRUE(InitiateSystemShutdownExW(nullptr, message, 0, FALSE, TRUE, 0x80040002));
    // Two entries in call order, without the refused first attempt. EWX_REBOOT is 2, hence
    // flags=0x00000002.
    EXPECT_EQ(win32::ShutdownRequests(),
              (std::vector<std::string>{"ExitWindowsEx flags=0x00000002 reason=0x80040002",
                                        "InitiateSystemShutdownEx reboot=1 force=0 timeout=0 reason=0x80040002 message=installing"}));
    // The number of requests is also kept in the machine's registry, where other code can read it.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Machine\\Shutdown", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD count = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, L"Requests", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size), ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    RegCloseKey(key);
    CloseHandle(token);

    win32::MachineSettings noPrivilege;
    noPrivilege.privileges = {L"SeChangeNotifyPrivilege"};
    noPrivilege.Save();
    // Drops the token whose privilege was enabled above, so that the next open starts from the
    // saved list, which lacks the shutdown privilege.
    win32::ResetProcessToken();
    ASSERT_TRUE(OpenProcessToken(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)), TOKEN_ADJUST_PRIVILEGES, &token));
    // Succeeds although nothing was assigned; the last error reports it, and the shutdown stays
    // refused.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    CloseHandle(token);

    // A token opened for query alone cannot be adjusted. Here the call itself fails, in contrast
    // to the partial case above.
    ASSERT_TRUE(OpenProcessToken(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)), TOKEN_QUERY, &token));
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);
    HANDLE threadToken = nullptr;
    // The thread is not impersonating, so it has no token of its own.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE, &threadToken));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(SystemTest, TokenTellsElevation)
{
    // An administrator who is not elevated has the limited half of a split token; a plain user has
    // no split token and gets the default type.
    struct Case { bool admin, elevated; DWORD isElevated; DWORD type; } cases[] = {
        {true, true, 1, TokenElevationTypeFull},
        {true, false, 0, TokenElevationTypeLimited},
        {false, false, 0, TokenElevationTypeDefault},
    };
    for (const auto& c : cases) {
        win32::MachineSettings s;
        s.isAdmin = c.admin;
        s.elevated = c.elevated;
        s.Save();
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)), TOKEN_QUERY, &token));
        TOKEN_ELEVATION elevation{};
        DWORD type = 0, length = 0;
        ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length));
        ASSERT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &length));
        EXPECT_EQ(elevation.TokenIsElevated, c.isElevated);
        EXPECT_EQ(type, c.type);
        // Membership alone does not count: only the first case, administrator and elevated, gives
        // TRUE.
        EXPECT_EQ(IsUserAnAdmin(), c.admin && c.elevated ? TRUE : FALSE);
        CloseHandle(token);
    }
}

TEST_F(SystemTest, RestartPerformsThePendingRenames)
{
    std::ofstream(Host(L"C:\\Windows\\Temp\\gone.tmp")) << "x";
    std::ofstream(Host(L"C:\\new.dll")) << "new";
    std::ofstream(Host(L"C:\\Windows\\System32\\in_use.dll")) << "old";
    // A null destination with the delay flag means delete at restart.
    ASSERT_TRUE(MoveFileExW(L"C:\\Windows\\Temp\\gone.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // The target exists already, so the replace flag is needed for the rename to take its place.
    ASSERT_TRUE(MoveFileExW(L"C:\\new.dll", L"C:\\Windows\\System32\\in_use.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    // Zero means that no pending operation failed; afterwards the list has to be empty, or the
    // next restart would repeat the work.
    EXPECT_EQ(win32::SimulateRestart(), 0);
    EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\Temp\\gone.tmp"), INVALID_FILE_ATTRIBUTES);
    std::ifstream replaced(Host(L"C:\\Windows\\System32\\in_use.dll"));
    std::string content;
    replaced >> content;
    EXPECT_EQ(content, "new");
    EXPECT_TRUE(win32::PendingFileRenames().empty());
}

TEST_F(SystemTest, DrivesAndVolumes)
{
    const auto d = root_ / "drive_d";
    std::filesystem::create_directories(d);
    // Maps drive D to a host folder. The settings below only add its type and label.
    std::ofstream(root_ / "drives") << "D=" << d.string() << "\n";
    win32::MachineSettings s;
    s.drives[L'D'].type = DRIVE_CDROM;
    s.drives[L'D'].label = L"QUORVANT";
    // A fixed amount, 1048576 bytes, makes the free space checks independent of the host's disk.
    s.drives[L'C'].freeBytesOverride = 1 << 20;
    s.Save();

    // One bit per letter counted from A: C is bit 2, D is bit 3 and Z is bit 25.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 25));
    // A root is accepted in lower case and without the trailing backslash, but a folder below a
    // root is no root, even when it exists.
    struct Case { const wchar_t* root; UINT type; } types[] = {
        {L"C:\\", DRIVE_FIXED}, {L"d:", DRIVE_CDROM}, {L"Q:\\", DRIVE_NO_ROOT_DIR}, {L"C:\\Windows\\", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& t : types)
        EXPECT_EQ(GetDriveTypeW(t.root), t.type);

    wchar_t label[32], fs[32];
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(L"D:\\", label, 32, &serial, nullptr, nullptr, fs, 32));
    EXPECT_EQ(std::wstring(label), L"QUORVANT");
    EXPECT_EQ(std::wstring(fs), L"NTFS");
    // Two different failures: a drive that is absent gives path not found, while a folder on an
    // existing drive gives invalid name.
    EXPECT_FALSE(GetVolumeInformationW(L"Q:\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(GetVolumeInformationW(L"C:\\Windows\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

    wchar_t volume[MAX_PATH];
    ASSERT_TRUE(GetVolumePathNameW(L"C:\\Program Files\\Quorvant\\x.dll", volume, MAX_PATH));
    EXPECT_EQ(std::wstring(volume), L"C:\\");
    // For a network path the volume root is server and share together, with a trailing backslash.
    ASSERT_TRUE(GetVolumePathNameW(L"\\\\server\\share\\dir\\f", volume, MAX_PATH));
    EXPECT_EQ(std::wstring(volume), L"\\\\server\\share\\");

    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\Windows", &available, &total, &free));
    EXPECT_EQ(available.QuadPart, 1u << 20);
    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(L"C:\\", &sectors, &bytes, &freeClusters, &clusters));
    // The older call reports clusters, so the three factors must multiply back to exactly 1048576.
    // The first factor is widened to 64 bits to keep the product from overflowing.
    EXPECT_EQ(static_cast<uint64_t>(sectors) * bytes * freeClusters, 1u << 20);
    EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\missing", &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(SystemTest, SessionUsers)
{
    win32::MachineSettings s;
    // Two different names, so that mixing up the process user and the session user would show.
    s.userName = L"installer";
    s.sessionUserName = L"alice";
    s.Save();
    wchar_t user[4];
    DWORD length = 4;
    EXPECT_EQ(WNetGetUserW(nullptr, user, &length), static_cast<DWORD>(ERROR_MORE_DATA));
    // "installer" has 9 characters, and with the terminator 10 are needed. This length counts
    // characters.
    EXPECT_EQ(length, 10u);
    wchar_t* session = nullptr;
    DWORD bytes = 0;
    ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSUserName, &session, &bytes));
    EXPECT_EQ(std::wstring(session), L"alice");
    // This one counts bytes of two-byte characters: "alice" and its terminator are 6 * 2 = 12,
    // although wchar_t is wider here.
    EXPECT_EQ(bytes, 12u);
    // The session string was allocated by the query and belongs to the caller until it is freed
    // this way.
    WTSFreeMemory(session);
}

} // namespace
