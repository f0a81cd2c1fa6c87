// The checks that the machine can run setup before the distribution is read: the system libraries its
// windows need, the operating-system range and edition the distribution allows, and a Windows Installer
// whose registration matches the library the process loads.
#pragma once

#include "platform/win32/os_version.h"

#include <string>

class COrlaInstallerApp;

// False, with a line on standard error that names the host folder, when the machine root or a store in it cannot
// be written: every run changes the machine, and a store refused later would be reported as a faulty installer.
bool CheckMachineRootWritable();

// False, with the same line, when the machine root had no room for the run's first named object (`error` is why
// it could not be made): the run would meet the full disk in every store it writes.
bool CheckMachineRootRoom(DWORD error);

// False, after a warning box, when shlwapi, oleacc or comctl32 lacks a function the program binds.
bool CheckPrerequisiteLibraries();

// Whether the system lies on the allowed side of a limit "major,minor,build,spMajor,spMinor" (equal is
// allowed); off NT only the first three numbers count.
bool CompareOSVersion(const wchar_t* limit, const OSVERSIONINFOW& system, bool isMinimum, bool isNT);

// The distribution's limits for the NT platform: an empty limit allows everything, a minimum of "-1" nothing.
bool CheckOSVersionLimits(const std::wstring& minimum, const std::wstring& maximum, const OSVERSIONINFOW& system);
bool IsOSVersionSupported(const std::wstring& minimum, const std::wstring& maximum);

// True when the system is no Starter edition or the distribution allows Starter; the probe is logged.
bool DoWindowsStarterCheck(COrlaInstallerApp& app, bool allowStarter);

// MissingOSReq with the distribution's refusal text, or string 283 on a Starter edition it does not allow.
void CheckOSRequirements(COrlaInstallerApp& app, const std::wstring& minimum, const std::wstring& maximum,
                         const std::wstring& refusal, bool allowStarter);

// True, or MissingOSReq: msi.dll cannot load, or its registration names another file and cannot be repaired
// (string 282 for a user without administrator rights).
bool CheckMsiRegistration();
