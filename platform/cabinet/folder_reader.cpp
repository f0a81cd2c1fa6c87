#include "platform/cabinet/folder_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cabinet {
namespace {

constexpr uint16_t kStored = 0;
constexpr uint16_t kMszip = 1;
constexpr uint32_t kLargestMszipBlock = 32768;

}  // namespace

bool FolderReadHere(uint16_t compression)
{
    const uint16_t method = compression & 0x000F;
    return method == kStored || method == kMszip;
}

FolderReader::FolderReader(INT_PTR handle, PFNREAD read, PFNSEEK seek, uint8_t dataReserve, uint16_t compression,
                           const std::vector<DataBlockPlace>& blocks)
    : handle_(handle), read_(read), seek_(seek), headerBytes_(8u + dataReserve), zip_((compression & 0x000F) == kMszip),
      blocks_(blocks)
{
}

FolderReader::~FolderReader()
{
    if (inflaterReady_) inflateEnd(&inflater_);
}

bool FolderReader::ReadBlock(size_t block)
{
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
    // A stored block may go without its checksum; an MSZIP block may not: deflate keeps data that does not compress
    // as it is, where damage would pass unnoticed.
    return (stored == 0 && !zip_) ||
           CabinetChecksum(head + 4, 4, CabinetChecksum(buffer_.data() + headerBytes_, packed, 0)) == stored;
}

// A block of MSZIP is "CK" and a deflate stream that must end exactly at the block's end with exactly its unpacked
// size; its history is the whole of the block before it.
bool FolderReader::Unpack(size_t block)
{
    const DataBlockPlace& place = blocks_[block];
    const uint8_t* data = buffer_.data() + headerBytes_;
    if (place.packedSize < 2 || data[0] != 'C' || data[1] != 'K' || place.unpackedSize > kLargestMszipBlock)
        return false;
    if (!inflaterReady_) {
        if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) return false;
        inflaterReady_ = true;
    } else if (inflateReset(&inflater_) != Z_OK) {
        return false;
    }
    if (block > 0 &&
        inflateSetDictionary(&inflater_, unpacked_.data(), static_cast<uInt>(blocks_[block - 1].unpackedSize)) != Z_OK)
        return false;
    unpacked_.resize(kLargestMszipBlock);
    inflater_.next_in = const_cast<Bytef*>(data + 2);
    inflater_.avail_in = place.packedSize - 2u;
    inflater_.next_out = unpacked_.data();
    inflater_.avail_out = place.unpackedSize;
    return inflate(&inflater_, Z_FINISH) == Z_STREAM_END && inflater_.avail_in == 0 && inflater_.avail_out == 0;
}

bool FolderReader::Load(size_t block)
{
    if (loaded_ == block) return true;
    size_t next = block;
    if (zip_) next = loaded_ != SIZE_MAX && loaded_ < block ? loaded_ + 1 : 0;
    loaded_ = SIZE_MAX;
    for (; next <= block; ++next) {
        if (!ReadBlock(next) || (zip_ && !Unpack(next))) return false;
        loaded_ = next;
    }
    return true;
}

const uint8_t* FolderReader::Unpacked() const { return zip_ ? unpacked_.data() : buffer_.data() + headerBytes_; }

bool FolderReader::Copy(uint32_t offset, uint32_t count, const std::function<bool(const uint8_t*, uint32_t)>& take)
{
    // The last block that starts at or before the offset.
    auto after = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                  [](uint32_t at, const DataBlockPlace& place) { return at < place.unpackedOffset; });
    size_t block = static_cast<size_t>(after - blocks_.begin());
    if (count == 0) return true;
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
        if (!take(Unpacked() + within, piece)) return false;
        offset += piece;
        count -= piece;
        ++block;
    }
    return true;
}

}  // namespace cabinet
