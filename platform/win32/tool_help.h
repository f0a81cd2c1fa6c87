// Tool help's process list: the machine's processes that CreateProcessW started and that still run (or wait to
// be waited for), each with the process that started it and its program's file name; and its module list: the
// shared objects this process has loaded, each with its path, name, base and extent.
#pragma once

#include "platform/win32/windows_types.h"

#define TH32CS_SNAPPROCESS 0x00000002u
#define TH32CS_SNAPMODULE 0x00000008u
#define MAX_MODULE_NAME32 255

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[260];
};
typedef PROCESSENTRY32W* LPPROCESSENTRY32W;

struct MODULEENTRY32 {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    BYTE* modBaseAddr;
    DWORD modBaseSize;
    HMODULE hModule;
    char szModule[MAX_MODULE_NAME32 + 1];
    char szExePath[MAX_PATH];
};
typedef MODULEENTRY32* LPMODULEENTRY32;

extern "C" {

// TH32CS_SNAPPROCESS, and TH32CS_SNAPMODULE of the current process (id 0 or its own); INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER for other kinds.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// FALSE with ERROR_NO_MORE_FILES past the last entry; ERROR_BAD_LENGTH when dwSize is not set.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
// The same for the modules; dwSize must cover the structure.
BOOL Module32First(HANDLE snapshot, LPMODULEENTRY32 entry);
BOOL Module32Next(HANDLE snapshot, LPMODULEENTRY32 entry);

}  // extern "C"
