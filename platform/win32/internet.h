// The internet connection state (wininet.dll): the answer comes from the machine's settings, never from the host.
#pragma once

#include "platform/win32/windows_types.h"

#define INTERNET_CONNECTION_MODEM 0x01u
#define INTERNET_CONNECTION_LAN 0x02u
#define INTERNET_CONNECTION_PROXY 0x04u
#define INTERNET_RAS_INSTALLED 0x10u
#define INTERNET_CONNECTION_OFFLINE 0x20u
#define INTERNET_CONNECTION_CONFIGURED 0x40u

extern "C" {

// TRUE when the machine is connected; the flags are written either way, and a FALSE answer sets the machine's
// last error. A nonzero reserved word is refused with ERROR_INVALID_PARAMETER.
BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved);

}  // extern "C"
