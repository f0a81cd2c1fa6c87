// Width conversions of %s/%c arguments, through the process's ANSI code page.
#include "platform/win32/crt_format_text.h"

#include "platform/win32/code_page.h"

namespace win32::crt_detail {

void AppendNarrow(std::string& out, std::string_view text) {
    out.append(text);
}

void AppendNarrow(std::wstring& out, std::string_view text) {
    out += MultiByteToWide(CP_ACP, text);
}

void AppendWide(std::string& out, std::wstring_view text) {
    out += WideToMultiByte(CP_ACP, text);
}

void AppendWide(std::wstring& out, std::wstring_view text) {
    out.append(text);
}

}  // namespace win32::crt_detail
