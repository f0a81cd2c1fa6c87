// The unpacked bytes of a stored folder, read straight from the cabinet: its data needs no decompressor, and one
// read of a block with its header replaces the library's four reads and its copy of each file in memory.
#pragma once

#include "platform/cabinet/cabinet_header.h"
#include "platform/cabinet/fdi.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace cabinet {

class StoredFolderReader {
public:
    // The cabinet is read through the caller's callbacks on `handle`; `blocks` are the folder's, as checked.
    StoredFolderReader(INT_PTR handle, PFNREAD read, PFNSEEK seek, uint8_t dataReserve,
                       const std::vector<DataBlockPlace>& blocks);

    // Hands the `count` bytes at `offset` of the folder's unpacked data to `take`, as they lie in each block. False
    // when they lie past the folder's end, a block cannot be read or no longer holds what was checked (the cabinet
    // changed underneath), or `take` refuses.
    bool Copy(uint32_t offset, uint32_t count, const std::function<bool(const uint8_t*, uint32_t)>& take);

private:
    bool Load(size_t block);

    INT_PTR handle_;
    PFNREAD read_;
    PFNSEEK seek_;
    uint32_t headerBytes_;
    const std::vector<DataBlockPlace>& blocks_;
    std::vector<uint8_t> buffer_;
    size_t loaded_ = SIZE_MAX;
    int64_t position_ = -1;  // where the handle stands, when known: blocks read in turn need no seek
};

}  // namespace cabinet
