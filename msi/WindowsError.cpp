// The system's text of a Windows error code followed by the operation's context.
#include "msi/WindowsError.h"

#include "platform/win32/format_message.h"

WindowsError::WindowsError(DWORD code, const wchar_t* context) : code_(code), context_(context) {}

WindowsError::~WindowsError() = default;

IPylonString& WindowsError::Describe(IPylonString& text) const
{
    wchar_t* message = nullptr;
    // Inserts are ignored: no system text may read arguments that nobody passed.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code_, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    if (length != 0 && message != nullptr)
        text.Append(message);
    else
        text.AppendFormat(L"Windows Error %u", code_);
    if (message != nullptr)
        LocalFree(message);
    text.Append(L" ");
    text.Append(context_);
    return text;
}
