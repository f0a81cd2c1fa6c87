/*
 * Loads a string resource into a buffer that grows until the whole text fits, and throws when
 * there is no text.
 */
#include "config/ResourceModules.h"

#include "app/InstallerErrors.h"
#include "platform/win32/last_error.h"
#include "platform/win32/pe_resources.h"

#include <vector>

void LoadModuleString(HMODULE module, UINT id, std::wstring& text)
{
    std::vector<wchar_t> buffer(64);
    int length = LoadStringW(module, id, buffer.data(), static_cast<int>(buffer.size()));
    // LoadStringW cuts a long text to the buffer size less one, so 63 characters in a buffer of 64
    // may be incomplete and are loaded again with 128.
    while (length >= static_cast<int>(buffer.size()) - 1) {
        buffer.resize(buffer.size() + 64);
        length = LoadStringW(module, id, buffer.data(), static_cast<int>(buffer.size()));
    }
    if (length <= 0)
        throw ResourceNotFound(__FILE__, __LINE__, module, L"RT_STRING", MAKEINTRESOURCEW(id), GetLastError(),
                               L"Failed load %2 resource %3 from module %1.\r\nWindowsError %4");
    text.assign(buffer.data(), length);
}
