// KovoToolbox::IniDocument over the wide build of the procedural INI library.
#include "toolbox/IniDocument.h"

#include <algorithm>
#include <memory>

#include "platform/win32/code_page.h"
#include "toolbox/CompareWideStringsNoCase.h"
#include "toolbox/IniText.h"

namespace KovoToolbox {

namespace {

// Copies a whole INI file into vectors of sections and items, then answers lookups from memory.
// Load drives the procedural library through its numbered sections and items, converts each text
// from the ANSI code page and drops the library object. Lookups share one linear search that
// ignores case; the OrNull forms return null on a miss, and the Find forms build on them and
// throw. Pointers and references they hand out lead into the vectors, so a later Load or Clear
// ends their validity.
constexpr int kReadEmptyValuesAndUnquote = INI_READ_EMPTY_VALUES | INI_READ_UNQUOTE_DOUBLE;

std::wstring FromAnsi(const char* text) { return win32::MultiByteToWide(CP_ACP, text ? text : ""); }

// Returns the first match in file order, or end(). The callers' lambdas name a reference as return
// type so that no string is copied per entry.
template <class List, class NameOf>
auto FindNoCase(List& list, const std::wstring& name, NameOf nameOf) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& entry) { return CompareWideStringsNoCase(nameOf(entry), name) == 0; });
}

}  // namespace

std::wstring& IniDocument::Section::FindItem(const std::wstring& key) {
    // The inner cast selects the const overload, which holds the lookup. The outer one removes
    // only the const added here, since this object came in as non-const.
    return const_cast<std::wstring&>(static_cast<const Section*>(this)->FindItem(key));
}

const std::wstring& IniDocument::Section::FindItem(const std::wstring& key) const {
    const std::wstring* value = ItemOrNull(key);
    if (!value) throw IniException2(-1);
    return *value;
}

const std::wstring* IniDocument::Section::ItemOrNull(const std::wstring& key) const {
    auto it = FindNoCase(items, key, [](const Item& item) -> const std::wstring& { return item.first; });
    return it == items.end() ? nullptr : &it->second;
}

IniDocument::IniDocument(const wchar_t* path) { Load(path); }

IniDocument::~IniDocument() { Clear(); }

void IniDocument::Clear() { sections_.clear(); }

bool IniDocument::Load(const wchar_t* path, bool keepRepeatedKeys) {
    Clear();
    path_ = path ? path : L"";
    // Reset before the first step that can fail, so a failed reload does not keep the state of the
    // previous file.
    loaded_ = false;
    // The library object is released once its content is copied: nothing reads it again.
    std::unique_ptr<IniHandle, void (*)(IniHandle*)> ini(Ini_New(0), Ini_Dispose);
    if (!ini) return false;
    Ini_SetInputOptions(ini.get(), kReadEmptyValuesAndUnquote | (keepRepeatedKeys ? INI_READ_KEEP_REPEATED_TAGS : 0));
    if (Ini_ReadFromFile(ini.get(), path_.c_str()) != INI_OK) return false;
    loaded_ = true;
    const int sectionCount = Ini_NumberOfSections(ini.get());
    // The library counts sections and items from 1, so the loops run up to and including the
    // count.
    for (int n = 1; n <= sectionCount; ++n) {
        char* sectionName = nullptr;
        if (Ini_NthSectionName(ini.get(), n, &sectionName) != INI_FOUND) continue;
        Section section(FromAnsi(sectionName));
        const int itemCount = Ini_NumberOfItems(ini.get(), sectionName);
        // A negative count would turn into a huge size in the cast, hence the max with 0.
        section.items.reserve(static_cast<size_t>(std::max(itemCount, 0)));
        for (int i = 1; i <= itemCount; ++i) {
            char* tag = nullptr;
            char* value = nullptr;
            if (Ini_NthItemName(ini.get(), sectionName, i, &tag) != INI_FOUND) continue;
            // An item is stored only when both its name and its value were read, so tag and value
            // stay paired.
            if (Ini_NthItemValue(ini.get(), sectionName, i, &value) != INI_FOUND) continue;
            section.items.emplace_back(FromAnsi(tag), FromAnsi(value));
        }
        sections_.push_back(std::move(section));
    }
    return true;
}

IniDocument::Section& IniDocument::FindSection(const std::wstring& name) {
    return const_cast<Section&>(static_cast<const IniDocument*>(this)->FindSection(name));
}

const IniDocument::Section& IniDocument::FindSection(const std::wstring& name) const {
    const Section* section = SectionOrNull(name);
    if (!section) throw IniException2(-1);
    return *section;
}

bool IniDocument::HasSection(const std::wstring& name) const { return SectionOrNull(name) != nullptr; }

const IniDocument::Section* IniDocument::SectionOrNull(const std::wstring& name) const {
    auto it = FindNoCase(sections_, name, [](const Section& s) -> const std::wstring& { return s.name; });
    return it == sections_.end() ? nullptr : &*it;
}

}  // namespace KovoToolbox
