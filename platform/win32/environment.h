// The process's Windows environment: the host's variables with the machine's own on top (SystemRoot,
// ProgramFiles, TEMP, USERPROFILE, ...), names without regard to case, and %NAME% expansion.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <string_view>
#include <vector>

extern "C" {

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

}  // extern "C"

namespace win32 {

// Empty when the variable is not set.
std::wstring GetWindowsEnvironmentVariable(std::wstring_view name);
std::wstring ExpandWindowsEnvironment(std::wstring_view text);
// "NAME=value" entries sorted by upper-cased name, as a child process receives them.
std::vector<std::wstring> WindowsEnvironmentBlock();
// Builds the environment again from the host and the current machine settings.
void ResetWindowsEnvironment();

} // namespace win32
