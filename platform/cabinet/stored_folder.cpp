/*
 * Serves byte ranges of an uncompressed folder through the caller's read and seek callbacks. Copy
 * finds the block where the range begins and walks forward from it; Load brings each block it
 * needs, header and data together, into one buffer that the next load overwrites. The loaded block
 * and the handle's position are kept between calls, so nothing else may move the handle while the
 * reader is in use.
 */
#include "platform/cabinet/stored_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cabinet {

// The block list is kept by reference and must outlive the reader.
StoredFolderReader::StoredFolderReader(INT_PTR handle, PFNREAD read, PFNSEEK seek, uint8_t dataReserve,
                                       const std::vector<DataBlockPlace>& blocks)
    : handle_(handle), read_(read), seek_(seek), headerBytes_(8u + dataReserve), blocks_(blocks)
{
}

bool StoredFolderReader::Load(size_t block)
{
    if (loaded_ == block) return true;
    // Forgotten before the buffer is overwritten, so that a failed load cannot pass for a loaded
    // block later.
    loaded_ = SIZE_MAX;
    const DataBlockPlace& place = blocks_[block];
    const uint32_t size = headerBytes_ + place.packedSize;
    if (position_ != place.headerOffset) {
        if (seek_(handle_, static_cast<LONG>(place.headerOffset), SEEK_SET) != static_cast<LONG>(place.headerOffset)) {
            position_ = -1;
            return false;
        }
        position_ = place.headerOffset;
    }
    buffer_.resize(size);
    // A read may give less than asked, so it is repeated; 0 (the end) and -1 (an error) both fail,
    // and the unknown position forces a seek next time.
    for (uint32_t done = 0; done < size;) {
        const UINT got = read_(handle_, buffer_.data() + done, size - done);
        if (got == 0 || got == static_cast<UINT>(-1) || got > size - done) {
            position_ = -1;
            return false;
        }
        done += got;
    }
    position_ += size;
    const uint8_t* head = buffer_.data();
    const uint32_t stored = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                            static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    const uint16_t packed = static_cast<uint16_t>(head[4] | head[5] << 8);
    const uint16_t unpacked = static_cast<uint16_t>(head[6] | head[7] << 8);
    if (packed != place.packedSize || unpacked != place.unpackedSize) return false;
    // A stored checksum of 0 means none was given. Otherwise the data's sum seeds the sum over the
    // header's four size bytes.
    if (stored != 0 &&
        CabinetChecksum(head + 4, 4, CabinetChecksum(buffer_.data() + headerBytes_, packed, 0)) != stored)
        return false;
    loaded_ = block;
    return true;
}

bool StoredFolderReader::Copy(uint32_t offset, uint32_t count,
                              const std::function<bool(const uint8_t*, uint32_t)>& take)
{
    // The last block that starts at or before the offset.
    auto after = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                  [](uint32_t at, const DataBlockPlace& place) { return at < place.unpackedOffset; });
    size_t block = static_cast<size_t>(after - blocks_.begin());
    if (count == 0) return true;
    // No block starts at or before the offset, as with an empty list.
    if (block == 0) return false;
    --block;
    while (count > 0) {
        if (block >= blocks_.size()) return false;
        const DataBlockPlace& place = blocks_[block];
        const uint32_t within = offset - place.unpackedOffset;
        if (within >= place.unpackedSize) {  // an empty block, or the offset lies past this one
            ++block;
            continue;
        }
        if (!Load(block)) return false;
        const uint32_t piece = std::min<uint32_t>(count, place.unpackedSize - within);
        if (!take(buffer_.data() + headerBytes_ + within, piece)) return false;
        offset += piece;
        count -= piece;
        ++block;
    }
    return true;
}

}  // namespace cabinet
