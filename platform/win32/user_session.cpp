/*
 * Answers who is logged on from the machine settings, which it asks for on each call. WNetGetUserW
 * copies the name into the caller's buffer, while WTSQuerySessionInformationW allocates a buffer
 * that the caller gives back through WTSFreeMemory.
 */
#include "platform/win32/user_session.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

#include <cstdlib>
#include <cwchar>

extern "C" {

DWORD WNetGetUserW(LPCWSTR name, LPWSTR userName, LPDWORD length)
{
    if (!length)
        return ERROR_INVALID_PARAMETER;
    const std::wstring user = win32::MachineSettings::Current().userName;
    // The terminator needs room as well: a name of 5 characters fits from a length of 6. A null
    // buffer with a length is thus a way to ask for the size.
    if (!userName || *length <= user.size()) {
        *length = static_cast<DWORD>(user.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::wmemcpy(userName, user.c_str(), user.size() + 1);
    return ERROR_SUCCESS;
}

BOOL WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 LPDWORD bytesReturned)
{
    if (!buffer || !bytesReturned || server != WTS_CURRENT_SERVER_HANDLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const win32::MachineSettings s = win32::MachineSettings::Current();
    std::wstring text;
    switch (infoClass) {
    // Without a session user of its own, the session reports the user of the process.
    case WTSUserName: text = s.sessionUserName.empty() ? s.userName : s.sessionUserName; break;
    case WTSDomainName: text = s.computerName; break;
    case WTSWinStationName: text = L"Console"; break;
    default:
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Must stay malloc, as WTSFreeMemory releases the buffer with free.
    auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (!copy) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    *buffer = copy;
    *bytesReturned = static_cast<DWORD>((text.size() + 1) * 2);  // Windows counts UTF-16 bytes
    return TRUE;
}

void WTSFreeMemory(PVOID memory) { std::free(memory); }

}  // extern "C"
