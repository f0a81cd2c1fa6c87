// The bytes of a cabinet read through the caller's callbacks into one window that moves forward, so that a cabinet
// read in its own order (the directory, then the data blocks) is read once, by reads that never overlap.
#pragma once

#include "platform/cabinet/fdi.h"

#include <cstdint>
#include <memory>

namespace cabinet {

class CabinetWindow {
public:
    CabinetWindow(INT_PTR handle, PFNREAD read, PFNSEEK seek) : handle_(handle), read_(read), seek_(seek) {}
    CabinetWindow(const CabinetWindow&) = delete;
    CabinetWindow& operator=(const CabinetWindow&) = delete;

    // `count` bytes at `offset`, valid until the next call; null when they cannot all be read. A request that starts
    // inside the window keeps the bytes from there on and reads on from where the last read ended.
    const uint8_t* Bytes(uint32_t offset, uint32_t count);
    // The same bytes copied into `buffer`.
    bool Read(uint32_t offset, void* buffer, uint32_t count);

private:
    // Fills the window from `filled_` on to at least `count` bytes where the cabinet has them; false when the
    // callbacks fail.
    bool Fill(uint32_t count);

    INT_PTR handle_;
    PFNREAD read_;
    PFNSEEK seek_;
    std::unique_ptr<uint8_t[]> bytes_;  // not zeroed: a small cabinet touches only the pages it fills
    uint32_t capacity_ = 0;
    uint32_t start_ = 0;   // the cabinet's offset of the window's first byte
    uint32_t filled_ = 0;  // bytes held
    int64_t position_ = -1;  // where the handle stands, when known
};

}  // namespace cabinet
