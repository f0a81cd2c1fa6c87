/*
 * Turns a Windows command line into arguments and back, quotes a line's program token, and keeps
 * the text that GetCommandLineW hands out. QuoteArgument writes the form that SplitCommandLine
 * undoes, and CommandLineFromArguments joins such arguments into a line. When no text has been
 * set, GetCommandLineW builds one from the host's argument list and stores it through
 * SetProcessCommandLine. Threads share the stored texts under one mutex.
 */
#include "platform/win32/command_line.h"

#include "platform/win32/host_path.h"

#include <cwctype>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>

namespace win32 {
namespace {
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
} // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line)
{
    std::vector<std::wstring> args;
    size_t i = 0;
    // The program name.
    std::wstring program;
    // Arguments start right after the closing quote, even without a blank: "a b"c gives the
    // program a b and the argument c.
    if (i < line.size() && line[i] == L'"') {
        ++i;
        while (i < line.size() && line[i] != L'"')
            program += line[i++];
        if (i < line.size())
            ++i;
    } else {
        while (i < line.size() && !IsBlank(line[i]))
            program += line[i++];
    }
    args.push_back(program);

    while (true) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::wstring arg;
        bool quoted = false;
        // Quotes may open in mid-word: a" b"c is the one argument a bc. An empty pair gives an
        // empty argument, and a quote left open runs to the end of the line.
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            if (line[i] == L'\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == L'\\') {
                    ++slashes;
                    ++i;
                }
                // With an even count the quote is left unread, and the next turn of the loop takes
                // it as a toggle. Three backslashes and a quote give one backslash (3 / 2) and a
                // literal quote.
                if (i < line.size() && line[i] == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
                continue;
            }
            if (line[i] == L'"') {
                // Quoting stays on after the pair, so "a""b c" is one argument, a"b c.
                if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                    arg += L'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += line[i++];
        }
        args.push_back(arg);
    }
    return args;
}

std::wstring QuoteArgument(std::wstring_view argument, bool alwaysQuote)
{
    // An empty argument has to be quoted, or it would vanish between the blanks when the line is
    // split.
    if (!alwaysQuote && !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') {
            out.append(slashes * 2 + 1, L'\\');
            out += L'"';
        } else {
            out.append(slashes, L'\\');
            out += c;
        }
        slashes = 0;
    }
    out.append(slashes * 2, L'\\');  // backslashes before the closing quote are doubled
    out += L'"';
    return out;
}

namespace {
// Where the program token of an unquoted line ends: after the earliest program extension that a blank, a tab or
// the end follows; else at the first blank.
size_t ProgramTokenEnd(std::wstring_view line)
{
    for (size_t dot = line.find(L'.'); dot != std::wstring_view::npos; dot = line.find(L'.', dot + 1)) {
        const size_t end = dot + 4;
        // The extension must end the name: in my.exe.old a dot follows .exe, so the search goes
        // on.
        if (end > line.size() || (end < line.size() && !IsBlank(line[end])))
            continue;
        std::wstring extension(line.substr(dot + 1, 3));
        for (auto& c : extension)
            c = static_cast<wchar_t>(std::towlower(c));
        if (extension == L"exe" || extension == L"cmd" || extension == L"bat")
            return end;
    }
    size_t end = 0;
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    return end;
}
} // namespace

std::wstring QuoteProgramToken(std::wstring_view commandLine, std::wstring_view folder)
{
    size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start]))
        ++start;
    const std::wstring_view line = commandLine.substr(start);
    std::wstring_view token, rest;
    if (!line.empty() && line[0] == L'"') {
        const size_t close = line.find(L'"', 1);
        token = line.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1);
        rest = close == std::wstring_view::npos ? std::wstring_view{} : line.substr(close + 1);
    } else {
        const size_t end = ProgramTokenEnd(line);
        token = line.substr(0, end);
        rest = line.substr(end);
    }
    std::wstring out = L"\"";
    out.append(folder);
    out.append(token);
    out += L'"';
    out.append(rest);
    return out;
}

} // namespace win32

namespace win32 {
namespace {

std::mutex processCommandLineLock;
// Every text ever set stays for the life of the process: a pointer GetCommandLineW gave out stays valid.
std::list<std::wstring>& CommandLineTexts()
{
    // List nodes stay put as the list grows, and the list is never destroyed, so the pointers also
    // hold during static destruction.
    static auto* texts = new std::list<std::wstring>;
    return *texts;
}

std::wstring CommandLineOfThisProcess()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\0', start);
        arguments.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? bytes.size() : end + 1;
    }
    // Taken only once the vector is full: growing it could move the strings and leave earlier
    // pointers dangling.
    std::vector<const char*> pointers;
    for (const auto& argument : arguments)
        pointers.push_back(argument.c_str());
    return CommandLineFromArguments(static_cast<int>(pointers.size()), pointers.data());
}

} // namespace

void SetProcessCommandLine(std::wstring_view commandLine)
{
    std::lock_guard guard(processCommandLineLock);
    CommandLineTexts().emplace_back(commandLine);
}

std::wstring CommandLineFromArguments(int argc, const char* const* argv)
{
    std::wstring line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += L' ';
        const std::wstring argument = FromUtf8(argv[i]);
        // The program name takes no backslash rules: only quotes around it when it has a blank.
        if (i == 0)
            line += argument.find_first_of(L" \t") == std::wstring::npos ? argument : L'"' + argument + L'"';
        else
            line += QuoteArgument(argument);
    }
    return line;
}

} // namespace win32

extern "C" LPCWSTR GetCommandLineW()
{
    {
        std::lock_guard guard(win32::processCommandLineLock);
        if (!win32::CommandLineTexts().empty()) return win32::CommandLineTexts().back().c_str();
    }
    // The first guard has ended by now: SetProcessCommandLine locks the same mutex, which a thread
    // cannot take twice.
    win32::SetProcessCommandLine(win32::CommandLineOfThisProcess());
    std::lock_guard guard(win32::processCommandLineLock);
    return win32::CommandLineTexts().back().c_str();
}
