// Collected reader problems and their numbered list.
#include "app/IniFileErrors.h"

// Collects problems in a list the caller owns and prints them later, so a reader can carry on past
// a bad line. Add goes by the list's size alone: it lists the problem, opens the counting entry or
// raises that entry's count. Print tells the counting entry by its nonzero notListed.
void IniFileErrors::Add(List& problems, int code, const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    if (problems.size() > kMaxListed) {
        ++problems.back().notListed;
        return;
    }
    if (problems.size() == kMaxListed) {
        // Problem 301 lands here with a count of 1; the size is then 301, so problem 302 takes the
        // branch above and makes it 2.
        problems.push_back(Entry{IniNoError, L"", L"", L"", 1});
        return;
    }
    problems.push_back(Entry{code, section ? section : L"", key ? key : L"", value ? value : L""});
}

const wchar_t* IniFileErrors::GetCodeText(int code)
{
    // Indexed by IniProblemCode, so the order must follow the enum.
    static const wchar_t* const texts[] = {
        L"No Error",  L"Bad Key",   L"Missing Key",   L"Missing Section", L"Specified file not found",
        L"Specified resource not found", L"Bad Value", L"Duplicate Key", L"Write Error",
    };
    if (code < 0 || code >= static_cast<int>(std::size(texts)))
        return L"<Unrecognized Error>";
    return texts[code];
}

void IniFileErrors::Print(std::wostream& out, const List& problems)
{
    int number = 0;
    for (const Entry& problem : problems) {
        if (problem.notListed) {
            out << ++number << L". More problems not listed: " << problem.notListed << L"\r\n";
            continue;
        }
        out << ++number << L". " << GetCodeText(problem.code) << L": [" << problem.section << L"]";
        if (!problem.key.empty())
            out << L" " << problem.key;
        if (!problem.value.empty())
            out << L" = " << problem.value;
        out << L"\r\n";
    }
}

void WriteErrorArgument(std::wostream& out, const IniFileProblemList& argument)
{
    IniFileErrors::Print(out, argument);
}
