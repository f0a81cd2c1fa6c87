// KovoToolbox::IniDocument: a read-only wide-text copy of one INI file (setup.ini, qvdist.id) read once
// through the procedural INI library and searched by section and key; misses throw IniException2.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace KovoToolbox {

// A missing section or key; the document only ever throws it with -1.
class IniException2 : public std::exception {
public:
    explicit IniException2(int code) : code_(code) {}
    int GetCode() const { return code_; }
    const char* what() const noexcept override { return "INI section or key not found"; }

private:
    int code_;
};

class IniDocument {
public:
    // Key, then value.
    using Item = std::pair<std::wstring, std::wstring>;

    class Section {
    public:
        Section() = default;
        explicit Section(std::wstring name) : name(std::move(name)) {}

        // The value of the first item whose key equals key ignoring case; throws IniException2(-1).
        std::wstring& FindItem(const std::wstring& key);
        const std::wstring& FindItem(const std::wstring& key) const;
        // The same lookup without the throw, for readers where a missing key is the common case.
        const std::wstring* ItemOrNull(const std::wstring& key) const;

        std::vector<Item> items;
        std::wstring name;
    };

    IniDocument() = default;
    explicit IniDocument(const wchar_t* path);
    ~IniDocument();

    // Removes all sections; whether it was loaded and from which path stay as they were.
    void Clear();
    // Reads the file: items with empty values count, double quotes around values are removed, comments
    // and items before the first header are not kept. False (and an empty document) when it cannot be read.
    // A key written twice in a section keeps its later value, unless keepRepeatedKeys keeps both items (FindItem
    // then finds the first, as the profile functions of Windows do).
    bool Load(const wchar_t* path, bool keepRepeatedKeys = false);

    // The first section whose name equals name ignoring case (whole texts); throws IniException2(-1).
    Section& FindSection(const std::wstring& name);
    const Section& FindSection(const std::wstring& name) const;
    bool HasSection(const std::wstring& name) const;
    // The same lookup without the throw: a missing section is the common case for the configuration's readers.
    const Section* SectionOrNull(const std::wstring& name) const;

    bool IsLoaded() const { return loaded_; }
    const std::wstring& GetPath() const { return path_; }
    const std::vector<Section>& GetSections() const { return sections_; }

private:
    bool loaded_ = false;
    std::wstring path_;
    std::vector<Section> sections_;
};

}  // namespace KovoToolbox
