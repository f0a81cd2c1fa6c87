/*
 * Gives the program Windows-style page memory on top of mmap, mprotect and munmap. VirtualAlloc
 * records each mapping it makes in one map keyed by base address, with a committed bit per page,
 * and VirtualFree drops the record together with the mapping. The host's page rights enforce
 * protection, while the map tells reserved pages from committed ones and feeds FindAllocation and
 * NextAllocationAbove. One non-recursive mutex guards the map, so code holding it must not call a
 * function that locks it again.
 */
#include "platform/win32/virtual_memory.h"

#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uintptr_t kPage = 4096;

struct Allocation {
    size_t size;
    // The protection given when the range was reserved; later commits and VirtualProtect leave it
    // as it is.
    DWORD protect;
    std::vector<bool> committed;  // per page
};

std::mutex allocationsMutex;
std::map<uintptr_t, Allocation>& Allocations()
{
    static std::map<uintptr_t, Allocation> allocations;
    return allocations;
}

// The allocation holding an address; end() when none. Needs the lock.
std::map<uintptr_t, Allocation>::iterator Holding(uintptr_t address)
{
    auto& all = Allocations();
    // The first base above the address is one step too far, so the entry before it is the sole
    // candidate. With a base 0x10000 of size 0x2000, address 0x11FFF is held and 0x12000 is not.
    auto it = all.upper_bound(address);
    if (it == all.begin()) return all.end();
    --it;
    return address < it->first + it->second.size ? it : all.end();
}

// Matches the whole value, so a protection with an extra bit such as PAGE_GUARD falls to the
// default and is refused.
bool ToHost(DWORD protect, int& host)
{
    switch (protect) {
    case PAGE_NOACCESS: host = PROT_NONE; return true;
    case PAGE_READONLY: host = PROT_READ; return true;
    case PAGE_READWRITE: host = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE: host = PROT_EXEC; return true;
    case PAGE_EXECUTE_READ: host = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE: host = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;
    }
}

DWORD ErrorOf(int error)
{
    return error == EACCES ? ERROR_ACCESS_DENIED : error == ENOMEM ? ERROR_INVALID_ADDRESS : ERROR_INVALID_PARAMETER;
}

}  // namespace

extern "C" {

void GetSystemInfo(LPSYSTEM_INFO info)
{
    if (!info) return;
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = 9;  // AMD64
    info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>((uintptr_t(1) << 47) - 0x10000 - 1);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    // One bit per processor: 8 give 0xFF. From 64 on the shift would be as wide as the type, which
    // is undefined, so the mask is set to all ones directly.
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0)
                                                                      : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
    info->dwProcessorType = 8664;
    info->dwAllocationGranularity = 0x10000;
    info->wProcessorLevel = 6;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
    int host = PROT_NONE;
    if (size == 0 || !(type & (MEM_RESERVE | MEM_COMMIT)) || (type & ~(MEM_RESERVE | MEM_COMMIT)) ||
        !ToHost(protect, host)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(allocationsMutex);
    if (!(type & MEM_RESERVE)) {
        const auto start = reinterpret_cast<uintptr_t>(address) & ~(kPage - 1);
        // Every page the range touches is committed: address 0x20800 with size 0x1000 gives start
        // 0x20000 and end 0x22000, two pages.
        const auto end = (reinterpret_cast<uintptr_t>(address) + size + kPage - 1) & ~(kPage - 1);
        auto it = Holding(start);
        if (!address || it == Allocations().end() || end > it->first + it->second.size) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        if (mprotect(reinterpret_cast<void*>(start), end - start, host) != 0) {
            SetLastError(ErrorOf(errno));
            return nullptr;
        }
        // Bits are set only after mprotect succeeded, so a failed commit leaves the record
        // unchanged.
        for (uintptr_t page = start; page < end; page += kPage)
            it->second.committed[(page - it->first) / kPage] = true;
        return reinterpret_cast<LPVOID>(start);
    }
    if (address) {
        // Reservations at a chosen place are not needed by the program.
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    const size_t length = (size + kPage - 1) & ~(kPage - 1);
    const bool commit = type & MEM_COMMIT;
    // A bare reservation is mapped without any access, so touching it faults until a commit raises
    // the rights.
    void* memory = mmap(nullptr, length, commit ? host : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Allocations()[reinterpret_cast<uintptr_t>(memory)] = Allocation{length, protect,
                                                                    std::vector<bool>(length / kPage, commit)};
    return memory;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type)
{
    std::lock_guard<std::mutex> guard(allocationsMutex);
    auto it = Allocations().find(reinterpret_cast<uintptr_t>(address));
    if (type != MEM_RELEASE || size != 0 || it == Allocations().end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Both steps stay under the lock; otherwise a new mapping could get the same address in
    // between and lose its record here.
    munmap(address, it->second.size);
    Allocations().erase(it);
    return TRUE;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, LPDWORD oldProtect)
{
    int host = PROT_NONE;
    if (!ToHost(newProtect, host) || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!oldProtect) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const auto start = reinterpret_cast<uintptr_t>(address) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(address) + size + kPage - 1) & ~(kPage - 1);
    MEMORY_BASIC_INFORMATION first{};
    // Asked before the change, as oldProtect needs the former protection, and before the lock is
    // taken.
    if (!VirtualQuery(reinterpret_cast<LPCVOID>(start), &first, sizeof first) || first.State != MEM_COMMIT) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(allocationsMutex);
        for (uintptr_t page = start; page < end; page += kPage) {
            auto it = Holding(page);
            // Pages outside the map, which VirtualAlloc did not make, pass here and are left to
            // mprotect.
            if (it != Allocations().end() && !it->second.committed[(page - it->first) / kPage]) {
                SetLastError(ERROR_INVALID_ADDRESS);
                return FALSE;
            }
        }
    }
    if (mprotect(reinterpret_cast<void*>(start), end - start, host) != 0) {
        SetLastError(ErrorOf(errno));
        return FALSE;
    }
    *oldProtect = first.Protect;
    return TRUE;
}

}  // extern "C"

namespace win32 {

bool FindAllocation(uintptr_t address, AllocationView& view)
{
    std::lock_guard<std::mutex> guard(allocationsMutex);
    auto it = Holding(address);
    if (it == Allocations().end()) return false;
    const Allocation& allocation = it->second;
    size_t index = (address - it->first) / kPage;
    view.base = it->first;
    view.protect = allocation.protect;
    view.committed = allocation.committed[index];
    while (index < allocation.committed.size() && allocation.committed[index] == view.committed) ++index;
    // The end of the run: in four pages of which the first two are committed, an address in the
    // second moves index from 1 to 2, so the region ends at base + 0x2000.
    view.regionEnd = it->first + index * kPage;
    return true;
}

uintptr_t NextAllocationAbove(uintptr_t address)
{
    std::lock_guard<std::mutex> guard(allocationsMutex);
    // Strictly above: an allocation that starts at the address itself is passed over.
    auto it = Allocations().upper_bound(address);
    return it == Allocations().end() ? 0 : it->first;
}

}  // namespace win32
