// Windows locale names for the C run-time, mapped onto glibc's locales.
#include "platform/win32/crt_locale.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/host_path.h"
#include "platform/win32/locale.h"

#include <mutex>
#include <string>

namespace {

std::mutex crtLocaleLock;
std::wstring crtLocaleName = L"C";

std::wstring LocaleText(LCID lcid, LCTYPE type)
{
    wchar_t buffer[128] = {};
    return GetLocaleInfoW(lcid, type, buffer, 128) ? std::wstring(buffer) : std::wstring();
}

// The run-time name of a locale: "English_United States.1252".
std::wstring CrtName(LCID lcid, const std::wstring& codePage)
{
    return LocaleText(lcid, LOCALE_SENGLANGUAGE) + L"_" + LocaleText(lcid, LOCALE_SENGCOUNTRY) + L"." +
           (codePage.empty() ? LocaleText(lcid, LOCALE_IDEFAULTANSICODEPAGE) : codePage);
}

// The locale whose English language (and country, when given) names match; 0 for none.
LCID FindLocale(const std::wstring& language, const std::wstring& country)
{
    for (WORD primary = 1; primary < 0x400; ++primary) {
        for (WORD sub = 1; sub < 0x40; ++sub) {
            const LCID lcid = MAKELCID(MAKELANGID(primary, sub), SORT_DEFAULT);
            if (!IsValidLocale(lcid, 0))
                continue;
            if (win32::EqualsNoCase(LocaleText(lcid, LOCALE_SENGLANGUAGE), language) &&
                (country.empty() || win32::EqualsNoCase(LocaleText(lcid, LOCALE_SENGCOUNTRY), country)))
                return lcid;
        }
    }
    return 0;
}

// glibc's C.UTF-8 differs from its built-in C locale only in the character type, yet set whole it is read from a
// file per category (about 0.4 ms at every start): the other categories take the built-in C, which says the same.
void SetUtf8CLocale(int category)
{
    if (category == LC_ALL)
        std::setlocale(LC_ALL, "C");
    std::setlocale(category == LC_ALL || category == LC_CTYPE ? LC_CTYPE : category,
                   category == LC_ALL || category == LC_CTYPE ? "C.UTF-8" : "C");
}

}  // namespace

extern "C" wchar_t* _wsetlocale(int category, const wchar_t* locale)
{
    static thread_local std::wstring answer;
    std::lock_guard<std::mutex> guard(crtLocaleLock);
    if (!locale) {
        answer = crtLocaleName;
        return answer.data();
    }
    const std::wstring name = locale;
    std::wstring crtName;
    std::string hostName;
    if (name == L"C" || name == L"POSIX") {
        crtName = L"C";
    } else {
        LCID lcid = 0;
        std::wstring codePage;
        if (name.empty()) {
            lcid = GetUserDefaultLCID();
        } else {
            const size_t dot = name.find(L'.');
            const std::wstring place = name.substr(0, dot);
            codePage = dot == std::wstring::npos ? L"" : name.substr(dot + 1);
            if (!codePage.empty() && codePage.find_first_not_of(L"0123456789") != std::wstring::npos)
                return nullptr;
            const size_t underscore = place.find(L'_');
            lcid = FindLocale(place.substr(0, underscore),
                              underscore == std::wstring::npos ? L"" : place.substr(underscore + 1));
        }
        if (lcid == 0)
            return nullptr;
        crtName = CrtName(lcid, codePage);
        hostName = win32::ToUtf8(LocaleText(lcid, LOCALE_SISO639LANGNAME) + L"_" +
                                 LocaleText(lcid, LOCALE_SISO3166CTRYNAME)) + ".UTF-8";
    }
    if (hostName.empty() || !std::setlocale(category, hostName.c_str()))
        SetUtf8CLocale(category);
    crtLocaleName = crtName;
    answer = crtName;
    return answer.data();
}
