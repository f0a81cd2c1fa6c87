// The calling thread's last Windows error, as every stand-in sets it on failure.
#pragma once

#include "platform/win32/windows_types.h"

extern "C" {

DWORD GetLastError(void);
void SetLastError(DWORD error);

}  // extern "C"
