// The operating system as the machine settings describe it: version records, WOW64 and the system folders.
#pragma once

#include "platform/win32/windows_types.h"

#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 0x1u
#define VER_NT_DOMAIN_CONTROLLER 0x2u
#define VER_NT_SERVER 0x3u
#define VER_SUITE_TERMINAL 0x0010u
#define VER_SUITE_SINGLEUSERTS 0x0100u

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
typedef OSVERSIONINFOEXW* LPOSVERSIONINFOEXW;

extern "C" {

// dwOSVersionInfoSize must be the size of one of the two records; the extended part is filled only for the
// extended record.
BOOL GetVersionExW(LPOSVERSIONINFOW versionInformation);
BOOL IsWow64Process(HANDLE process, BOOL* wow64Process);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
// 0 with ERROR_CALL_NOT_IMPLEMENTED on 32-bit Windows.
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size);

}  // extern "C"
