// Code texts: braces, dashes at their places, hexadecimal digits between.
#include "platform/installer/guid_text.h"

#include <cstdint>
#include <cwctype>
#include <string_view>

namespace msi_service {

// Checks braced GUID texts and packs them into 20 characters, from which descriptors are built.
// The packing relies on the check: its fixed offsets and digit conversion hold only for the
// 38-character layout, and a refused code comes back as an empty text.
bool IsGuidText(LPCWSTR text)
{
    if (text == nullptr)
        return false;
    std::wstring_view s(text);
    if (s.size() != 38 || s.front() != L'{' || s.back() != L'}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        wchar_t c = s[i];
        if (dash ? c != L'-' : !std::iswxdigit(static_cast<wint_t>(c)))
            return false;
    }
    return true;
}

namespace {

// Checks nothing itself: the range must lie inside the text and hold only hexadecimal digits, at
// most eight to fit 32 bits.
uint32_t HexValue(const std::wstring& text, size_t from, size_t digits)
{
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        wchar_t c = text[from + i];
        value = value * 16 + static_cast<uint32_t>(std::iswdigit(c) ? c - L'0' : (std::towlower(c) - L'a' + 10));
    }
    return value;
}

} // namespace

std::wstring CompressedGuid(const std::wstring& guid)
{
    static const wchar_t digits[] = L"!$%&'()*+,-.0123456789=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{}~";
    if (!IsGuidText(guid.c_str()))
        return std::wstring();
    // The code's bytes as stored: the first three fields little-endian, the last eight bytes as written.
    uint8_t bytes[16];
    // A first field of 12345678 ends up as the bytes 78 56 34 12.
    uint32_t first = HexValue(guid, 1, 8);
    uint32_t second = HexValue(guid, 10, 4), third = HexValue(guid, 15, 4);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(first >> (8 * i));
    bytes[4] = static_cast<uint8_t>(second), bytes[5] = static_cast<uint8_t>(second >> 8);
    bytes[6] = static_cast<uint8_t>(third), bytes[7] = static_cast<uint8_t>(third >> 8);
    // Text offsets of the digit pairs; the step from 22 to 25 passes the dash at 24.
    const size_t tail[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = static_cast<uint8_t>(HexValue(guid, tail[i], 2));
    std::wstring out;
    for (int word = 0; word < 4; ++word) {
        uint32_t value = bytes[word * 4] | bytes[word * 4 + 1] << 8 | bytes[word * 4 + 2] << 16 | static_cast<uint32_t>(bytes[word * 4 + 3]) << 24;
        // Five base-85 digits hold any 32-bit value, least significant first: 86 gives the digits
        // 1, 1, 0, 0, 0. The count is fixed, so small values are padded.
        for (int i = 0; i < 5; ++i, value /= 85)
            out += digits[value % 85];
    }
    return out;
}

std::wstring DarwinDescriptor(const std::wstring& productCode, const std::wstring& feature, const std::wstring& componentCode)
{
    std::wstring product = CompressedGuid(productCode), component = CompressedGuid(componentCode);
    if (product.empty() || component.empty())
        return std::wstring();
    // Both codes take 20 characters, so only the feature's length varies and its bounds can be
    // found from either end.
    return product + feature + L">" + component;
}

} // namespace msi_service
