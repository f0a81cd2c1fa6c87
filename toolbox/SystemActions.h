// Operations that act on the system for the installer: the compatibility-assistant mark, the shutdown
// privilege and the restart or shutdown request, a wait that keeps the thread's messages flowing, GUID texts.
#pragma once

#include "platform/win32/windows_types.h"

namespace KovoToolbox {

// Mode 0 (Windows 7 and later) writes 1, mode 1 (Vista and later) writes 32 under the program's path in the
// current user's Compatibility Assistant key; anything else does nothing. Never raises.
void SetCompatibilityAssistantFlag(int mode);
// Enables or disables one privilege of the token; false when the token does not hold it.
bool SetPrivilege(HANDLE token, const wchar_t* privilege, bool enable);
// Requests a shutdown (EWX_SHUTDOWN) or restart (EWX_REBOOT) with the shutdown privilege; true when requested.
// A failure is reported through the logging channel and then rethrown or answered with false.
bool ExitWindowsWithPrivilege(UINT exitFlags, bool rethrow);
// Waits for the handle while dispatching the thread's messages; the final wait result.
DWORD WaitWithMessagePump(HANDLE handle);
// A new GUID in registry form ({...}, upper case) into a buffer of 39 characters; empty when none can be made.
void CreateGuidText(wchar_t* buffer);

}  // namespace KovoToolbox
