// Who is logged on: the user of the process's network context and of the terminal session, from the machine
// settings (sessionUserName differs from userName on a terminal server where the installer runs as another user).
#pragma once

#include "platform/win32/windows_types.h"

#define WTS_CURRENT_SERVER_HANDLE (static_cast<HANDLE>(nullptr))
#define WTS_CURRENT_SESSION 0xFFFFFFFFu

enum WTS_INFO_CLASS { WTSInitialProgram = 0, WTSApplicationName, WTSWorkingDirectory, WTSOEMId, WTSSessionId,
                      WTSUserName, WTSWinStationName, WTSDomainName };

extern "C" {

// name null: the user of the process; a too small buffer gives ERROR_MORE_DATA and the length needed.
DWORD WNetGetUserW(LPCWSTR name, LPWSTR userName, LPDWORD length);
BOOL WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 LPDWORD bytesReturned);
void WTSFreeMemory(PVOID memory);

}  // extern "C"
