// The toolbox's registry wrappers: the registry calls with the engine's fixed defaults, each answering the
// Windows error code (0 = ERROR_SUCCESS) and reporting nothing; plus string and subkey-name reads of any length.
#pragma once

#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

LONG KovoRegOpenKeyEx(HKEY key, const wchar_t* subKey, REGSAM access, PHKEY result);
// A null disposition is answered into a local.
LONG KovoRegCreateKeyEx(HKEY key, const wchar_t* subKey, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition = nullptr);
// ERROR_INVALID_DATA for a null pointer; a closed key is set to null.
LONG KovoRegCloseKey(HKEY* key);
// ERROR_INVALID_DATA when the value is not a REG_DWORD.
LONG KovoRegQueryDword(HKEY key, const wchar_t* valueName, DWORD* value);
LONG KovoRegSetDword(HKEY key, const wchar_t* valueName, DWORD value);
// A REG_SZ value; a null text writes no bytes.
LONG KovoRegSetValueEx(HKEY key, const wchar_t* valueName, const wchar_t* text);
LONG KovoRegDeleteValue(HKEY key, const wchar_t* valueName);
LONG KovoRegDeleteKey(HKEY key, const wchar_t* subKey);
// A REG_SZ value of any length; ERROR_INVALID_DATA for every other type. out is empty unless the answer is 0.
LONG KovoRegQueryString(HKEY key, const wchar_t* valueName, std::wstring& out);
// The name of subkey index, whatever its length.
LONG KovoRegEnumKey(HKEY key, DWORD index, std::wstring& out);

}  // namespace KovoToolbox
