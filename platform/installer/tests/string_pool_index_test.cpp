// The package check knows a pool by its lengths only; it must accept and refuse exactly the pools that
// decoding them whole does, and give the same text for every id.
#include "platform/installer/transform_format.h"

#include <gtest/gtest.h>

namespace {

using namespace msi_service::transform_format;

// Writes the lowest byte first, and bytes of the value above `bytes` are dropped: 1252 is 0x04E4,
// so four bytes give E4 04 00 00.
std::string PoolIndexLe(uint32_t value, unsigned bytes)
{
    std::string out;
    for (unsigned i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

// One entry: its length and references as stored (a long length takes two entries).
std::string PoolEntry(uint32_t length, unsigned references = 1)
{
    // A length that needs more than 16 bits starts with a zero word, then its high half, its low
    // half and the references: 0x10003 gives the words 0, 1, 3, 1. An entry whose first two words
    // are both zero is an empty one instead.
    if (length >= 0x10000)
        return PoolIndexLe(0, 2) + PoolIndexLe(length >> 16, 2) + PoolIndexLe(length & 0xffff, 2) + PoolIndexLe(references, 2);
    return PoolIndexLe(length, 2) + PoolIndexLe(references, 2);
}

struct PoolCase {
    const char* what;
    std::string pool;
    std::string data;
    bool valid;
};

TEST(StringPoolIndex, AcceptsAndReadsExactlyThePoolsDecodingAccepts)
{
    const std::string header1252 = PoolIndexLe(1252, 4), headerUtf8 = PoolIndexLe(65001, 4);
    const std::string longText(0x10003, 'x');
    // In the valid cases the lengths add up to the data exactly, as 3 + 0 + 2 does for the five
    // bytes of "abcde". The refused ones break that sum or cut an entry.
    const std::vector<PoolCase> cases = {
        {"empty pool, no data", "", "", true},
        {"header only", header1252, "", true},
        {"two strings and an empty entry", header1252 + PoolEntry(3) + PoolIndexLe(0, 4) + PoolEntry(2), "abcde", true},
        {"a code page 1252 text", header1252 + PoolEntry(4), "caf\xe9", true},
        {"a UTF-8 text", headerUtf8 + PoolEntry(5), "caf\xc3\xa9", true},
        {"a long entry", header1252 + PoolEntry(1) + PoolEntry(0x10003), "y" + longText, true},
        {"three-byte references", PoolIndexLe(1252u | 0x80000000u, 4) + PoolEntry(2), "ab", true},
        {"a pool not made of whole entries", header1252 + PoolEntry(3) + "x", "abc", false},
        {"data longer than the lengths", header1252 + PoolEntry(3), "abcd", false},
        {"data shorter than the lengths", header1252 + PoolEntry(3) + PoolEntry(2), "abcd", false},
        {"a long entry cut at the end", header1252 + PoolIndexLe(0, 2) + PoolIndexLe(1, 2), std::string(0x10000, 'x'), false},
        {"a huge length", header1252 + PoolEntry(0xFFFFFF), "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = DecodeStringPool(c.pool, c.data);
        // The index gets only the size of the data, so it has to reach the decoder's verdict
        // without seeing a single text byte.
        auto index = IndexStringPool(c.pool, c.data.size());
        // A wrong verdict ends the whole test, since the comparisons below dereference both
        // results.
        ASSERT_EQ(decoded.has_value(), c.valid);
        ASSERT_EQ(index.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(index->codepage, decoded->codepage);
        EXPECT_EQ(index->bytesPerReference, decoded->bytesPerReference);
        ASSERT_EQ(index->offsets.size(), decoded->strings.size());
        // The loop starts at id 0 and includes the size itself, so the two readers must also agree
        // at both edges of the range, where an id may have no text.
        for (unsigned id = 0; id <= decoded->strings.size(); ++id) {
            const std::string* text = decoded->Lookup(id);
            EXPECT_EQ(index->Has(id), text != nullptr) << "id " << id;
            auto read = index->Text(id, c.data);
            EXPECT_EQ(read.has_value(), text != nullptr) << "id " << id;
            // A text given by one side only is already reported above; this guard keeps the
            // missing one from being dereferenced.
            if (read && text) {
                EXPECT_EQ(*read, *text) << "id " << id;
            }
        }
    }
}

TEST(StringPoolIndex, TextsOfTheCodePageAreGivenAsUtf8)
{
    const std::string pool = PoolIndexLe(1252, 4) + PoolEntry(4);
    auto index = IndexStringPool(pool, 4);
    ASSERT_TRUE(index);
    // The pool stores four bytes but five come back, because the single byte E9 becomes C3 A9 in
    // UTF-8.
    EXPECT_EQ(index->Text(1, "caf\xe9"), std::optional<std::string>("caf\xc3\xa9"));
    // Data shorter than the index was made over gives no text rather than bytes past its end.
    EXPECT_EQ(index->Text(1, "ca"), std::nullopt);
}

} // namespace
