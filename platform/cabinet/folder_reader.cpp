#include "platform/cabinet/folder_reader.h"

#include <algorithm>
#include <cstring>

namespace cabinet {
namespace {

constexpr uint16_t kStored = 0;
constexpr uint16_t kMszip = 1;
constexpr uint32_t kLargestMszipBlock = 32768;
constexpr uint32_t kLargestUnpackedBlock = 32768 + 6144;

uint16_t BlockField16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t BlockField32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool FolderReadHere(uint16_t compression)
{
    const uint16_t method = compression & 0x000F;
    return method == kStored || method == kMszip;
}

FolderReader::FolderReader(CabinetWindow& window, uint32_t cabinetSize, uint8_t dataReserve, const CabinetFolder& folder,
                           bool checked)
    : window_(window), cabinetSize_(cabinetSize), headerBytes_(8u + dataReserve),
      zip_((folder.compression & 0x000F) == kMszip), checked_(checked), blockCount_(folder.dataBlocks),
      nextHeader_(folder.dataOffset)
{
}

FolderReader::~FolderReader()
{
    if (inflaterReady_)
        inflateEnd(&inflater_);
}

// The next block's header: its sizes must be possible and the block must lie inside the cabinet.
bool FolderReader::FindNext()
{
    if (blocks_.size() >= blockCount_)
        return false;
    const uint32_t at = nextHeader_;
    if (at > cabinetSize_ || headerBytes_ > cabinetSize_ - at)
        return false;
    const uint8_t* head = window_.Bytes(at, 8);
    if (!head)
        return false;
    const uint16_t packedSize = BlockField16(head + 4);
    const uint16_t unpackedSize = BlockField16(head + 6);
    if (unpackedSize > kLargestUnpackedBlock || (!zip_ && packedSize != unpackedSize) ||
        packedSize > cabinetSize_ - at - headerBytes_)
        return false;
    if (!zip_)
        loaded_ = SIZE_MAX;  // the window may move on past the loaded block's bytes
    blocks_.push_back({at, static_cast<uint32_t>(unpackedSoFar_), packedSize, unpackedSize});
    unpackedSoFar_ += unpackedSize;
    nextHeader_ = at + headerBytes_ + packedSize;
    return unpackedSoFar_ <= UINT32_MAX;
}

bool FolderReader::ReadBlock(size_t block)
{
    const DataBlockPlace& place = blocks_[block];
    const uint8_t* head = window_.Bytes(place.headerOffset, headerBytes_ + place.packedSize);
    if (!head)
        return false;
    packed_ = head + headerBytes_;
    const uint32_t stored = BlockField32(head);
    // A stored block may go without its checksum; an MSZIP block may not: deflate keeps data that does not compress
    // as it is, where damage would pass unnoticed.
    return (stored == 0 && !zip_) || (stored != 0 && checked_) ||
           CabinetChecksum(head + 4, 4, CabinetChecksum(packed_, place.packedSize, 0)) == stored;
}

// A block of MSZIP is "CK" and a deflate stream that must end exactly at the block's end with exactly its unpacked
// size; its history is the whole of the block before it.
bool FolderReader::Unpack(size_t block)
{
    const DataBlockPlace& place = blocks_[block];
    const uint8_t* data = packed_;
    if (place.packedSize < 2 || data[0] != 'C' || data[1] != 'K' || place.unpackedSize > kLargestMszipBlock)
        return false;
    if (!inflaterReady_) {
        if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK)
            return false;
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
    if (loaded_ == block)
        return true;
    size_t next = block;
    if (zip_)
        next = loaded_ != SIZE_MAX && loaded_ < block ? loaded_ + 1 : 0;
    loaded_ = SIZE_MAX;
    for (; next <= block; ++next) {
        if (!ReadBlock(next) || (zip_ && !Unpack(next)))
            return false;
        loaded_ = next;
    }
    return true;
}

const uint8_t* FolderReader::Unpacked() const { return zip_ ? unpacked_.data() : packed_; }

bool FolderReader::Copy(uint32_t offset, uint32_t count, const std::function<bool(const uint8_t*, uint32_t)>& take)
{
    if (count == 0)
        return true;
    while (count > 0) {
        // The blocks are found as far as the offset; an MSZIP block is unpacked as it is found, so that the window
        // never has to go back for a block it passed.
        while (blocks_.empty() || offset >= uint64_t(blocks_.back().unpackedOffset) + blocks_.back().unpackedSize) {
            if (!FindNext() || (zip_ && !Load(blocks_.size() - 1)))
                return false;
        }
        // The last block that starts at or before the offset: the one that holds it, since the blocks follow each
        // other without a gap.
        auto after = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                      [](uint32_t at, const DataBlockPlace& place) { return at < place.unpackedOffset; });
        const size_t block = static_cast<size_t>(after - blocks_.begin()) - 1;
        const DataBlockPlace& place = blocks_[block];
        const uint32_t within = offset - place.unpackedOffset;
        if (!Load(block))
            return false;
        const uint32_t piece = std::min<uint32_t>(count, place.unpackedSize - within);
        if (!take(Unpacked() + within, piece))
            return false;
        offset += piece;
        count -= piece;
    }
    return true;
}

}  // namespace cabinet
