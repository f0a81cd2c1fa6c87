// The typed reading operations of CConfigInfo over its in-memory setup.ini, and the raw section read that
// serves sections of bare names.
#include "config/ConfigInfo.h"

#include "app/InstallerErrors.h"
#include "config/ResourceModules.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/last_error.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/profile.h"
#include "toolbox/ProfileSectionText.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string_view>

// Conversion stops at the first character that is not a digit, so "1033x" gives 1033; text without
// a number gives 0.
LANGID ParseLanguageSuffix(const wchar_t* text)
{
    return static_cast<LANGID>(std::wcstoul(text, nullptr, 10));
}

namespace {

using ConfigEntryView = CConfigInfo::SectionMap::EntryView;

}  // namespace

template <class Entries>
void CConfigInfo::AssignSection(SectionMap& entries, const Entries& inFileOrder) const
{
    // Never waits: if another read holds the shared buffer, this one sorts without it. The lock
    // lasts until the function returns and so covers the whole Assign.
    const std::unique_lock own(sortKeysInUse_, std::try_to_lock);
    if (own.owns_lock())
        entries.Assign(inFileOrder, sortKeys_);
    else
        entries.Assign(inFileOrder);
}

bool CConfigInfo::ReadString(const wchar_t* section, const wchar_t* key, std::wstring& value,
                             const wchar_t* defaultValue, HMODULE resources) const
{
    const KovoToolbox::IniDocument::Section* found = document_.SectionOrNull(section);
    const std::wstring* stored = found ? found->ItemOrNull(key) : nullptr;
    if (stored)
        value = *stored;
    else
        value = defaultValue ? defaultValue : L"";
    if (value.empty())
        return false;
    if (!resources)
        return true;
    // With a module given, the value is a string id: "101" is replaced by string 101 of that
    // module. If that string is empty, the number's text remains as the value.
    const UINT id = static_cast<UINT>(std::wcstol(value.c_str(), nullptr, 10));
    try {
        std::wstring loaded;
        LoadModuleString(resources, id, loaded);
        if (!loaded.empty())
            value = loaded;
    } catch (const ResourceNotFound&) {
        // Taken first, before the formatting below can change it.
        const DWORD error = GetLastError();
        wchar_t details[1024];
        // Doubled percent signs come out as %1 to %4, left for the exception's own inserts; only
        // the section and key are filled in now.
        _snwprintf_s(details, 1024, 1023, L"Failed load %%2 resource %%3 from module %%1.\r\nWindowsError %%4. From [%s] %s",
                     section, key);
        throw ResourceNotFound(__FILE__, __LINE__, resources, L"RT_STRING", MAKEINTRESOURCEW(id), error, details);
    }
    return true;
}

bool CConfigInfo::ReadInt(const wchar_t* section, const wchar_t* key, int& value, int defaultValue,
                          HMODULE resources) const
{
    // The default goes in as text and takes the same path as a stored value, so with a module it
    // too is treated as a string id.
    const std::wstring defaultText = std::to_wstring(defaultValue);
    std::wstring text;
    ReadString(section, key, text, defaultText.c_str(), resources);
    wchar_t* end = nullptr;
    const long converted = std::wcstol(text.c_str(), &end, 10);
    value = static_cast<int>(converted);
    // True if at least one number was read: "12abc" gives 12 and true, "abc" gives 0 and false. A
    // key present but empty also gives 0 and false, not the default.
    return end != text.c_str();
}

int CConfigInfo::ReadSection(const wchar_t* section, SectionMap& entries, bool keyOnlyFallback,
                             std::vector<std::wstring>* keys, std::vector<std::wstring>* values) const
{
    entries.clear();
    const KovoToolbox::IniDocument::Section* found = document_.SectionOrNull(section);
    if (!found)
        return 0;
    // The section exists but the document holds no items for it, so its lines are read again from
    // the file.
    if (keyOnlyFallback && found->items.empty())
        return ReadSectionLines(section, entries, keys, values);
    // Both lists must be given or neither is filled. They are appended to, not cleared as entries
    // is.
    if (keys && values) {
        for (const auto& [key, value] : found->items) {
            keys->push_back(key);
            values->push_back(value);
        }
    }
    AssignSection(entries, found->items);
    return static_cast<int>(found->items.size());
}

int CConfigInfo::ReadSectionLines(const wchar_t* section, SectionMap& entries, std::vector<std::wstring>* keys,
                                  std::vector<std::wstring>* values) const
{
    RequireLoadedDocument();
    DWORD length = 0;
    // The views collected below point into this buffer, so it must live until AssignSection has
    // finished.
    const KovoToolbox::LargeTextBuffer buffer =
        KovoToolbox::ReadWholeProfileSection(section, document_.GetPath().c_str(), length);
    // Counted first: a long section's list then takes one block, not a doubling series of fresh ones.
    const wchar_t* const begin = buffer.get();
    const wchar_t* const end = begin + length;
    std::vector<ConfigEntryView> inFileOrder;
    inFileOrder.reserve(static_cast<size_t>(std::count(begin, end, L'\0')) + 1);
    // The block is a run of zero-terminated lines closed by an empty one: "a", "b=1=2" gives a
    // with no value and b with "1=2", split at the first '='.
    for (const wchar_t* line = begin; *line && line < end; line += std::wcslen(line) + 1) {
        const std::wstring_view text(line);
        const size_t equals = text.find(L'=');
        inFileOrder.emplace_back(text.substr(0, equals),
                                 equals == std::wstring_view::npos ? std::wstring_view() : text.substr(equals + 1));
        if (keys && values) {
            keys->emplace_back(inFileOrder.back().first);
            values->emplace_back(inFileOrder.back().second);
        }
    }
    // Counts lines, not distinct keys: "a", "b", "a" returns 3 although entries holds two.
    const int count = static_cast<int>(inFileOrder.size());
    AssignSection(entries, inFileOrder);
    return count;
}
