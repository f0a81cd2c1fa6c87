// Conversions at the boundary to the XML library, through the platform's one UTF-16 converter.
#include "toolbox/XmlText.h"

#include "platform/win32/utf16_file.h"

#include <cstring>

namespace KovoToolbox {

std::u16string ToXmlText(std::wstring_view text)
{
    const std::string bytes = win32::ToUtf16LeBytes(text);
    // Two bytes make one unit, so a surrogate pair fills two units.
    std::u16string units(bytes.size() / 2, u'\0');
    // Low byte first; without the unsigned casts a byte from 0x80 up could sign-extend over the
    // high half. Bytes AC 20 give 0x20AC.
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return units;
}

std::wstring FromXmlText(const XMLCh* text)
{
    if (!text)
        return std::wstring();
    std::string bytes;
    // The text ends at its first zero unit. Each unit is split low byte first, whatever the
    // machine's byte order.
    for (const XMLCh* p = text; *p; ++p) {
        bytes += static_cast<char>(*p & 0xFF);
        bytes += static_cast<char>((*p >> 8) & 0xFF);
    }
    return win32::FromUtf16LeBytes(bytes.data(), bytes.size());
}

}  // namespace KovoToolbox
