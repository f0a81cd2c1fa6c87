#include "platform/win32/msi_registration.h"

#include "platform/win32/module.h"
#include "platform/win32/registry.h"

#include <string>

namespace win32 {

HRESULT MsiDllRegisterServer()
{
    const HRESULT failed = static_cast<HRESULT>(0x80040201u);
    wchar_t path[260] = {};
    HMODULE msi = GetModuleHandleW(L"msi.dll");
    if (!msi || !GetModuleFileNameW(msi, path, 260))
        return failed;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, MSI_INSTALLER_SERVER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != 0)
        return failed;
    const std::wstring text = path;
    const LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(key);
    return status == 0 ? S_OK : failed;
}

}  // namespace win32
