// WOW64 file-system redirection switches of kernel32: a per-thread state that a 32-bit process on 64-bit
// Windows can turn off and back; elsewhere both calls fail with ERROR_INVALID_FUNCTION.
#pragma once

#include "platform/win32/windows_types.h"

extern "C" {

BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue);
BOOL Wow64RevertWow64FsRedirection(PVOID oldValue);

}  // extern "C"

namespace win32 {

// Whether the calling thread has redirection turned off.
bool IsWow64RedirectionDisabled();

}  // namespace win32
