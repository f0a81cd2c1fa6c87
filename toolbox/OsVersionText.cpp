// Operating-system version texts and names.
#include "toolbox/OsVersionText.h"

#include "platform/win32/crt_format.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/ResourceStrings.h"
#include "toolbox/TextUtilities.h"

#include <climits>
#include <cwchar>
#include <vector>

namespace KovoToolbox {

namespace {

// Reads a comma-separated operating-system version and turns it into numbers, into two comparable
// 64-bit words or into a display name. SplitOsVersionFields does the parsing for both
// ParseVersionWords and GetOsDisplayName, so they agree on blanks, missing fields and oversized
// numbers. The display name is a string-table text chosen by major and minor version and filled
// with the service-pack number.
constexpr const wchar_t* kBlanks = L" \t\r\n";
constexpr WORD kEnglish = 9;

void TrimRight(std::wstring& text, const wchar_t* characters)
{
    // A text made up only of the given characters has no last other one and is erased whole.
    const size_t last = text.find_last_not_of(characters);
    text.erase(last == std::wstring::npos ? 0 : last + 1);
}

// The runtime's text-to-long and text-to-int, whose results are 32 bits wide and saturate.
long long ToInt32Saturated(const std::wstring& piece)
{
    // Digits are read up to the first character that does not fit, and a piece without a number
    // gives 0. A piece of 4294967295 comes back as 2147483647.
    const long long value = std::wcstoll(piece.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

bool LoadOsName(UINT id, WORD language, std::wstring& text)
{
    try {
        LoadStringFromResource(GetThisModuleHandle(), id, text, language, false, nullptr);
    } catch (const KovoOutput::PrivateException&) {
        // The report went to the logs; the caller tries English next.
        text.clear();
    }
    // An empty text counts as not found, just like a failed load, so the caller has one case to
    // handle.
    return !text.empty();
}

}  // namespace

void TrimLeft(std::wstring& text, const wchar_t* characters)
{
    const size_t first = text.find_first_not_of(characters ? characters : kBlanks);
    text.erase(0, first == std::wstring::npos ? text.size() : first);
}

void SplitOsVersionFields(const wchar_t* text, DWORD& major, DWORD& minor, DWORD& build, WORD& servicePackMajor,
                          WORD& servicePackMinor)
{
    std::vector<std::wstring> pieces;
    if (text) {
        const std::wstring whole(text);
        size_t start = 0;
        // For "6, 1,7601,1" the loop collects 6, 1, 7601 and 1 and stops for want of a comma; the
        // fifth field then becomes 0. An empty text gives one empty piece, which also reads as 0.
        while (pieces.size() < 5) {
            const size_t comma = whole.find(L',', start);
            std::wstring piece = whole.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
            TrimLeft(piece, kBlanks);
            TrimRight(piece, kBlanks);
            pieces.push_back(piece);
            if (comma == std::wstring::npos)
                break;
            start = comma + 1;
        }
    }
    auto field = [&pieces](size_t index) { return index < pieces.size() ? ToInt32Saturated(pieces[index]) : 0; };
    major = static_cast<DWORD>(field(0));
    minor = static_cast<DWORD>(field(1));
    build = static_cast<DWORD>(field(2));
    // Only the low 16 bits survive the cast, so a field of 65537 becomes 1.
    servicePackMajor = static_cast<WORD>(field(3));
    servicePackMinor = static_cast<WORD>(field(4));
}

void MakeVersionWords(DWORD major, DWORD minor, DWORD build, WORD servicePackMajor, WORD servicePackMinor,
                      ULONGLONG& firstWord, ULONGLONG& secondWord)
{
    // Version 6,1,7601,1,0 gives 0x0000000600000001 and 0x00001DB100010000. With the weightier
    // field in the higher bits, comparing the words as numbers compares the fields in order. The
    // cast comes before the shift because a 32-bit value cannot be shifted by 32.
    firstWord = (static_cast<ULONGLONG>(major) << 32) | minor;
    // The service-pack fields widen without sign, so that a large one never spills into the build.
    secondWord = (static_cast<ULONGLONG>(build) << 32) | (static_cast<ULONGLONG>(servicePackMajor) << 16) |
                 servicePackMinor;
}

void ParseVersionWords(const wchar_t* text, ULONGLONG& firstWord, ULONGLONG& secondWord)
{
    // These may stay uninitialised, since SplitOsVersionFields assigns all five even for a null
    // text.
    DWORD major, minor, build;
    WORD servicePackMajor, servicePackMinor;
    SplitOsVersionFields(text, major, minor, build, servicePackMajor, servicePackMinor);
    MakeVersionWords(major, minor, build, servicePackMajor, servicePackMinor, firstWord, secondWord);
}

std::wstring GetOsDisplayName(const wchar_t* text, WORD language)
{
    DWORD major, minor, build;
    WORD servicePackMajor, servicePackMinor;
    SplitOsVersionFields(text, major, minor, build, servicePackMajor, servicePackMinor);
    UINT id = 0;
    if (major == 5 && minor == 0)
        id = 9402;
    else if (major == 5 && minor == 1)
        id = 9404;
    else if (major == 6 && minor == 0)
        id = 9406;
    else if (major == 6 && minor == 1)
        id = 9408;
    else
        return std::wstring();
    // The ids above name the system with a service pack, and the id just below each is used
    // without one: 6,1 with pack 1 takes 9408, with pack 0 it takes 9407.
    if (servicePackMajor == 0)
        --id;
    std::wstring name;
    // The second load runs only when the first yields nothing. If English fails too, the system
    // has no name.
    if (!LoadOsName(id, language, name) && !LoadOsName(id, kEnglish, name))
        return std::wstring();
    const std::wstring number = win32::FormatW(L"%u", static_cast<unsigned>(servicePackMajor));
    std::wstring filled;
    if (FormatMessageTextArgs(filled, name.c_str(), number.c_str()) < 0) {
        KovoOutput::DebugPrint(L"Operating-system name %u could not be filled: %s", id, name.c_str());
        return std::wstring();
    }
    return filled;
}

}  // namespace KovoToolbox
