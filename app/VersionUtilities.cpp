// Four-field version numbers as text and as 64-bit values.
#include "app/VersionUtilities.h"

#include <algorithm>
#include <cwchar>
#include <string>

uint64_t ParseVersionString(const wchar_t* text)
{
    unsigned fields[4] = {0, 0, 0, 0};
    // The scan stops at the first field that does not fit and leaves the rest 0: "6.1" gives
    // 0x0006000100000000.
    if (text)
        std::swscanf(text, L"%u.%u.%u.%u", &fields[0], &fields[1], &fields[2], &fields[3]);
    return (uint64_t(fields[0]) << 48) | (uint64_t(fields[1]) << 32) | (uint64_t(fields[2]) << 16) | uint64_t(fields[3]);
}

void FormatVersion(DWORD high, DWORD low, wchar_t* buffer, size_t bufferSize, int fieldCount)
{
    if (!buffer || bufferSize == 0)
        return;
    const DWORD fields[4] = {high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF};
    const int count = std::clamp(fieldCount, 1, 4);
    std::wstring text;
    for (int i = 0; i < count; ++i)
        text += (i ? L"." : L"") + std::to_wstring(fields[i]);
    // One place is kept for the terminator: "10.20" in a buffer of 4 characters becomes "10.".
    const size_t length = std::min(text.size(), bufferSize - 1);
    std::wmemcpy(buffer, text.data(), length);
    buffer[length] = L'\0';
}

void FormatVersionPair(uint64_t version, wchar_t* buffer, size_t bufferSize, int fieldCount)
{
    // The upper half holds the first two fields and the lower half the last two, the layout
    // ParseVersionString builds.
    FormatVersion(static_cast<DWORD>(version >> 32), static_cast<DWORD>(version), buffer, bufferSize, fieldCount);
}
