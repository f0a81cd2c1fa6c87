// File versions: texts field by field, each field capped at 65535; files through the version resource stand-in.
#include "platform/installer/file_version.h"

#include "platform/win32/version_info.h"

#include <algorithm>
#include <cwctype>
#include <vector>

namespace msi_service {

// Turns version texts and files' version resources into one 64-bit number, first field highest, so
// that integer comparison orders them. Both functions answer nothing, rather than zero, when they
// find no version.
std::optional<uint64_t> ParseVersionText(const std::wstring& text)
{
    if (text.empty() || !std::iswdigit(text[0]))
        return std::nullopt;
    uint64_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        uint64_t field = 0;
        while (i < text.size() && std::iswdigit(text[i]))
            field = std::min<uint64_t>(field * 10 + (text[i++] - L'0'), 0xFFFF);
        // All four rounds run even when the text ends early, so 1.2 packs as 1.2.0.0.
        value = (value << 16) | field;
        // After the fourth field a dot ends the parse and the rest is ignored; any other character
        // refuses the text.
        if (i < text.size() && text[i] == L'.')
            ++i;
        else if (i < text.size())
            return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> InstalledFileVersion(const std::wstring& path)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return std::nullopt;
    std::vector<char> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || info == nullptr)
        return std::nullopt;
    // Widened first, because shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
}

} // namespace msi_service
