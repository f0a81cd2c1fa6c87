// A whole section of an INI file as GetPrivateProfileSectionW gives it, read in one call: the file's size bounds
// the section's text; should the file grow meanwhile, the buffer doubles until the section is no longer cut.
#pragma once

#include "platform/win32/file_attributes.h"
#include "platform/win32/profile.h"
#include "toolbox/LargeBuffer.h"

#include <algorithm>
#include <memory>

namespace KovoToolbox {

// The section's entries, each ended by a null, and after them one more null; `length` gets the units before it.
inline LargeTextBuffer ReadWholeProfileSection(const wchar_t* section, const wchar_t* path, DWORD& length)
{
    size_t size = 1024;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(path, GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0)
        size = std::clamp<size_t>(size_t(data.nFileSizeLow) + 4, size, size_t(1) << 26);
    LargeTextBuffer buffer(size);
    for (;;) {
        length = GetPrivateProfileSectionW(section, buffer.get(), static_cast<DWORD>(size - 1), path);
        if (length < size - 3 || size > 0x7FFFFFFFu / 2)
            break;
        size *= 2;
        buffer = LargeTextBuffer(size);
    }
    length = static_cast<DWORD>(std::min<size_t>(length, size - 2));
    buffer[length] = 0;
    buffer[length + 1] = 0;
    return buffer;
}

}  // namespace KovoToolbox
