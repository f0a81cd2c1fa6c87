#include "wizard/DialogStrings.h"

#include "platform/win32/format_message.h"
#include "platform/win32/pe_resources.h"

std::wstring LoadDialogString(UINT id)
{
    const wchar_t* text = nullptr;
    const int length = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

std::wstring LoadDialogString(UINT id, const std::vector<std::wstring>& inserts)
{
    return win32::FormatInserts(LoadDialogString(id), inserts);
}
