// Text tests and names of the shell.
#include "app/TextUtilities.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/locale.h"

#include <cwchar>

int FindPackedGuid(const wchar_t* name)
{
    if (!name || !*name)
        return -1;
    const std::wstring full = name;
    const size_t dot = full.rfind(L'.');
    const size_t start = dot == std::wstring::npos ? 0 : dot + 1;
    // A packed GUID is 36 characters: 8, 4, 4, 4 and 12 digits with four underscores. Upper case
    // is needed because the text built below has upper-case digits.
    const std::wstring upper = win32::UpperCase(full.substr(start, 36));
    unsigned a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    if (std::swscanf(upper.c_str(), L"%8x_%4x_%4x_%4x_%4x%8x", &a, &b, &c, &d, &e, &f) != 6)
        return -1;
    // The scan also accepts fields with fewer digits than their width. Writing the numbers back at
    // full width and searching for that text refuses these: a first field "1A" becomes "0000001A",
    // which the name does not contain.
    const std::wstring canonical = win32::FormatW(L"%08X_%04X_%04X_%04X_%04X%08X", a, b, c, d, e, f);
    const size_t at = upper.find(canonical);
    return at == std::wstring::npos ? -1 : static_cast<int>(start + at);
}

bool HasNoLowerCase(const wchar_t* text)
{
    // Null and empty text have no lower-case letter and give true.
    for (const wchar_t* c = text; c && *c; ++c)
        if (win32::ToUpper(*c) != *c)
            return false;
    return true;
}

bool IsAllUpperCase(const wchar_t* text)
{
    // A letter with an upper-case form of its own is lower case; uncased characters do not count.
    return HasNoLowerCase(text);
}

const wchar_t* GetInstallStateName(int state)
{
    static const wchar_t* const names[] = {
        L"Not Used", L"Bad Configuration", L"Incomplete", L"Absent", L"Buffer Overflow", L"Invalid Argument",
        L"Unknown",  L"Broken", L"Advertised", L"Absent", L"Local", L"Source", L"Default",
    };
    // The offset of 7 maps state -7 to the first name and 5 to the last: 3 gives index 10,
    // "Local".
    return state < -7 || state > 5 ? L"Invalid State" : names[state + 7];
}

UINT GetLanguageNameResourceId(int language)
{
    static const struct {
        int language;
        UINT id;
    } names[] = {
        {7, 166},    {9, 168},    {12, 170},   {17, 177},   {18, 180},   {2052, 185}, {19, 187}, {1025, 36},
        {1030, 5013}, {1053, 12}, {1044, 13},  {3082, 14},  {1049, 15},  {1046, 16},  {1040, 17},
    };
    for (const auto& entry : names)
        if (entry.language == language)
            return entry.id;
    // Numbers must come in the form the table has: 1040 finds 17, but its primary language number
    // 16 is not listed and ends here.
    return 9;
}

std::wstring GetCrtLocaleName(LCID locale)
{
    // The buffers start empty, so a lookup that fails leaves its part blank, and a missing code
    // page is written as 0000.
    wchar_t language[128] = {}, country[128] = {}, codePage[16] = {};
    GetLocaleInfoW(locale, LOCALE_SENGLANGUAGE, language, 128);
    GetLocaleInfoW(locale, LOCALE_SENGCOUNTRY, country, 128);
    GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE, codePage, 16);
    return win32::FormatW(L"%s_%s.%04d", language, country, static_cast<int>(std::wcstol(codePage, nullptr, 10)));
}
