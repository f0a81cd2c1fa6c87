// Case-insensitive comparison and case mapping with one rule for the whole program: the simple
// Unicode case mapping, the same on every machine (no locale), characters beyond ASCII included.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstddef>
#include <string>
#include <string_view>

#define NORM_IGNORECASE 0x00000001u
#define NORM_IGNORENONSPACE 0x00000002u
#define NORM_IGNORESYMBOLS 0x00000004u
#define LINGUISTIC_IGNORECASE 0x00000010u
#define SORT_STRINGSORT 0x00001000u
#define NORM_IGNOREKANATYPE 0x00010000u
#define NORM_IGNOREWIDTH 0x00020000u

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

#ifndef _NLSCMPERROR
#define _NLSCMPERROR 0x7fffffff
#endif

typedef int errno_t;

extern "C" {

// The runtime's comparisons: negative, 0 or positive, ordered as if both were lower case
// ("_" sorts before "a"). Null arguments give _NLSCMPERROR with errno EINVAL.
int _wcsicmp(const wchar_t* string1, const wchar_t* string2);
int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, size_t count);
// Narrow forms fold ASCII letters only, as the C locale does.
int _stricmp(const char* string1, const char* string2);
int _strnicmp(const char* string1, const char* string2, size_t count);

// In place; EINVAL for a null text, a zero size or a text without terminator within size
// (which is then emptied).
errno_t _wcsupr_s(wchar_t* str, size_t numberOfElements);
errno_t _wcslwr_s(wchar_t* str, size_t numberOfElements);

// Ordinal comparisons in UTF-16 order; cch -1 means up to the terminator. 0 with
// ERROR_INVALID_PARAMETER or ERROR_INVALID_FLAGS on bad arguments. CompareStringW compares
// ordinally too (NORM_IGNORECASE folds case; the other NORM_/SORT_ flags are accepted and ignored).
int CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2,
                   int cchCount2);
int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase);
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int lstrlenW(LPCWSTR lpString);

// A pointer whose upper bits are zero carries one character in its low word, which comes back
// converted in the same way; otherwise the text is converted in place and returned.
LPWSTR CharUpperW(LPWSTR lpsz);
LPWSTR CharLowerW(LPWSTR lpsz);
DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);

}  // extern "C"

namespace win32 {

wchar_t ToUpper(wchar_t c);
wchar_t ToLower(wchar_t c);
std::wstring UpperCase(std::wstring_view text);
std::wstring LowerCase(std::wstring_view text);

bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// Negative, 0 or positive in the order of _wcsicmp.
int CompareNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace win32
