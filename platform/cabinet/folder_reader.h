// The unpacked bytes of a stored or MSZIP folder, read straight from the cabinet a block at a time: one read of a
// block with its header replaces the library's four, and no file is held whole in memory on its way to the caller.
#pragma once

#include "platform/cabinet/cabinet_header.h"
#include "platform/cabinet/fdi.h"

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace cabinet {

// Whether a folder's data is read here: stored and MSZIP are; LZX is left to the library.
bool FolderReadHere(uint16_t compression);

class FolderReader {
public:
    // The cabinet is read through the caller's callbacks on `handle`; `blocks` are the folder's, as checked.
    FolderReader(INT_PTR handle, PFNREAD read, PFNSEEK seek, uint8_t dataReserve, uint16_t compression,
                 const std::vector<DataBlockPlace>& blocks);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Hands the `count` bytes at `offset` of the folder's unpacked data to `take`, a block's worth at a time. False
    // when they lie past the folder's end, a block cannot be read, no longer holds what was checked (the cabinet
    // changed underneath) or does not unpack to its size, or `take` refuses.
    bool Copy(uint32_t offset, uint32_t count, const std::function<bool(const uint8_t*, uint32_t)>& take);

private:
    bool Load(size_t block);
    bool ReadBlock(size_t block);
    bool Unpack(size_t block);
    const uint8_t* Unpacked() const;

    INT_PTR handle_;
    PFNREAD read_;
    PFNSEEK seek_;
    uint32_t headerBytes_;
    bool zip_;
    const std::vector<DataBlockPlace>& blocks_;
    std::vector<uint8_t> buffer_;  // the block as read, with its header
    size_t loaded_ = SIZE_MAX;
    int64_t position_ = -1;  // where the handle stands, when known: blocks read in turn need no seek
    // MSZIP: a block unpacks against the bytes of the one before it, so the blocks are unpacked in turn, and one
    // before the last is reached again from the first.
    z_stream inflater_{};
    bool inflaterReady_ = false;
    std::vector<uint8_t> unpacked_;
};

}  // namespace cabinet
