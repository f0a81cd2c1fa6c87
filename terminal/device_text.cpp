// Received device text in Windows-1252 as the program's UTF-8 text.
#include "terminal/device_text.h"

#include "platform/tpxrte/byte_runs.h"

namespace {

// 0x80 to 0x9F of Windows-1252; the five bytes the code page leaves free keep their C1 control.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void put_utf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string device_text_to_utf8(const char* bytes, size_t count) {
    std::string out;
    out.reserve(count + count / 4);
    for (size_t i = 0; i < count; ++i) {
        // ASCII is the same in both: a run of it goes over whole.
        const size_t ascii = i + tpx::AsciiPrefix(bytes + i, count - i);
        out.append(bytes + i, ascii - i);
        if (ascii == count) break;
        i = ascii;
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        put_utf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
    }
    return out;
}
