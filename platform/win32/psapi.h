// The process-status functions psapi.dll gives besides EnumProcessModules: a module's path, name and extent.
#pragma once

#include "platform/win32/windows_types.h"

struct MODULEINFO {
    LPVOID lpBaseOfDll;
    DWORD SizeOfImage;
    LPVOID EntryPoint;
};
typedef MODULEINFO* LPMODULEINFO;

extern "C" {

// Only the current process; the path in the ANSI code page, cut to the buffer (the result is the length copied).
DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR fileName, DWORD size);
DWORD GetModuleBaseNameA(HANDLE process, HMODULE module, LPSTR baseName, DWORD size);
// A shared object's extent covers its loaded segments.
BOOL GetModuleInformation(HANDLE process, HMODULE module, LPMODULEINFO info, DWORD size);

}  // extern "C"
