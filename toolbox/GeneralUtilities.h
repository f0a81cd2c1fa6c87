// Small services every subsystem uses: the time stamp of log lines, LANGID and code-page functions, language
// display names, wide/narrow conversions, text splitting, the install-order categories and product types.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

namespace KovoToolbox {

// "Mon Jan 05 09:03:07 2026": local time, no line break; a buffer of the calling thread, overwritten by its
// next call. Null when the time cannot be converted.
const wchar_t* GetTimeStampText();

int GetAnsiCodePageForLocale(LCID locale);
int GetAnsiCodePageForLangId(LANGID language);
unsigned GetCodePageForLanguage(LANGID language);
LANGID MakeDefaultSublanguage(LANGID language);
LANGID GetUserDefaultLangIdMapped();
LANGID GetFullLangIdForPrimaryLanguage(LANGID language);
void GetLanguageName(LANGID language, std::wstring& name);
void GetLanguageText(LANGID language, wchar_t* buffer);

// The languages of a module's string-table block and the one chosen for the user.
class ResourceLanguageSelector {
public:
    bool SelectLanguage(DWORD blockName, HMODULE module, LANGID preferred, UINT initialCodePage);

    const std::vector<LANGID>& GetLanguages() const { return languages_; }
    LANGID GetChosenLanguage() const { return chosen_; }
    LANGID GetPreferredLanguage() const { return preferred_; }
    WORD GetCodePage() const { return codePage_; }
    HMODULE GetModule() const { return module_; }

private:
    static BOOL CollectLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR self);

    std::vector<LANGID> languages_;
    LANGID chosen_ = 0;
    LANGID preferred_ = 0;
    WORD codePage_ = 0;
    HMODULE module_ = nullptr;
};

ResourceLanguageSelector& GetResourceLanguageSelector();

// Conversions into buffers of the array allocator (delete[] by the caller); null input gives null output.
void WideToNarrowAlloc(const wchar_t* text, char*& narrow, UINT codePage);
void NarrowToWideAlloc(const char* text, wchar_t*& wide, UINT codePage);

class WideTextFromNarrow {
public:
    WideTextFromNarrow(const char* text, UINT codePage) { NarrowToWideAlloc(text, text_, codePage); }
    ~WideTextFromNarrow() { delete[] text_; }
    WideTextFromNarrow(const WideTextFromNarrow&) = delete;
    WideTextFromNarrow& operator=(const WideTextFromNarrow&) = delete;
    const wchar_t* Get() const { return text_; }

private:
    wchar_t* text_ = nullptr;
};

bool IsLossyInCodePage(const wchar_t* text, UINT codePage);
// After a write into the string's buffer: -1 measures to the first zero byte, else min(length, size).
void SetNarrowStringLength(std::string& text, int length);
size_t SplitAndTrim(const std::wstring& text, wchar_t delimiter, std::vector<std::wstring>& pieces);
void SplitAtLastBar(const wchar_t* text, std::wstring& before, std::wstring& after);
size_t GetWideTextByteSize(const wchar_t* text);
size_t FindFirstZero(const WORD* values, size_t count);

int GetProductOrderCategoryIndex(const wchar_t* name);
int GetDefaultProductOrderCategoryIndex();
int GetProductTypeValue(const wchar_t* name);
bool IsKnownProductType(const wchar_t* name);

}  // namespace KovoToolbox
