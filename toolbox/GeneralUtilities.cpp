// Time stamp, language and code-page tables, conversions and the part tables.
#include "toolbox/GeneralUtilities.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/clock.h"
#include "platform/win32/code_page.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/locale.h"
#include "platform/win32/pe_resources.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/ResourceStrings.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

namespace KovoToolbox {
namespace {

// Holds small lookup tables for languages, install order and product types with the functions that
// search them, next to helpers that convert, split and measure text. The lookups walk a table in
// order and give a fixed answer when nothing matches. Two things keep state between calls: the
// time stamp buffer of each thread, and the one ResourceLanguageSelector, which collects the
// languages of a string block and then picks one with the mapping and code-page functions defined
// here.
struct LangRow { LANGID key; LANGID value; };

// Keys are bare primary language numbers, values are full LANGIDs: 9 gives 1033 (0x0409), 10 gives
// 3082 (0x0C0A).
const LangRow kFullLangIds[] = {
    {9, 1033}, {12, 1036}, {17, 1041}, {18, 1042}, {7, 1031}, {19, 1043}, {1, 1025},
    {6, 1030}, {29, 1053}, {20, 1044}, {10, 3082}, {25, 1049}, {22, 1046}, {16, 1040},
};

// Chinese user settings for Hong Kong, Macau, Singapore and Taiwan are replaced by US English;
// 0x0804 is not listed and stays as it is.
const LangRow kUserDefaultMap[] = {{0x0C04, 0x0409}, {0x1404, 0x0409}, {0x1004, 0x0409}, {0x0404, 0x0409}};

struct NameRow { LANGID key; UINT messageId; };
// Keys mix bare primary numbers and full LANGIDs, so a lookup must use the form listed: 9 is
// found, 1033 is not.
const NameRow kLanguageNames[] = {
    {7, 9907}, {9, 9909}, {12, 9912}, {17, 9917}, {18, 9918}, {19, 9919}, {1025, 9135}, {1030, 9925},
    {1040, 9923}, {1044, 9920}, {1046, 9922}, {1049, 9921}, {1053, 9605}, {2052, 9952}, {3082, 9924},
};

struct TextRow { LANGID key; const wchar_t* text; };
// The row with key 0 ends the loop in GetLanguageText, so it must stay last.
const TextRow kSentencePunctuation[] = {{2052, L"\u3002"}, {0, nullptr}};

const wchar_t* const kOrderCategories[] = {L"QVARP", L"OEMARP", L"DotNetEngine", L"MSIEngine", L"VS2005",
                                           L"LegacyFavorFirst", L"", L"LegacyFavorLast", L"Patch"};
// A position in kOrderCategories counted from 0, between LegacyFavorFirst (5) and LegacyFavorLast
// (7). A name inserted before it shifts the positions, and this number must follow.
constexpr int kNoCategoryIndex = 6;

struct TypeRow { const wchar_t* name; int value; };
// No row may have the value 0: GetProductTypeValue returns 0 for an unknown name, and
// IsKnownProductType relies on that.
const TypeRow kProductTypes[] = {
    {L"ADE", 1000},     {L"Application", 2000}, {L"Module", 3000},    {L"Toolkit", 4000},
    {L"Driver", 5000},  {L"Run-Time", 6000},    {L"Utility", 7000},   {L"API", 8000},
    {L"Firmware", 9000}, {L"Reference", 10000}, {L"Other", 11000},    {L"XKB", 12000},
};

bool IsTrimmed(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Moves both ends inward over the characters IsTrimmed accepts. The second loop stops at begin, so
// a text of blanks gives an empty result.
std::wstring Trim(const std::wstring& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsTrimmed(text[begin]))
        ++begin;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

}  // namespace

const wchar_t* GetTimeStampText()
{
    static const wchar_t* const days[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    // One buffer per thread, so threads that log at the same time do not overwrite each other's
    // text. The stamp takes 24 characters and the terminator.
    thread_local wchar_t buffer[32];
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Both values index the name tables below; wMonth counts from 1, wDayOfWeek from 0 (Sunday).
    if (now.wMonth < 1 || now.wMonth > 12 || now.wDayOfWeek > 6)
        return nullptr;
    if (swprintf_s(buffer, 32, L"%s %s %02u %02u:%02u:%02u %04u", days[now.wDayOfWeek], months[now.wMonth - 1],
                   now.wDay, now.wHour, now.wMinute, now.wSecond, now.wYear) < 0)
        return nullptr;
    return buffer;
}

// Windows delivers the code page as decimal text, such as "1252", which is parsed here. A locale
// it does not know gives 0 without any report.
int GetAnsiCodePageForLocale(LCID locale)
{
    wchar_t text[10] = {};
    if (!GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE, text, 10))
        return 0;
    return static_cast<int>(std::wcstol(text, nullptr, 10));
}

int GetAnsiCodePageForLangId(LANGID language)
{
    return GetAnsiCodePageForLocale(MAKELCID(language, SORT_DEFAULT));
}

unsigned GetCodePageForLanguage(LANGID language)
{
    wchar_t text[6] = {};
    // The result need not be tested: on failure the zeroed buffer stays empty, wcstoul then
    // consumes nothing, and the end == text check reports it.
    GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE, text, 6);
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text, &end, 10);
    if (end == text) {
        KovoOutput::ReportError(ErrorRuntimeLibrary,
                                L"KovoToolbox: %s could not convert locale string '%s' to code page value.",
                                L"KovoToolbox::GetCodePageForLanguage", text);
        return 0;
    }
    return static_cast<unsigned>(value);
}

// The upper six bits of a LANGID hold the sublanguage. When they are 0 the default one (1) is set:
// 9 becomes 0x0409, while 0x0809 is returned unchanged.
LANGID MakeDefaultSublanguage(LANGID language)
{
    return (language & 0xFC00) == 0 ? static_cast<LANGID>(language | 0x0400) : language;
}

LANGID GetUserDefaultLangIdMapped()
{
    const LANGID user = GetUserDefaultLangID();
    for (const auto& row : kUserDefaultMap)
        if (row.key == user)
            return row.value;
    return user;
}

LANGID GetFullLangIdForPrimaryLanguage(LANGID language)
{
    for (const auto& row : kFullLangIds)
        if (row.key == language)
            return row.value;
    return language;
}

void GetLanguageName(LANGID language, std::wstring& name)
{
    for (const auto& row : kLanguageNames) {
        if (row.key == language) {
            LoadStringFromResource(GetThisModuleHandle(), row.messageId, name, KovoOutput::GetLanguage(), false, nullptr);
            return;
        }
    }
    name.clear();
}

// The caller's buffer needs room for two characters, the mark and its terminator. A language
// without a row leaves an empty text.
void GetLanguageText(LANGID language, wchar_t* buffer)
{
    if (!buffer)
        return;
    buffer[0] = 0;
    for (const TextRow* row = kSentencePunctuation; row->key != 0; ++row) {
        if (row->key == language) {
            std::wcscpy(buffer, row->text);
            return;
        }
    }
}

// Windows calls this once per language found; self carries the selector through the untyped
// parameter, and TRUE asks for the next language.
BOOL ResourceLanguageSelector::CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR self)
{
    reinterpret_cast<ResourceLanguageSelector*>(self)->languages_.push_back(language);
    return TRUE;
}

// Succeeds only if the block exists in the preferred language. The choice then goes to the user's
// mapped language, next to the first one with the same primary language and ANSI code page, and
// last to preferred. For a user with 0x0807 and a block in 0x0409 and 0x0407, 0x0407 is chosen:
// both have primary number 7 and code page 1252.
bool ResourceLanguageSelector::SelectLanguage(DWORD blockName, HMODULE module, LANGID preferred, UINT initialCodePage)
{
    chosen_ = preferred;
    preferred_ = preferred;
    codePage_ = static_cast<WORD>(initialCodePage);
    module_ = module;
    languages_.clear();
    EnumResourceLanguagesW(module, RT_STRING, MAKEINTRESOURCEW(blockName), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(this));
    auto has = [&](LANGID language) {
        for (LANGID l : languages_)
            if (l == language)
                return true;
        return false;
    };
    // On this exit the chosen language stays preferred and the code page stays initialCodePage, as
    // set at the start.
    if (languages_.empty() || !has(preferred))
        return false;
    const LANGID user = GetUserDefaultLangIdMapped();
    if (has(user)) {
        chosen_ = user;
    } else {
        const int userCodePage = GetAnsiCodePageForLangId(user);
        bool found = false;
        for (LANGID l : languages_) {
            // The low ten bits are the primary language. The code page is compared too because
            // variants of one language can differ in it, as Traditional (950) and Simplified
            // Chinese (936) do.
            if ((l & 0x3FF) == (user & 0x3FF) && GetAnsiCodePageForLangId(l) == userCodePage) {
                chosen_ = l;
                found = true;
                break;
            }
        }
        if (!found)
            chosen_ = preferred;
    }
    codePage_ = static_cast<WORD>(GetAnsiCodePageForLangId(chosen_));
    return true;
}

// All callers share this object, so the next SelectLanguage replaces the languages, module and
// code page that earlier callers read from it.
ResourceLanguageSelector& GetResourceLanguageSelector()
{
    static ResourceLanguageSelector selector;
    return selector;
}

// The first call only measures, the second converts. The length -1 makes both include the
// terminator, so size needs no extra byte. The output is set to null first and receives the buffer
// only on success, so a failed conversion leaves null.
void WideToNarrowAlloc(const wchar_t* text, char*& narrow, UINT codePage)
{
    narrow = nullptr;
    if (!text)
        return;
    const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        KovoOutput::ReportWindowsError(L"WideCharToMultiByte");
        return;
    }
    char* buffer = new char[static_cast<size_t>(size)];
    if (WideCharToMultiByte(codePage, 0, text, -1, buffer, size, nullptr, nullptr) <= 0) {
        delete[] buffer;
        KovoOutput::ReportWindowsError(L"WideCharToMultiByte");
        return;
    }
    narrow = buffer;
}

// The mirror of WideToNarrowAlloc, with the same two calls and the same null output on failure;
// size here counts wide characters, not bytes.
void NarrowToWideAlloc(const char* text, wchar_t*& wide, UINT codePage)
{
    wide = nullptr;
    if (!text)
        return;
    const int size = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (size <= 0) {
        KovoOutput::ReportWindowsError(L"MultiByteToWideChar");
        return;
    }
    wchar_t* buffer = new wchar_t[static_cast<size_t>(size)];
    if (MultiByteToWideChar(codePage, 0, text, -1, buffer, size) <= 0) {
        delete[] buffer;
        KovoOutput::ReportWindowsError(L"MultiByteToWideChar");
        return;
    }
    wide = buffer;
}

bool IsLossyInCodePage(const wchar_t* text, UINT codePage)
{
    char buffer[260] = {};
    if (!text)
        return false;
    WideCharToMultiByte(codePage, 0, text, -1, buffer, 259, nullptr, nullptr);
    return std::strchr(buffer, '?') != nullptr;
}

void SetNarrowStringLength(std::string& text, int length)
{
    const size_t capacity = text.size();
    if (length == -1) {
        // The last byte is left out of the search as the terminator's place: with a size of 8 and
        // no zero byte, the length becomes 7.
        const size_t limit = capacity ? capacity - 1 : 0;
        text.resize(strnlen(text.data(), limit));
        return;
    }
    // Never grows the string: a length of 300 on a size of 260 gives 260, and negative values
    // other than -1 give 0.
    text.resize(std::min(static_cast<size_t>(length < 0 ? 0 : length), capacity));
}

// Appends to pieces without clearing it and returns only the number added. Empty pieces between
// delimiters are kept, an empty rest after the last one is not: "a;;b;" adds "a", "" and "b".
size_t SplitAndTrim(const std::wstring& text, wchar_t delimiter, std::vector<std::wstring>& pieces)
{
    size_t added = 0;
    size_t start = 0;
    for (size_t at = text.find(delimiter); at != std::wstring::npos; at = text.find(delimiter, start)) {
        pieces.push_back(Trim(text.substr(start, at - start)));
        ++added;
        start = at + 1;
    }
    const std::wstring rest = text.substr(start);
    if (!rest.empty()) {
        pieces.push_back(Trim(rest));
        ++added;
    }
    return added;
}

void SplitAtLastBar(const wchar_t* text, std::wstring& before, std::wstring& after)
{
    if (!text || !*text) {
        before.clear();
        after.clear();
        return;
    }
    // Copied before either output is written, so text may point into before or after.
    const std::wstring whole = text;
    const size_t bar = whole.rfind(L'|');
    // Without a bar both outputs get the whole text; otherwise "a|b|c" gives "a|b" and "c".
    if (bar == std::wstring::npos) {
        before = whole;
        after = whole;
        return;
    }
    before = whole.substr(0, bar);
    after = whole.substr(bar + 1);
}

// "ab" gives 6: two units and the terminator, two bytes each. A character above 0xFFFF, possible
// where wchar_t has 32 bits, counts as two units, its surrogate pair. Null gives 0, an empty text
// 2.
size_t GetWideTextByteSize(const wchar_t* text)
{
    // Bytes as Windows counts them: UTF-16 units, terminator included.
    if (!text)
        return 0;
    size_t units = 1;
    for (const wchar_t* p = text; *p; ++p)
        units += static_cast<uint32_t>(*p) > 0xFFFF ? 2 : 1;
    return units * 2;
}

// A result equal to count means that no zero was found, so compare before using it as an index.
size_t FindFirstZero(const WORD* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (values[i] == 0)
            return i;
    return count;
}

// Case is ignored, so "patch" gives 8. An unknown name is no error: it gets kNoCategoryIndex.
int GetProductOrderCategoryIndex(const wchar_t* name)
{
    const wchar_t* wanted = name ? name : L"";
    for (int i = 0; i < static_cast<int>(std::size(kOrderCategories)); ++i)
        if (_wcsicmp(kOrderCategories[i], wanted) == 0)
            return i;
    return kNoCategoryIndex;
}

int GetDefaultProductOrderCategoryIndex()
{
    return kNoCategoryIndex;
}

int GetProductTypeValue(const wchar_t* name)
{
    if (!name)
        return 0;
    for (const auto& row : kProductTypes)
        if (_wcsicmp(row.name, name) == 0)
            return row.value;
    return 0;
}

bool IsKnownProductType(const wchar_t* name)
{
    return GetProductTypeValue(name) != 0;
}

}  // namespace KovoToolbox
