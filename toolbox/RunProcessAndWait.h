// Starting a command line as a child process and waiting for its end, for tools such as dism.exe.
#pragma once

#include "platform/win32/windows_types.h"

namespace KovoToolbox {

// True when the process started; exitCode is STILL_ACTIVE (259) when the time-out passed first. A null
// command line gives false with lastError 0xFFFFFFFF; a failed start false with the system's error.
bool RunProcessAndWait(const wchar_t* commandLine, DWORD& lastError, DWORD& exitCode, bool hidden, DWORD timeout);

}  // namespace KovoToolbox
