// The installer maker's shared directory.
#include "toolbox/SharedDirectory.h"

#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/KovoRegistry.h"

#include <cwchar>

namespace KovoToolbox {

namespace {
constexpr unsigned kRegistryAccessMessage = 9304;
constexpr DWORD kValueBytes = MAX_PATH * 2;
}  // namespace

void GetSharedDirectory(StrictPath& out, bool throwOnError)
{
    ErrorContextMessage userContext(kRegistryAccessMessage);
    ErrorContextMessage debugContext(L"KovoToolbox: Unable to get QV Shared dir.");

    HKEY key = nullptr;
    const LONG openStatus = KovoRegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Common\\Installer", KEY_READ, &key);
    if (openStatus != ERROR_SUCCESS) {
        if (throwOnError)
            KovoOutput::ReportWindowsError(L"RegOpenKeyEx", static_cast<DWORD>(openStatus));
        return;
    }
    // Read beside the path, so that a failed read leaves the caller's path as it was; the extra character
    // keeps a value stored without terminator terminated.
    wchar_t text[MAX_PATH + 1] = {};
    DWORD size = kValueBytes;
    DWORD type = REG_NONE;
    const LONG queryStatus = RegQueryValueExW(key, L"QVSHAREDDIR", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    KovoRegCloseKey(&key);
    if (queryStatus != ERROR_SUCCESS || text[0] == L'\0') {
        if (throwOnError)
            KovoOutput::ReportWindowsError(L"RegQueryValueEx", static_cast<DWORD>(queryStatus));
        return;
    }
    std::wcsncpy(out.GetBuffer(), text, MAX_PATH);
    out.ReleaseBuffer(kStrictPathDirectory);
}

}  // namespace KovoToolbox
