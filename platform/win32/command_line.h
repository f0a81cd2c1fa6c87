// Windows command lines: split into arguments as the Microsoft C runtime builds argv, and quoted back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// The first argument ends at the closing quote when it starts with one, else at the first blank or tab, and
// takes no backslash rules. The others: blanks and tabs separate outside quotes; 2n backslashes before a quote
// give n backslashes and the quote toggles quoting; 2n+1 backslashes before a quote give n backslashes and a
// literal quote; "" inside quotes gives one literal quote; other backslashes are literal.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// The argument in the form SplitCommandLine reads back unchanged (quoted only when it needs to be).
std::wstring QuoteArgument(std::wstring_view argument);

} // namespace win32
