// IMAGEHLP.DLL as a built-in module: symbols of this process through libdw (function names demangled, with the
// source file and line), and a stack walk over the frames the structured-exception handler captured (seh.h).
// A test withholds a function (builtin_modules.h) to take the library away.
#pragma once

#include "platform/win32/windows_types.h"

#define IMAGE_FILE_MACHINE_I386 0x014Cu
#define IMAGE_FILE_MACHINE_AMD64 0x8664u

#define SYMOPT_CASE_INSENSITIVE 0x00000001u
#define SYMOPT_UNDNAME 0x00000002u
#define SYMOPT_DEFERRED_LOADS 0x00000004u
#define SYMOPT_LOAD_LINES 0x00000010u

#define UNDNAME_COMPLETE 0x0000u
#define UNDNAME_NAME_ONLY 0x1000u

enum ADDRESS_MODE { AddrMode1616, AddrMode1632, AddrModeReal, AddrModeFlat };

struct ADDRESS {
    DWORD64 Offset;
    WORD Segment;
    ADDRESS_MODE Mode;
};

struct STACKFRAME {
    ADDRESS AddrPC;
    ADDRESS AddrReturn;
    ADDRESS AddrFrame;
    ADDRESS AddrStack;
    PVOID FuncTableEntry;
    DWORD64 Params[4];
    BOOL Far;
    BOOL Virtual;
    DWORD64 Reserved[3];  // the walk's own position; zero before the first call
};
typedef STACKFRAME* LPSTACKFRAME;

struct IMAGEHLP_SYMBOL {
    DWORD SizeOfStruct;
    DWORD64 Address;
    DWORD Size;
    DWORD Flags;
    DWORD MaxNameLength;
    CHAR Name[1];
};
typedef IMAGEHLP_SYMBOL* PIMAGEHLP_SYMBOL;

extern "C" {

typedef BOOL (*PREAD_PROCESS_MEMORY_ROUTINE)(HANDLE process, DWORD64 baseAddress, PVOID buffer, DWORD size,
                                             LPDWORD bytesRead);
typedef PVOID (*PFUNCTION_TABLE_ACCESS_ROUTINE)(HANDLE process, DWORD64 addressBase);
typedef DWORD64 (*PGET_MODULE_BASE_ROUTINE)(HANDLE process, DWORD64 address);
typedef DWORD64 (*PTRANSLATE_ADDRESS_ROUTINE)(HANDLE process, HANDLE thread, ADDRESS* address);

// Reads the process's modules and their symbols; the search path is kept but libdw finds the files itself.
BOOL SymInitialize(HANDLE process, LPCSTR userSearchPath, BOOL invadeProcess);
BOOL SymCleanup(HANDLE process);
DWORD SymSetOptions(DWORD options);
DWORD SymGetOptions(void);
// The module's base when the process has a module there; 0 (ERROR_MOD_NOT_FOUND) otherwise.
DWORD64 SymLoadModule(HANDLE process, HANDLE file, LPCSTR imageName, LPCSTR moduleName, DWORD64 baseOfDll,
                      DWORD sizeOfDll);
DWORD64 SymGetModuleBase(HANDLE process, DWORD64 address);
PVOID SymFunctionTableAccess(HANDLE process, DWORD64 addressBase);
// The function holding the address: its demangled name followed by " (file:line)" when the line is known, and
// the distance from its start. A return address is placed by the call instruction before it.
BOOL SymGetSymFromAddr(HANDLE process, DWORD64 address, DWORD64* displacement, PIMAGEHLP_SYMBOL symbol);
DWORD UnDecorateSymbolName(LPCSTR decoratedName, LPSTR undecoratedName, DWORD undecoratedLength, DWORD flags);
// Walks the frames captured for the context (the machine type must be IMAGE_FILE_MACHINE_AMD64): each call
// moves the frame to the next one, FALSE after the last.
BOOL StackWalk(DWORD machineType, HANDLE process, HANDLE thread, LPSTACKFRAME stackFrame, PVOID contextRecord,
               PREAD_PROCESS_MEMORY_ROUTINE readMemory, PFUNCTION_TABLE_ACCESS_ROUTINE functionTableAccess,
               PGET_MODULE_BASE_ROUTINE getModuleBase, PTRANSLATE_ADDRESS_ROUTINE translateAddress);

}  // extern "C"
