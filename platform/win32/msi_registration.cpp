/*
 * Looks up the loaded msi.dll, takes its file path and stores it in the registry under the
 * installer class key, turning any failure into an HRESULT.
 */
#include "platform/win32/msi_registration.h"

#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"

#include <string>

namespace win32 {

HRESULT MsiDllRegisterServer()
{
    const HRESULT failed = static_cast<HRESULT>(0x80040201u);
    wchar_t path[260] = {};
    HMODULE msi = GetModuleHandleW(L"msi.dll");
    if (!msi || !GetModuleFileNameW(msi, path, 260))
        return failed;
    // A full disk is said as such: it is no fault of the registration.
    const auto answer = [failed](LSTATUS status) {
        // ERROR_DISK_FULL is 112 (0x70), so the caller gets 0x80070070.
        return status == ERROR_DISK_FULL ? static_cast<HRESULT>(0x80070000u | ERROR_DISK_FULL) : failed;
    };
    HKEY key = nullptr;
    if (LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, MSI_INSTALLER_SERVER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                         &key, nullptr);
        status != 0)
        return answer(status);
    const std::wstring text = path;
    // The null name selects the key's default value. The size is in bytes and counts the
    // terminator: 10 characters give (10 + 1) * 2 = 22.
    const LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>((text.size() + 1) * 2));
    // Closed before the status is judged, so a failed write releases the key too.
    RegCloseKey(key);
    return status == 0 ? S_OK : answer(status);
}

}  // namespace win32
