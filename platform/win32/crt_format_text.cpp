// Width conversions of %s/%c arguments.
#include "platform/win32/crt_format_text.h"

namespace win32::crt_detail {

void AppendNarrow(std::string& out, std::string_view text) {
    out.append(text);
}

void AppendNarrow(std::wstring& out, std::string_view text) {
    for (char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

void AppendWide(std::string& out, std::wstring_view text) {
    for (wchar_t c : text)
        out.push_back(static_cast<unsigned>(c) < 0x100 ? static_cast<char>(c) : '?');
}

void AppendWide(std::wstring& out, std::wstring_view text) {
    out.append(text);
}

}  // namespace win32::crt_detail
