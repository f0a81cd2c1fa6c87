// The directory of an MS-CAB cabinet: its header, folders and file entries, read from outside bytes with every
// offset, count and name checked, so that a damaged cabinet is refused before any data is decompressed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cabinet {

// Special folder numbers of a file entry: its data begins in an earlier cabinet, goes on in a later one, or both.
constexpr uint16_t kContinuedFromPrevious = 0xFFFD;
constexpr uint16_t kContinuedToNext = 0xFFFE;
constexpr uint16_t kContinuedPreviousAndNext = 0xFFFF;

struct CabinetFolder {
    uint32_t dataOffset;
    uint16_t dataBlocks;
    uint16_t compression;  // low four bits: 0 stored, 1 MSZIP, 2 Quantum, 3 LZX
};

struct CabinetFileEntry {
    uint32_t size;
    uint32_t folderOffset;
    uint16_t folder;
    uint16_t date;
    uint16_t time;
    uint16_t attributes;
    std::string name;  // the bytes as stored
};

struct CabinetDirectory {
    uint32_t cabinetSize = 0;
    uint8_t versionMinor = 0;
    uint8_t versionMajor = 0;
    uint16_t flags = 0;
    uint16_t setId = 0;
    uint16_t cabinetIndex = 0;
    bool hasReserve = false;
    uint8_t dataReserve = 0;  // bytes reserved in each data block's header
    uint16_t fileCount = 0;  // as the header tells it; `files` holds the entries when they were read
    std::string previousCabinet, previousDisk, nextCabinet, nextDisk;
    std::vector<CabinetFolder> folders;
    std::vector<CabinetFileEntry> files;
};

enum class HeaderResult { Ok, NotACabinet, UnknownVersion, Corrupt, ReadFailed };

// Reads bytes of the cabinet: `count` bytes at `offset` into `buffer`; false when they cannot all be read.
using CabinetByteReader = std::function<bool(uint32_t offset, void* buffer, uint32_t count)>;

// Reads the header only (filesToo false) or the whole directory.
HeaderResult ReadCabinetDirectory(const CabinetByteReader& read, CabinetDirectory& directory, bool filesToo = true);

// Where one data block lies: the offset of its header in the cabinet and of its bytes in the folder's unpacked data.
struct DataBlockPlace {
    uint32_t headerOffset;
    uint32_t unpackedOffset;
    uint16_t packedSize;
    uint16_t unpackedSize;
};

// Walks every data block of every folder: each must lie inside the cabinet, carry a matching checksum (when it has
// one) and unpack to at most 32 KiB (+6 KiB for LZX), a stored block to as many bytes as it holds; every file must
// end inside its folder's unpacked data. With `places`, each folder's blocks are listed there.
HeaderResult CheckFolderData(const CabinetByteReader& read, const CabinetDirectory& directory,
                             std::vector<std::vector<DataBlockPlace>>* places = nullptr);

// The checksum of a data block (MS-CAB): the 32-bit little-endian words of the bytes folded with XOR.
uint32_t CabinetChecksum(const uint8_t* bytes, uint32_t count, uint32_t seed);

}  // namespace cabinet
