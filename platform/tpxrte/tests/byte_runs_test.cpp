// The eight-bytes-at-a-time looks at received text give what a look at each byte gives, at every start and
// length, with the looked-for bytes at word edges, beside bytes that differ from them in one bit, and at the
// ends of the high range.
#include <gtest/gtest.h>

#include <string>

#include "platform/tpxrte/byte_runs.h"

namespace tpx::testing {
namespace {

size_t AsciiPrefixByByte(const std::string& s, size_t from, size_t count) {
    size_t n = 0;
    while (n < count && static_cast<unsigned char>(s[from + n]) < 0x80) ++n;
    return n;
}

size_t CountByteByByte(const std::string& s, size_t from, size_t count, char byte) {
    size_t n = 0;
    for (size_t i = from; i < from + count; ++i) n += s[i] == byte;
    return n;
}

size_t ContinuationsByByte(const std::string& s, size_t from, size_t count) {
    size_t n = 0;
    for (size_t i = from; i < from + count; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    return n;
}

TEST(ByteRuns, AgreeWithAByteByByteLookEverywhere) {
    // Counted by the compiler: the text holds a NUL.
    static const char kMixed[] = "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC\r\x0C\x0E\x8D\x8A\xFF\x7F\x80\xBF\xC0\x00\x0A\x0D";
    const std::string texts[] = {
        "VAL 00000000 67890\r\nVAL 00000001 67890\r\n\r\r\n\n\n\n\n\n\n\n\n",
        std::string(kMixed, sizeof kMixed - 1) +
            "\xE2\x80\xA9\xEF\xB7\x90 \xEF\xB7\x91" + std::string(17, '\n') + std::string(9, '\x8A'),
        std::string(40, '\x80') + std::string(40, 'x') + std::string(40, '\xFF'),
    };
    for (const std::string& text : texts) {
        for (size_t from = 0; from < text.size(); ++from) {
            for (size_t count = 0; from + count <= text.size(); ++count) {
                const char* at = text.data() + from;
                ASSERT_EQ(AsciiPrefix(at, count), AsciiPrefixByByte(text, from, count)) << from << "+" << count;
                ASSERT_EQ(CountContinuationBytes(at, count), ContinuationsByByte(text, from, count)) << from << "+" << count;
                for (char byte : {'\n', '\r', '\x8A', '\0', '\xFF'})
                    ASSERT_EQ(CountByte(at, count, byte), CountByteByByte(text, from, count, byte))
                        << from << "+" << count << " byte " << int(byte);
            }
        }
    }
}

}  // namespace
}  // namespace tpx::testing
