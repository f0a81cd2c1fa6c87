// Dotted version texts as 64-bit numbers.
#include "msi/QVParseVersion.h"

#include <cwctype>

uint64_t QVParseVersion(const wchar_t* version)
{
    uint32_t field[4] = {0, 0, 0, 0};
    const wchar_t* at = version ? version : L"";
    for (int i = 0; i < 4; ++i) {
        while (std::iswspace(static_cast<wint_t>(*at)))
            ++at;
        // A field that does not start with a digit ends the parsing, so "1.x.3" keeps only the 1.
        if (*at < L'0' || *at > L'9')
            break;
        uint32_t number = 0;
        for (; *at >= L'0' && *at <= L'9'; ++at)
            number = number * 10u + static_cast<uint32_t>(*at - L'0');
        field[i] = number;
        if (*at != L'.')
            break;
        ++at;
    }
    const uint32_t high = (field[0] << 16) | field[1];
    const uint32_t low = (field[2] << 16) | field[3];
    return (static_cast<uint64_t>(high) << 32) | low;
}
