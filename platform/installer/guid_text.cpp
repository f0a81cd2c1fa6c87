// Code texts: braces, dashes at their places, hexadecimal digits between.
#include "platform/installer/guid_text.h"

#include <cwctype>
#include <string_view>

namespace msi_service {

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

} // namespace msi_service
