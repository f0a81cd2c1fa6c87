// Registry marks, token privileges and shutdown requests through the platform calls; a restart on a terminal
// server, asked for by another account than the session's user, goes through InitiateSystemShutdownExW.
#include "toolbox/SystemActions.h"

#include "platform/win32/com.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/module.h"
#include "platform/win32/os_version.h"
#include "platform/win32/registry.h"
#include "platform/win32/security.h"
#include "platform/win32/shutdown.h"
#include "platform/win32/user_session.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/WindowsVersion.h"

#include <cwchar>

namespace KovoToolbox {
namespace {

// Offers separate system services: a compatibility mark in the registry, a privilege switch, a
// logoff or shutdown request, a wait that keeps messages flowing, and GUID text. The shutdown
// request ties several helpers together: it opens a token, enables the shutdown privilege on it,
// and then picks one of two Windows calls, both given this reason code. Its failures go to
// KovoOutput, whereas the registry mark gives up silently.
constexpr DWORD kInstallationReason =
    SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION;

// Closes the token on each way out of the scope, including an exception. It holds a reference, so
// it closes whatever the variable contains at that moment, and null is skipped.
class HandleCloser {
public:
    explicit HandleCloser(HANDLE& handle) : handle_(handle) {}
    ~HandleCloser()
    {
        if (handle_)
            CloseHandle(handle_);
    }

private:
    HANDLE& handle_;
};

// An impersonating thread has its own token, which is tried first. ERROR_NO_TOKEN just means the
// thread does not impersonate, so the process token is used; another error is reported without
// that second try.
HANDLE OpenTokenForPrivileges()
{
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE, &token))
        return token;
    if (GetLastError() != ERROR_NO_TOKEN)
        KovoOutput::ReportWindowsError(L"OpenThreadToken");
    else if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        KovoOutput::ReportWindowsError(L"OpenProcessToken");
    return token;
}

// A server (not Vista's generation or older) where the process's network user is not the session's user.
bool RunsAsAnotherUserOnServer()
{
    OSVERSIONINFOEXW version{};
    // GetVersionExW reads this size to tell the extended structure from the short one, so it must
    // be set before the call.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) || version.dwPlatformId != VER_PLATFORM_WIN32_NT ||
        version.wProductType != VER_NT_SERVER || version.dwMajorVersion <= 5)
        return false;
    wchar_t networkUser[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const bool networkKnown = WNetGetUserW(nullptr, networkUser, &length) == NO_ERROR;
    LPWSTR sessionUser = nullptr;
    DWORD bytes = 0;
    const bool sessionKnown =
        WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSUserName, &sessionUser, &bytes) &&
        sessionUser;
    // If either name cannot be found the answer is false, which leads to the ordinary
    // ExitWindowsEx call. The comparison is case-sensitive.
    const bool differ = networkKnown && sessionKnown && std::wcscmp(networkUser, sessionUser) != 0;
    // The session call allocated this buffer, and it may go back only after the comparison.
    if (sessionUser)
        WTSFreeMemory(sessionUser);
    return differ;
}

}  // namespace

// Mode 0 writes 1 from version 601 on, and mode 1 writes 32 from 600 on; other combinations write
// nothing. The value is named after the running program's full path.
void SetCompatibilityAssistantFlag(int mode)
{
    DWORD value = 0;
    if (mode == 0 && GetNtVersion() >= 601)
        value = 1;
    else if (mode == 1 && GetNtVersion() >= 600)
        value = 32;
    else
        return;
    wchar_t program[261] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, 261);
    // A cut-off path would mark some other program.
    if (length == 0 || length >= 261)
        return;
    HKEY user = nullptr;
    // The right to create subkeys is needed because RegCreateKeyExW makes the key if it does not
    // exist yet.
    if (RegOpenCurrentUser(KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &user) != ERROR_SUCCESS)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(user,
                        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
                        0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key, program, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    RegCloseKey(user);
}

bool SetPrivilege(HANDLE token, const wchar_t* privilege, bool enable)
{
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, privilege, &luid))
        return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr);
    // AdjustTokenPrivileges can return success without having assigned the privilege, so the last
    // error decides.
    return GetLastError() == ERROR_SUCCESS;
}

// With rethrow false, a PrivateException from the reporting becomes a false result; other
// exceptions pass through. The privilege must be enabled before either shutdown call, since
// Windows demands it for a shutdown.
bool ExitWindowsWithPrivilege(UINT exitFlags, bool rethrow)
{
    try {
        HANDLE token = OpenTokenForPrivileges();
        HandleCloser closer(token);
        if (!SetPrivilege(token, SE_SHUTDOWN_NAME, true))
            KovoOutput::ReportWindowsError(L"SetPrivilege");
        if (RunsAsAnotherUserOnServer()) {
            if (!InitiateSystemShutdownExW(nullptr, nullptr, 0, FALSE, exitFlags == EWX_REBOOT, kInstallationReason))
                KovoOutput::ReportWindowsError(L"InitiateSystemShutdownEx");
            return true;
        }
        if (!ExitWindowsEx(exitFlags, kInstallationReason))
            KovoOutput::ReportWindowsError(L"ExitWindowsEx");
        return true;
    } catch (const KovoOutput::PrivateException&) {
        if (rethrow)
            throw;
        return false;
    }
}

DWORD WaitWithMessagePump(HANDLE handle)
{
    DWORD result = WAIT_OBJECT_0;
    do {
        MSG message{};
        // The queue is emptied before each wait, because MsgWaitForMultipleObjects does not wake
        // for messages that were already seen there.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // WAIT_OBJECT_0 + 1 means that input arrived, so the loop pumps again; another result,
        // such as the signalled handle or a failure, goes to the caller.
        result = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
    } while (result == WAIT_OBJECT_0 + 1);
    return result;
}

// The buffer needs 39 elements, 38 for the braced text and one for the terminator. On failure it
// holds an empty string.
void CreateGuidText(wchar_t* buffer)
{
    if (!buffer)
        return;
    buffer[0] = L'\0';
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid)))
        return;
    if (!StringFromGUID2(guid, buffer, 39))
        buffer[0] = L'\0';
}

}  // namespace KovoToolbox
