#pragma once
// Where a loaded object lies in memory: from its lowest to past its highest loaded segment.

#include <algorithm>
#include <cstdint>
#include <link.h>

namespace win32 {

struct LoadedExtent {
    uintptr_t low = UINTPTR_MAX;  // UINTPTR_MAX: the object has no loaded segment
    uintptr_t high = 0;
};

inline LoadedExtent ExtentOf(const dl_phdr_info& info)
{
    LoadedExtent extent;
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& header = info.dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        extent.low = std::min<uintptr_t>(extent.low, info.dlpi_addr + header.p_vaddr);
        extent.high = std::max<uintptr_t>(extent.high, info.dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    return extent;
}

}  // namespace win32
