// The shell's light-weight path and URL helpers (shlwapi.dll): backslash handling, relative and UNC tests,
// path character classes and URL escaping, with the results and buffer rules of Windows.
#pragma once

#include "platform/win32/windows_types.h"

#define GCT_INVALID 0x0000u
#define GCT_LFNCHAR 0x0001u
#define GCT_SHORTCHAR 0x0002u
#define GCT_WILD 0x0004u
#define GCT_SEPARATOR 0x0008u

#define URL_ESCAPE_PERCENT 0x00001000u
#define URL_ESCAPE_SEGMENT_ONLY 0x00002000u
#define URL_ESCAPE_AS_UTF8 0x00040000u
#define URL_DONT_ESCAPE_EXTRA_INFO 0x02000000u
#define URL_ESCAPE_SPACES_ONLY 0x04000000u

extern "C" {

// The buffer holds MAX_PATH characters: null when no room is left for the backslash, else the address of
// the terminator. An empty path gets no backslash.
LPWSTR PathAddBackslashW(LPWSTR path);
// Removes one trailing backslash unless the path is a root ("\", "C:\", "\\server\share\"); the address of
// the terminator when one was removed, else of the last character.
LPWSTR PathRemoveBackslashW(LPWSTR path);
// Relative unless it starts with a backslash or its second character is a colon; a null path is relative.
BOOL PathIsRelativeW(LPCWSTR path);
// "\\server..." and "\\?\UNC\...", not "\\?\C:\...".
BOOL PathIsUNCW(LPCWSTR path);
UINT PathGetCharTypeW(WCHAR ch);
// A file or directory of that name exists; the last error tells why not.
BOOL PathFileExistsW(LPCWSTR path);
// Escapes the unsafe characters as %XX. Text after the first '#' or '?' stays unless the whole text is one
// segment. *escapedSize: the room in characters; on success the count written, on E_POINTER the room needed.
HRESULT UrlEscapeW(LPCWSTR url, LPWSTR escaped, LPDWORD escapedSize, DWORD flags);

}  // extern "C"
