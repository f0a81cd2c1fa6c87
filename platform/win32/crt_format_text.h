// Text arguments of the formatter that come in the other width than the format: narrow text is
// in the ANSI code page, as the runtime's conversion of the process's code page gives it.
#pragma once

#include <string>
#include <string_view>

namespace win32::crt_detail {

void AppendNarrow(std::string& out, std::string_view text);
void AppendNarrow(std::wstring& out, std::string_view text);
void AppendWide(std::string& out, std::wstring_view text);
void AppendWide(std::wstring& out, std::wstring_view text);

}  // namespace win32::crt_detail
