// The running Windows: NT version, service pack and WOW64, each computed once per process, and the WOW64
// file-system redirection switches of kernel32 (bound by name, so systems without them answer false).
#pragma once

namespace KovoToolbox {

// major * 100 + minor on the NT platform (600 Vista, 601 Windows 7, 602 Windows 8), 0 elsewhere.
int GetNtVersion();
bool IsNt5OrLater();
int GetServicePackMajor();
bool IsWow64();

bool DisableWow64FsRedirection(void** previousState);
bool RevertWow64FsRedirection(void* previousState);
// True when redirection was already off before the call; the state is left as it was.
bool IsWow64FsRedirectionDisabled();

// Forgets the computed values, so the next call asks the system again (after the machine's settings changed).
void ForgetWindowsVersion();

}  // namespace KovoToolbox
