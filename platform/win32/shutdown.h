// Shutdown and restart requests: recorded in the machine (<root>/shutdown.log and the registry key
// HKLM\SYSTEM\Machine\Shutdown), never passed to the host. SimulateRestart performs what a restart would.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

#define EWX_LOGOFF 0x00000000u
#define EWX_SHUTDOWN 0x00000001u
#define EWX_REBOOT 0x00000002u
#define EWX_FORCE 0x00000004u
#define EWX_POWEROFF 0x00000008u
#define EWX_FORCEIFHUNG 0x00000010u

#define SHTDN_REASON_FLAG_PLANNED 0x80000000u
#define SHTDN_REASON_MAJOR_APPLICATION 0x00040000u
#define SHTDN_REASON_MINOR_INSTALLATION 0x00000002u

extern "C" {

// Both need SeShutdownPrivilege enabled in the process token (else ERROR_PRIVILEGE_NOT_HELD).
BOOL ExitWindowsEx(UINT flags, DWORD reason);
BOOL InitiateSystemShutdownExW(LPWSTR machineName, LPWSTR message, DWORD timeout, BOOL forceAppsClosed,
                               BOOL rebootAfterShutdown, DWORD reason);

}  // extern "C"

namespace win32 {

// The recorded requests, oldest first, as the lines of <root>/shutdown.log.
std::vector<std::string> ShutdownRequests();

// What the next start of Windows does: performs PendingFileRenameOperations (moves and deletions) and clears it.
// Returns the number of operations that failed (each logged).
int SimulateRestart();

} // namespace win32
