// A new store's bytes, its file's and its write-ahead log's, as its build makes them: taken from the build when
// the program is built, written at run time instead of running the build.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace win32 {

struct StoreImage {
    std::span<const unsigned char> file;
    std::span<const unsigned char> log;
    // Where the build wrote the clock's time (as 8-byte big-endian integers): the time of the writing goes there.
    std::span<const uint32_t> fileStamps;
    std::span<const uint32_t> logStamps;
};

// Makes `file` and `file`-wal, neither there yet, from the image, the log with salts of its own and its checksums
// made again. False when they cannot be written, or when the clock's time would not take the 8 bytes the build
// gave it (SQLite stores an integer in as few as it needs); what was made is left for the caller to remove.
bool WriteStoreImage(const StoreImage& image, const std::string& file);

// SQLite's checksum of a log's bytes, carried on from `sums`; `bigEndian` as the log's header says.
void LogChecksum(const unsigned char* bytes, size_t size, bool bigEndian, uint32_t sums[2]);

} // namespace win32
