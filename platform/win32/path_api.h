// Paths of the process: current directory, full paths and temporary files, with the Win32 buffer protocol
// (a buffer too small gets nothing and the call returns the size needed, terminator included).
// The current directory is the host's, seen through the drive map, so host and Windows views never differ.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

extern "C" {

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR pathName);
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);

// The C runtime's forms: errno ENOENT or ERANGE on failure; a null buffer is allocated with malloc.
wchar_t* _wgetcwd(wchar_t* buffer, int maxLength);
int _wchdir(const wchar_t* dirName);
wchar_t* _wfullpath(wchar_t* absPath, const wchar_t* relPath, size_t maxLength);

}  // extern "C"

namespace win32 {

// The current directory as a Windows path (no trailing backslash except for a drive root).
std::wstring CurrentWindowsDirectory();
// The full form of a path: against the current directory, separators as backslashes, "." and ".." resolved,
// trailing dots and blanks of names dropped; a trailing backslash is kept. "\\?\" paths are left alone.
std::wstring FullWindowsPath(std::wstring_view path);
// The same against a given directory instead of the process's, which is neither read nor changed: `directory`
// is a full path without a trailing backslash (except a drive root), as CurrentWindowsDirectory gives it.
std::wstring FullWindowsPathFrom(const std::wstring& directory, std::wstring_view path);
// The length of the \\server\share root of a UNC path (the whole text when nothing follows it), or 0 for a
// path that is not UNC.
size_t UncRootEnd(const std::wstring& path);

} // namespace win32
