// Text crossing into libmsi: UTF-8 whatever the machine's code page is; the buffer protocol of the getters.
#include "platform/installer/msi_text.h"

#include "platform/win32/host_path.h"
#include "platform/win32/winerror.h"

#include <algorithm>

namespace msi_service {

std::string ToUtf8(std::wstring_view text)
{
    return win32::ToUtf8(text);
}

std::wstring FromUtf8(std::string_view text)
{
    return win32::FromUtf8(text);
}

// For "hello" a size of 6 fits; a size of 5 copies "hell" with a terminator and answers
// ERROR_MORE_DATA. In both cases *length becomes 5.
UINT CopyTextOut(std::wstring_view text, LPWSTR buffer, LPDWORD length)
{
    if (buffer == nullptr) {
        if (length != nullptr)
            *length = static_cast<DWORD>(text.size());
        return ERROR_SUCCESS;
    }
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The size is read first, because the next line overwrites it with the text's length.
    DWORD room = *length;
    *length = static_cast<DWORD>(text.size());
    // Leaves before the unsigned room - 1 could wrap around and before a terminator is written
    // into a buffer without space.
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
