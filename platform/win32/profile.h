// Private profile files: the INI read and write functions, over ANSI or UTF-16LE (with BOM) files
// that are edited in place, the rest of the file kept byte for byte.
#pragma once

#include "platform/win32/windows_types.h"

extern "C" {

// Null lpAppName lists the section names, null lpKeyName the key names of the section, each as a
// double-null list; a list that does not fit is cut and returns nSize - 2. A value that does not
// fit is cut and returns nSize - 1. A missing key gives lpDefault (blanks at its end trimmed).
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);

// Null lpKeyName deletes the section, null lpString deletes the key.
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);

// Leading decimal (or 0x hexadecimal) digits of the value; nDefault when the key is missing.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);

// The section's lines as "key=value" entries of a double-null list; cut lists return nSize - 2.
DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);

// Replaces the section's contents with the entries of a double-null list; null lpString deletes it.
BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName);

DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName);

}  // extern "C"
