// The unpacked bytes of a stored or MSZIP folder, read straight from the cabinet a block at a time: each block is
// found, read and checked as the copy reaches it, so that a cabinet is read once and each block checked once, and no
// file is held whole in memory on its way to the caller.
#pragma once

#include "platform/cabinet/cabinet_header.h"
#include "platform/cabinet/cabinet_window.h"

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace cabinet {

// Whether a folder's data is read here: stored and MSZIP are; LZX is left to the library.
bool FolderReadHere(uint16_t compression);

class FolderReader {
public:
    // The folder's blocks are read through `window`, and must lie within the cabinet's stated size. `checked`: the
    // blocks' checksums were checked already (CheckFolderData).
    FolderReader(CabinetWindow& window, uint32_t cabinetSize, uint8_t dataReserve, const CabinetFolder& folder,
                 bool checked = false);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Hands the `count` bytes at `offset` of the folder's unpacked data to `take`, a block's worth at a time. False
    // when they lie past the folder's end, a block cannot be read, is damaged (its checksum, its sizes, its deflate
    // data) or does not unpack to its size, or `take` refuses.
    bool Copy(uint32_t offset, uint32_t count, const std::function<bool(const uint8_t*, uint32_t)>& take);

private:
    bool FindNext();
    bool Load(size_t block);
    bool ReadBlock(size_t block);
    bool Unpack(size_t block);
    const uint8_t* Unpacked() const;

    CabinetWindow& window_;
    uint32_t cabinetSize_;
    uint32_t headerBytes_;
    bool zip_;
    bool checked_;
    uint16_t blockCount_;
    // The blocks found so far, in the folder's order, and where the next one's header lies.
    std::vector<DataBlockPlace> blocks_;
    uint32_t nextHeader_;
    uint64_t unpackedSoFar_ = 0;
    const uint8_t* packed_ = nullptr;  // the loaded block's packed bytes, in the window
    size_t loaded_ = SIZE_MAX;
    // MSZIP: a block unpacks against the bytes of the one before it, so the blocks are unpacked in turn, and one
    // before the last is reached again from the first.
    z_stream inflater_{};
    bool inflaterReady_ = false;
    std::vector<uint8_t> unpacked_;
};

}  // namespace cabinet
