/*
 * Turns the raw bytes of a cabinet into a checked directory, then verifies the data blocks that
 * directory points to. Both passes pull bytes through the caller's reader by way of a cursor
 * bounded by the cabinet's stated size. The directory pass comes first, since the block pass takes
 * its folders, file entries and reserve size from that result. The checksum routine is a plain XOR
 * fold that can be chained through its seed, which the block pass uses to cover two separate
 * spans.
 */
#include "platform/cabinet/cabinet_header.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cabinet {
namespace {

constexpr uint16_t kHasPrevious = 0x0001;
constexpr uint16_t kHasNext = 0x0002;
constexpr uint16_t kHasReserve = 0x0004;
constexpr size_t kLongestName = 256;  // with its terminator: names of at most 255 bytes

uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Little32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads forward through the cabinet from an offset, refusing anything past its stated size.
class HeaderCursor {
public:
    // Keeps a reference to the reader, which must outlive the cursor.
    HeaderCursor(const CabinetByteReader& read, uint32_t limit) : read_(read), limit_(limit) {}
    void MoveTo(uint32_t offset) { offset_ = offset; }
    uint32_t Offset() const { return offset_; }
    bool Bytes(void* buffer, uint32_t count)
    {
        // Comparing against the room left avoids a 32-bit wrap in offset_ + count. With a limit of
        // 100 and an offset of 90, a count of 10 passes and 11 is refused.
        if (offset_ > limit_ || count > limit_ - offset_) return false;
        if (!read_(offset_, buffer, count)) return false;
        offset_ += count;
        return true;
    }
    // Applies the same bound as Bytes but does not call the reader, so reserved areas are checked
    // for fit and their contents stay unread.
    bool Skip(uint32_t count)
    {
        if (offset_ > limit_ || count > limit_ - offset_) return false;
        offset_ += count;
        return true;
    }
    // A terminated name of at most 255 bytes.
    bool Name(std::string& name)
    {
        name.clear();
        for (;;) {
            char c;
            if (!Bytes(&c, 1)) return false;
            if (c == '\0') return true;
            // The terminator is tested first, so a name of 255 bytes followed by a zero is
            // accepted, while a 256th non-zero byte ends the read.
            if (name.size() + 1 >= kLongestName) return false;
            name += c;
        }
    }

private:
    const CabinetByteReader& read_;
    uint32_t limit_;
    uint32_t offset_ = 0;
};

}  // namespace

// On NotACabinet the caller's directory is left as it was; later failures leave it holding
// whatever had been read by then.
HeaderResult ReadCabinetDirectory(const CabinetByteReader& read, CabinetDirectory& directory, bool filesToo)
{
    uint8_t header[36];
    // Read without the cursor, because the size that bounds the cursor is itself in these 36
    // bytes.
    if (!read(0, header, sizeof header)) return HeaderResult::NotACabinet;
    if (std::memcmp(header, "MSCF", 4) != 0) return HeaderResult::NotACabinet;
    directory = CabinetDirectory{};
    directory.cabinetSize = Little32(header + 8);
    const uint32_t filesOffset = Little32(header + 16);
    directory.versionMinor = header[24];
    directory.versionMajor = header[25];
    const uint16_t folderCount = Little16(header + 26);
    const uint16_t fileCount = Little16(header + 28);
    directory.flags = Little16(header + 30);
    directory.setId = Little16(header + 32);
    directory.cabinetIndex = Little16(header + 34);
    // Tested after the fixed fields are stored, so the caller can still see which version was
    // refused.
    if (directory.versionMajor != 1) return HeaderResult::UnknownVersion;
    if (directory.cabinetSize < sizeof header) return HeaderResult::Corrupt;

    HeaderCursor cursor(read, directory.cabinetSize);
    cursor.MoveTo(sizeof header);
    uint8_t folderReserve = 0;
    // The optional parts follow the fixed header in a set order: reserve sizes and reserved bytes,
    // previous names, next names. Each must be consumed in turn, or the folder table would be read
    // from the wrong place.
    if (directory.flags & kHasReserve) {
        uint8_t sizes[4];
        if (!cursor.Bytes(sizes, 4)) return HeaderResult::Corrupt;
        directory.hasReserve = true;
        folderReserve = sizes[2];
        directory.dataReserve = sizes[3];
        if (!cursor.Skip(Little16(sizes))) return HeaderResult::Corrupt;
    }
    if (directory.flags & kHasPrevious) {
        if (!cursor.Name(directory.previousCabinet) || !cursor.Name(directory.previousDisk))
            return HeaderResult::Corrupt;
    }
    if (directory.flags & kHasNext) {
        if (!cursor.Name(directory.nextCabinet) || !cursor.Name(directory.nextDisk)) return HeaderResult::Corrupt;
    }
    for (uint16_t i = 0; i < folderCount; ++i) {
        uint8_t entry[8];
        // Each 8-byte folder entry is followed by its reserved bytes, so the step from one entry
        // to the next is 8 + folderReserve.
        if (!cursor.Bytes(entry, 8) || !cursor.Skip(folderReserve)) return HeaderResult::Corrupt;
        const CabinetFolder folder{Little32(entry), Little16(entry + 4), Little16(entry + 6)};
        // A folder without blocks may carry any offset, since nothing is read there.
        if (folder.dataOffset >= directory.cabinetSize && folder.dataBlocks > 0) return HeaderResult::Corrupt;
        directory.folders.push_back(folder);
    }
    directory.fileCount = fileCount;
    // The folders have been read and checked even in this short form; only the file entries are
    // left out.
    if (!filesToo) return HeaderResult::Ok;
    // The file table is found by its own offset rather than by following on from the folders.
    cursor.MoveTo(filesOffset);
    for (uint16_t i = 0; i < fileCount; ++i) {
        uint8_t entry[16];
        CabinetFileEntry file;
        if (!cursor.Bytes(entry, 16) || !cursor.Name(file.name)) return HeaderResult::Corrupt;
        file.size = Little32(entry);
        file.folderOffset = Little32(entry + 4);
        file.folder = Little16(entry + 8);
        file.date = Little16(entry + 10);
        file.time = Little16(entry + 12);
        file.attributes = Little16(entry + 14);
        const bool continued = file.folder >= kContinuedFromPrevious;
        // The special numbers from 0xFFFD up name no folder here and are let through; any other
        // number must index the folders just read.
        if (!continued && file.folder >= directory.folders.size()) return HeaderResult::Corrupt;
        directory.files.push_back(std::move(file));
    }
    return HeaderResult::Ok;
}

// The seed is XORed into the result, so one call's sum can seed the next. The last one to three
// bytes are joined with the first of them highest, unlike the little-endian words: 01 02 03 04 05
// 06 07 with seed 0 gives 0x04030201 ^ 0x00050607 = 0x04060406.
uint32_t CabinetChecksum(const uint8_t* bytes, uint32_t count, uint32_t seed)
{
    uint32_t sum = seed;
    uint32_t words = count / 4;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Sixteen words a step in four lanes: the same XOR of the words, at a fraction of the time (every byte of a
    // cabinet goes through here).
    if (words >= 16) {
        __m128i lanes[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (; words >= 16; words -= 16, bytes += 64)
            for (int lane = 0; lane < 4; ++lane)
                lanes[lane] = _mm_xor_si128(lanes[lane],
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * lane)));
        // XOR does not depend on order, so the lanes fold to the same value as word by word. For
        // 70 bytes, one step takes 64, the loop below takes one word, and the switch the last two
        // bytes.
        const __m128i all = _mm_xor_si128(_mm_xor_si128(lanes[0], lanes[1]), _mm_xor_si128(lanes[2], lanes[3]));
        alignas(16) uint32_t folded[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(folded), all);
        sum ^= folded[0] ^ folded[1] ^ folded[2] ^ folded[3];
    }
#endif
    for (; words > 0; --words, bytes += 4) sum ^= Little32(bytes);
    uint32_t tail = 0;
    switch (count % 4) {
    case 3: tail |= static_cast<uint32_t>(*bytes++) << 16; [[fallthrough]];
    case 2: tail |= static_cast<uint32_t>(*bytes++) << 8; [[fallthrough]];
    case 1: tail |= *bytes++; [[fallthrough]];
    default: break;
    }
    return sum ^ tail;
}

HeaderResult CheckFolderData(const CabinetByteReader& read, const CabinetDirectory& directory,
                             std::vector<std::vector<DataBlockPlace>>* places)
{
    constexpr uint32_t kLargestUnpackedBlock = 32768 + 6144;
    std::vector<uint64_t> unpacked(directory.folders.size(), 0);
    std::vector<uint8_t> data;
    // Drops earlier contents and gives each folder a list, empty when it has no blocks.
    if (places) places->assign(directory.folders.size(), {});
    for (size_t f = 0; f < directory.folders.size(); ++f) {
        const CabinetFolder& folder = directory.folders[f];
        HeaderCursor cursor(read, directory.cabinetSize);
        cursor.MoveTo(folder.dataOffset);
        const bool storedFolder = (folder.compression & 0x000F) == 0;
        // Blocks lie back to back: the cursor ends one block exactly at the header of the next.
        for (uint32_t block = 0; block < folder.dataBlocks; ++block) {
            uint8_t head[8];
            const uint32_t headerOffset = cursor.Offset();
            if (!cursor.Bytes(head, 8) || !cursor.Skip(directory.dataReserve)) return HeaderResult::Corrupt;
            const uint32_t stored = Little32(head);
            const uint16_t packedSize = Little16(head + 4);
            const uint16_t unpackedSize = Little16(head + 6);
            if (unpackedSize > kLargestUnpackedBlock) return HeaderResult::Corrupt;
            if (storedFolder && packedSize != unpackedSize) return HeaderResult::Corrupt;
            data.resize(packedSize);
            if (!cursor.Bytes(data.data(), packedSize)) return HeaderResult::Corrupt;
            // The sum covers the packed data first and then the two size fields, leaving out the
            // reserved bytes. A stored value of 0 means the block carries no checksum.
            if (stored != 0 && CabinetChecksum(head + 4, 4, CabinetChecksum(data.data(), packedSize, 0)) != stored)
                return HeaderResult::Corrupt;
            // The unpacked offset is taken before this block's size is added. It fits 32 bits:
            // 65535 blocks of at most 38912 bytes stay below 4 GiB.
            if (places)
                (*places)[f].push_back({headerOffset, static_cast<uint32_t>(unpacked[f]), packedSize, unpackedSize});
            unpacked[f] += unpackedSize;
        }
    }
    for (const CabinetFileEntry& file : directory.files) {
        if (file.folder >= directory.folders.size()) continue;  // continued files: their data is elsewhere
        // Added in 64 bits, so a large offset plus a large size cannot wrap round to a value that
        // seems to fit. The loop has nothing to check when the directory was read without its
        // files.
        if (static_cast<uint64_t>(file.folderOffset) + file.size > unpacked[file.folder]) return HeaderResult::Corrupt;
    }
    return HeaderResult::Ok;
}

}  // namespace cabinet
