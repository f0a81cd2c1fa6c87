// Looks at received text eight bytes at a time: ASCII runs, a byte's count, UTF-8 continuation bytes. A
// device's text passes several such looks on its way to the screen, and a byte at a time each cost more than
// the reading of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tpx {

namespace byte_runs_detail {
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t Word(const char* at) {
    uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// The number of bytes of `flags` whose high bit is set (no other bits set).
inline size_t CountFlags(uint64_t flags) { return static_cast<size_t>(((flags >> 7) * kOnes) >> 56); }
}  // namespace byte_runs_detail

// How many bytes from `bytes` on are ASCII (below 0x80).
inline size_t AsciiPrefix(const char* bytes, size_t count) {
    using namespace byte_runs_detail;
    size_t at = 0;
    while (at + 8 <= count && (Word(bytes + at) & kHighBits) == 0) at += 8;
    while (at < count && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
    return at;
}

// How many of the bytes are `byte`.
inline size_t CountByte(const char* bytes, size_t count, char byte) {
    using namespace byte_runs_detail;
    const uint64_t pattern = kOnes * static_cast<unsigned char>(byte);
    size_t found = 0, at = 0;
    for (; at + 8 <= count; at += 8) {
        const uint64_t x = Word(bytes + at) ^ pattern;   // a zero byte where `byte` was
        found += CountFlags(~(((x & ~kHighBits) + ~kHighBits) | x) & kHighBits);
    }
    for (; at < count; ++at) found += bytes[at] == byte;
    return found;
}

// How many of the bytes continue a UTF-8 character (10xxxxxx).
inline size_t CountContinuationBytes(const char* bytes, size_t count) {
    using namespace byte_runs_detail;
    size_t found = 0, at = 0;
    for (; at + 8 <= count; at += 8) {
        const uint64_t w = Word(bytes + at);
        found += CountFlags(w & ~(w << 1) & kHighBits);
    }
    for (; at < count; ++at) found += (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    return found;
}

}  // namespace tpx
