// msi.dll's self-registration: the installer object's class points at the library that registered it.
#pragma once

#include "platform/win32/windows_types.h"

// HKCR\CLSID\{000C1090-0000-0000-C000-000000000046}\InprocServer32, whose default value names the library.
#define MSI_INSTALLER_SERVER_KEY L"CLSID\\{000C1090-0000-0000-C000-000000000046}\\InprocServer32"

namespace win32 {

// msi.dll's DllRegisterServer: writes the library's own path as the default value; SELFREG_E_CLASS
// (0x80040201) when the key cannot be written.
HRESULT MsiDllRegisterServer();

}  // namespace win32
