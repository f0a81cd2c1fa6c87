// Memory the program reserves, commits and protects page by page. Each allocation is remembered, so that
// VirtualQuery names its base and its reserved pages as Windows does; Linux keeps no such bounds itself.
#pragma once

#include "platform/win32/module.h"
#include "platform/win32/windows_types.h"

#define MEM_RELEASE 0x00008000u
#define PAGE_GUARD 0x00000100u

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;

extern "C" {

void GetSystemInfo(LPSYSTEM_INFO info);
// MEM_RESERVE, MEM_COMMIT or both; committing needs an address inside one reservation. Guard and copy-on-write
// protections are refused (ERROR_INVALID_PARAMETER).
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
// MEM_RELEASE of a whole allocation (size 0) only.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);
// Changes the pages that hold the range; oldProtect receives the first page's protection. Reserved pages of an
// allocation cannot be protected (ERROR_INVALID_ADDRESS).
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, LPDWORD oldProtect);

}  // extern "C"

namespace win32 {

struct AllocationView {
    uintptr_t base = 0;
    DWORD protect = 0;
    uintptr_t regionEnd = 0;  // end of the run of pages in the same state as the asked one, inside the allocation
    bool committed = false;
};

// The allocation holding an address, when VirtualAlloc made it.
bool FindAllocation(uintptr_t address, AllocationView& view);
// The base of the first allocation above an address, or 0.
uintptr_t NextAllocationAbove(uintptr_t address);

}  // namespace win32
