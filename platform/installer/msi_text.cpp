// UTF-8 conversion written out here: libmsi speaks UTF-8 whatever the machine's code page is.
#include "platform/installer/msi_text.h"

#include "platform/win32/host_path.h"
#include "platform/win32/winerror.h"

#include <algorithm>

namespace msi_service {

std::string ToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring FromUtf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        size_t extra;
        if (b < 0x80) { c = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
        else { out.push_back(0xFFFD); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(c));
        i += extra + 1;
    }
    return out;
}

UINT CopyTextOut(std::wstring_view text, LPWSTR buffer, LPDWORD length)
{
    if (buffer == nullptr) {
        if (length != nullptr)
            *length = static_cast<DWORD>(text.size());
        return ERROR_SUCCESS;
    }
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD room = *length;
    *length = static_cast<DWORD>(text.size());
    if (room == 0)
        return ERROR_MORE_DATA;
    size_t copied = std::min<size_t>(text.size(), room - 1);
    std::copy_n(text.data(), copied, buffer);
    buffer[copied] = L'\0';
    return text.size() >= room ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

std::string HostPathOf(LPCWSTR windowsPath)
{
    if (windowsPath == nullptr || *windowsPath == L'\0')
        return {};
    return win32::ToHostPath(windowsPath);
}

} // namespace msi_service
