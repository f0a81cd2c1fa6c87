/*
 * Fetches a string through a 1024-character buffer, so longer texts are cut; an id without a
 * string gives an empty text.
 */
#include "setup/ProgramStrings.h"

#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"

#include <vector>

std::wstring LoadProgramString(UINT id)
{
    std::vector<wchar_t> buffer(1024);
    const int length = LoadStringW(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
    return length > 0 ? std::wstring(buffer.data(), length) : std::wstring();
}
