// The data blocks' checksum: the fast fold must give what the word-by-word definition gives, for every length,
// alignment and seed (a wrong one refuses good cabinets or passes damaged ones).
#include "platform/cabinet/cabinet_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The definition: 32-bit little-endian words folded with XOR, then the last one to three bytes taken as a word,
// the first of them the highest.
uint32_t WordByWord(const uint8_t* bytes, uint32_t count, uint32_t seed)
{
    uint32_t sum = seed;
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
        sum ^= static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
               static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
    uint32_t tail = 0;
    for (; i < count; ++i) tail = tail << 8 | bytes[i];
    return sum ^ tail;
}

}  // namespace

TEST(CabinetChecksum, EveryLengthAlignmentAndSeedFoldsAsTheDefinitionSays)
{
    std::vector<uint8_t> bytes(32768 + 80);
    uint32_t state = 7;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 23);
    }
    for (uint32_t offset : {0u, 1u, 3u, 8u}) {
        for (uint32_t count = 0; count <= 300; ++count)
            for (uint32_t seed : {0u, 0xDEADBEEFu})
                ASSERT_EQ(cabinet::CabinetChecksum(bytes.data() + offset, count, seed),
                          WordByWord(bytes.data() + offset, count, seed))
                    << "offset " << offset << " count " << count << " seed " << seed;
        for (uint32_t count : {32767u, 32768u, 32769u, 32770u, 32771u})
            EXPECT_EQ(cabinet::CabinetChecksum(bytes.data() + offset, count, 1), WordByWord(bytes.data() + offset, count, 1))
                << "offset " << offset << " count " << count;
    }
}
