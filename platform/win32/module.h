// Modules of the process: the program itself, the built-in system libraries (our stand-ins, bound by name),
// shared objects loaded with dlopen, and Windows PE files loaded as images or data. A module handle is its
// load base everywhere; built-in modules get distinct reserved bases.
#pragma once

#include "platform/win32/pe_resources.h"
#include "platform/win32/windows_types.h"

#include <string>

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_FREE 0x00010000u
#define MEM_PRIVATE 0x00020000u
#define MEM_MAPPED 0x00040000u
#define MEM_IMAGE 0x01000000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u

typedef void (*FARPROC)();

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
typedef MEMORY_BASIC_INFORMATION* PMEMORY_BASIC_INFORMATION;

extern "C" {

HMODULE GetModuleHandleW(LPCWSTR moduleName);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// Vista semantics: a short buffer gets the truncated, terminated name, the result is size and the last
// error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, LPDWORD bytesNeeded);
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
HANDLE GetCurrentProcess();

// Unloads a library the program binds by delayed loading; its functions bind again on their next call. The
// name must equal the import's file name exactly, case included. FALSE for a library not bound that way, or
// one the machine refuses to let go (its unloadRefused setting).
BOOL __FUnloadDelayLoadedDLL2(LPCSTR dllName);

}  // extern "C"

namespace win32 {

// The resource tree of a module (null module: the program); null with the last error set when the handle
// names no module. `resolved` receives the handle the tree belongs to.
const ResourceTree* ModuleResourceTree(HMODULE module, HMODULE& resolved);

// Makes a function of the program's own module visible to GetProcAddress, as a DLL's export table would.
// The function's module is found from its address, so a shared object that registers gets its own entry.
void DeclareExport(const char* name, void* function);

// Declares a shared object outside the program's folder one of the program's own modules, known by its bytes:
// a copy of it anywhere loads as code. Programs declare none; tests declare their stand-ins of outside libraries.
void DeclareOwnSharedObject(const std::string& hostPath);

// How many modules of each kind are loaded (for tests that check nothing leaks).
size_t LoadedModuleCount();

// How often a delay-loaded library ("msi.dll") was unloaded in this process (for tests).
size_t DelayLoadUnloadCount(const std::wstring& fileName);

}  // namespace win32
