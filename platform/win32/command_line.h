// Windows command lines: split into arguments as the Microsoft C runtime builds argv, and quoted back.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// The first argument ends at the closing quote when it starts with one, else at the first blank or tab, and
// takes no backslash rules. The others: blanks and tabs separate outside quotes; 2n backslashes before a quote
// give n backslashes and the quote toggles quoting; 2n+1 backslashes before a quote give n backslashes and a
// literal quote; "" inside quotes gives one literal quote; other backslashes are literal.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// The argument in the form SplitCommandLine reads back unchanged (quoted when it needs to be, or when asked).
std::wstring QuoteArgument(std::wstring_view argument, bool alwaysQuote = false);

// A program command line with its program token quoted, so that a blank in the program's path never lets a
// shorter name run instead. The token ends at the earliest ".exe", ".cmd" or ".bat" (any case) followed by a
// blank, a tab or the line's end; without one at the first blank; a token already in quotes keeps its end.
// folder goes inside the quotes in front of the token. Leading blanks are dropped; the rest follows unchanged.
std::wstring QuoteProgramToken(std::wstring_view commandLine, std::wstring_view folder = {});

// Sets the text GetCommandLineW gives (a program's main hands its arguments over once; tests set their own).
void SetProcessCommandLine(std::wstring_view commandLine);
// The command line of quoted arguments for a main's argc and argv (UTF-8).
std::wstring CommandLineFromArguments(int argc, const char* const* argv);

} // namespace win32

// The process's command line: the text last set, else the host's arguments of this process quoted.
extern "C" LPCWSTR GetCommandLineW();
