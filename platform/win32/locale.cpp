// The locale table and the default-locale settings.
#include "platform/win32/locale.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

#include <cwchar>


namespace win32 {
namespace {

// One supported locale. GetLocaleInfoW answers from these fields alone, so supporting a locale
// means adding a row.
struct LocaleRow {
    LCID lcid;
    const wchar_t* iso639;
    const wchar_t* iso3166;
    const wchar_t* englishLanguage;
    const wchar_t* englishCountry;
    const wchar_t* nativeLanguage;
    const wchar_t* abbreviation;
    unsigned ansiCodePage;
    unsigned oemCodePage;
    unsigned countryCode;
};

// Row order matters: a bare language takes the first row with that primary language, so 9
// (English) gives 1033 because it stands before 2057.
const LocaleRow kLocales[] = {
    {1033, L"en", L"US", L"English", L"United States", L"English", L"ENU", 1252, 437, 1},
    {2057, L"en", L"GB", L"English", L"United Kingdom", L"English", L"ENG", 1252, 850, 44},
    {1031, L"de", L"DE", L"German", L"Germany", L"Deutsch", L"DEU", 1252, 850, 49},
    {3079, L"de", L"AT", L"German", L"Austria", L"Deutsch", L"DEA", 1252, 850, 43},
    {2055, L"de", L"CH", L"German", L"Switzerland", L"Deutsch", L"DES", 1252, 850, 41},
    {1036, L"fr", L"FR", L"French", L"France", L"fran\u00E7ais", L"FRA", 1252, 850, 33},
    {1041, L"ja", L"JP", L"Japanese", L"Japan", L"\u65E5\u672C\u8A9E", L"JPN", 932, 932, 81},
    {1042, L"ko", L"KR", L"Korean", L"Korea", L"\uD55C\uAD6D\uC5B4", L"KOR", 949, 949, 82},
    {2052, L"zh", L"CN", L"Chinese", L"People's Republic of China", L"\u4E2D\u6587(\u7B80\u4F53)", L"CHS", 936, 936, 86},
    {1028, L"zh", L"TW", L"Chinese", L"Taiwan", L"\u4E2D\u6587(\u7E41\u9AD4)", L"CHT", 950, 950, 886},
    {3076, L"zh", L"HK", L"Chinese", L"Hong Kong S.A.R.", L"\u4E2D\u6587(\u7E41\u9AD4)", L"ZHH", 950, 950, 852},
    {4100, L"zh", L"SG", L"Chinese", L"Singapore", L"\u4E2D\u6587(\u7B80\u4F53)", L"ZHI", 936, 936, 65},
    {5124, L"zh", L"MO", L"Chinese", L"Macao S.A.R.", L"\u4E2D\u6587(\u7E41\u9AD4)", L"ZHM", 950, 950, 853},
    {1043, L"nl", L"NL", L"Dutch", L"Netherlands", L"Nederlands", L"NLD", 1252, 850, 31},
    {1025, L"ar", L"SA", L"Arabic", L"Saudi Arabia", L"\u0627\u0644\u0639\u0631\u0628\u064A\u0629", L"ARA", 1256, 720, 966},
    {1030, L"da", L"DK", L"Danish", L"Denmark", L"dansk", L"DAN", 1252, 850, 45},
    {1053, L"sv", L"SE", L"Swedish", L"Sweden", L"svenska", L"SVE", 1252, 850, 46},
    {1044, L"nb", L"NO", L"Norwegian (Bokm\u00E5l)", L"Norway", L"norsk (bokm\u00E5l)", L"NOR", 1252, 850, 47},
    {3082, L"es", L"ES", L"Spanish", L"Spain", L"espa\u00F1ol", L"ESN", 1252, 850, 34},
    {1049, L"ru", L"RU", L"Russian", L"Russia", L"\u0440\u0443\u0441\u0441\u043A\u0438\u0439", L"RUS", 1251, 866, 7},
    {1046, L"pt", L"BR", L"Portuguese", L"Brazil", L"Portugu\u00EAs", L"PTB", 1252, 850, 55},
    {1040, L"it", L"IT", L"Italian", L"Italy", L"italiano", L"ITA", 1252, 850, 39},
    // A locale written only in Unicode: it has no ANSI code page.
    {1081, L"hi", L"IN", L"Hindi", L"India", L"\u0939\u093F\u0902\u0926\u0940", L"HIN", 0, 1, 91},
};

// Zero means the thread has chosen nothing and follows the user default; each new thread starts
// that way.
thread_local LCID threadLocale = 0;
// Zero again stands for no choice, and falls back to the machine's UI language.
thread_local LANGID threadUILanguage = 0;

// Needs an exact match, so callers resolve the default and neutral values first; null means the
// locale isn't supported.
const LocaleRow* FindRow(LCID lcid)
{
    for (const auto& row : kLocales)
        if (row.lcid == lcid)
            return &row;
    return nullptr;
}

// Turns the special values and bare languages into a concrete LCID. The result isn't checked
// against the table: a configured default or an unknown locale comes out as it is, and FindRow
// decides whether it is supported.
LCID ResolveLocale(LCID locale)
{
    switch (locale) {
    case LOCALE_USER_DEFAULT:
    case LOCALE_NEUTRAL:
        return GetUserDefaultLCID();
    case LOCALE_SYSTEM_DEFAULT:
        return GetSystemDefaultLCID();
    case LOCALE_INVARIANT:
        return 1033;
    default:
        break;
    }
    // A primary language without sublanguage stands for its default sublanguage.
    if (SUBLANGID(LANGIDFROMLCID(locale)) == SUBLANG_NEUTRAL || SUBLANGID(LANGIDFROMLCID(locale)) == SUBLANG_DEFAULT) {
        for (const auto& row : kLocales)
            if (PRIMARYLANGID(row.lcid) == PRIMARYLANGID(LANGIDFROMLCID(locale)))
                return row.lcid;
    }
    // Keeps the language half and drops the sort order above it: 0x00010C07 becomes 0x0C07, which
    // is 3079, German (Austria).
    return LANGIDFROMLCID(locale);
}

std::wstring Decimal(unsigned value)
{
    return std::to_wstring(value);
}

}  // namespace

}  // namespace win32

extern "C" {

LCID GetUserDefaultLCID()
{
    return win32::MachineSettings::Shared()->userLocale;
}

LCID GetSystemDefaultLCID()
{
    return win32::MachineSettings::Shared()->systemLocale;
}

LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }
// One setting serves both UI language functions, so the user's and the system's never differ.
LANGID GetUserDefaultUILanguage() { return win32::MachineSettings::Shared()->uiLanguage; }
LANGID GetSystemDefaultUILanguage() { return win32::MachineSettings::Shared()->uiLanguage; }

LCID GetThreadLocale()
{
    return win32::threadLocale ? win32::threadLocale : GetUserDefaultLCID();
}

// Stores the resolved number, not the special value: after a call with LOCALE_USER_DEFAULT the
// thread keeps today's default even if the setting changes later. A refused locale leaves the
// thread's choice as it was.
BOOL SetThreadLocale(LCID locale)
{
    if (!win32::FindRow(win32::ResolveLocale(locale))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    win32::threadLocale = win32::ResolveLocale(locale);
    return TRUE;
}

LANGID GetThreadUILanguage() { return win32::threadUILanguage ? win32::threadUILanguage : GetUserDefaultUILanguage(); }

// The language isn't checked against the table. Passing 0 clears the choice, and the return value
// is then the machine's UI language.
LANGID SetThreadUILanguage(LANGID language)
{
    win32::threadUILanguage = language;
    return GetThreadUILanguage();
}

// Drops the sort order but doesn't resolve, so a bare language such as 9 is not valid here
// although GetLocaleInfoW accepts it.
BOOL IsValidLocale(LCID locale, DWORD)
{
    return win32::FindRow(LANGIDFROMLCID(locale)) != nullptr;
}

// Works in three steps: find the row, build the text for the type, then measure or copy it. An
// unsupported type therefore fails with ERROR_INVALID_FLAGS even when only the size is asked for.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size)
{
    const win32::LocaleRow* row = win32::FindRow(win32::ResolveLocale(locale));
    // A null buffer is fine only with size 0, the call that asks for the length.
    if (!row || size < 0 || (size > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring value;
    // The table holds no user overrides, so this flag changes nothing and is removed; any other
    // flag bit stays in the value and ends in the default case.
    switch (type & ~(LOCALE_NOUSEROVERRIDE)) {
    case LOCALE_ILANGUAGE: {
        wchar_t hex[8];
        // Four hex digits with leading zeros: 1033 gives "0409".
        swprintf(hex, 8, L"%04x", static_cast<unsigned>(row->lcid));
        value = hex;
        break;
    }
    // For 3079 this gives "German (Austria)".
    case LOCALE_SLANGUAGE: value = std::wstring(row->englishLanguage) + L" (" + row->englishCountry + L")"; break;
    case LOCALE_SENGLANGUAGE: value = row->englishLanguage; break;
    case LOCALE_SABBREVLANGNAME: value = row->abbreviation; break;
    case LOCALE_SNATIVELANGNAME: value = row->nativeLanguage; break;
    case LOCALE_ICOUNTRY: value = win32::Decimal(row->countryCode); break;
    case LOCALE_SENGCOUNTRY: value = row->englishCountry; break;
    case LOCALE_SABBREVCTRYNAME: value = row->iso3166; break;
    case LOCALE_IDEFAULTCODEPAGE: value = win32::Decimal(row->oemCodePage); break;
    case LOCALE_IDEFAULTANSICODEPAGE: value = win32::Decimal(row->ansiCodePage); break;
    case LOCALE_SISO639LANGNAME: value = row->iso639; break;
    case LOCALE_SISO3166CTRYNAME: value = row->iso3166; break;
    case LOCALE_SNAME: value = std::wstring(row->iso639) + L"-" + row->iso3166; break;
    default:
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // Counted in characters with the terminator: "de-DE" needs 6.
    const int needed = static_cast<int>(value.size()) + 1;
    if (size == 0)
        return needed;
    // A short buffer is left untouched rather than filled with a cut text.
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The count includes the terminator, so c_str() delivers it along with the text.
    std::wmemcpy(data, value.c_str(), static_cast<size_t>(needed));
    return needed;
}

}  // extern "C"
