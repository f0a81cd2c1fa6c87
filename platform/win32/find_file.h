// Directory searches: FindFirstFileW/FindNextFileW/FindClose with the Windows wildcard rules.
// Entries come in a fixed order: "." and ".." first (not in a drive's root), then by upper-cased name.
#pragma once

#include "platform/win32/windows_types.h"

#include <string_view>

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

extern "C" {

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData);
BOOL FindClose(HANDLE find);

}  // extern "C"

namespace win32 {

// Whether a name matches a pattern as a Windows directory search matches it: '*' any run, '?' one character
// (or none before a dot or the end), "*.*" everything, "*." names without a dot, "x.*" also "x", no case.
// There are no short 8.3 names here, so "*.htm" does not find "page.html".
bool MatchesWindowsPattern(std::wstring_view pattern, std::wstring_view name);

} // namespace win32
