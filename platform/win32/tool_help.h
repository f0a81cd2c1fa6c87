// Tool help's process list: the machine's processes that CreateProcessW started and that still run (or wait to
// be waited for), each with the process that started it and its program's file name.
#pragma once

#include "platform/win32/windows_types.h"

#define TH32CS_SNAPPROCESS 0x00000002u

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

extern "C" {

// Only TH32CS_SNAPPROCESS; INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for other kinds.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// FALSE with ERROR_NO_MORE_FILES past the last entry; ERROR_BAD_LENGTH when dwSize is not set.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);

}  // extern "C"
