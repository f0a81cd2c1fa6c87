// An INI file read and written in place through the profile functions: enumeration of sections and keys by
// small function objects, lookups that answer or report, and typed values. Nothing is cached but the
// answer that the file exists.
#pragma once

#include "toolbox/StrictPath.h"

#include <string>
#include <vector>

namespace KovoToolbox {

class IniFile {
public:
    // Sees one name at a time; false stops the enumeration.
    class ForEach_Functor {
    public:
        virtual ~ForEach_Functor() = default;
        virtual bool operator()(const wchar_t* name) = 0;
    };

    class Item;

    class Section {
    public:
        Section() = default;
        Section(IniFile& file, const std::wstring& name) : file_(&file), name_(name) {}

        bool GetAllItems(std::vector<Item>& items) const;
        bool GetItem(const wchar_t* key, Item& item) const;
        // A missing file or key raises error -33.
        void RequireItem(const wchar_t* key, Item& item) const;

        void GetString(const wchar_t* key, std::wstring& value) const;
        void GetBool(const wchar_t* key, bool& value) const;
        void GetUInt(const wchar_t* key, DWORD& value) const;
        void GetUInt64(const wchar_t* key, ULONGLONG& value) const;
        void ReadPath(const wchar_t* key, StrictPath& path, unsigned flags) const;
        bool TryGetString(const wchar_t* key, std::wstring& value) const;
        bool TryGetBool(const wchar_t* key, bool& value) const;
        bool TryGetUInt(const wchar_t* key, DWORD& value) const;
        bool TryGetUInt64(const wchar_t* key, ULONGLONG& value) const;
        bool TryReadPath(const wchar_t* key, StrictPath& path, unsigned flags) const;

        IniFile* GetFile() const { return file_; }
        const std::wstring& GetName() const { return name_; }

    private:
        IniFile* file_ = nullptr;
        std::wstring name_;
    };

    // Refers to its section, which must outlive it.
    class Item {
    public:
        Item() = default;
        Item(const Section& section, const std::wstring& key) : section_(&section), key_(key) {}

        // The whole value, however long.
        void ReadValue(std::wstring& value) const;
        // Empty or "false" is false, "true" true (either case), else a decimal number that is not 0.
        void ReadBool(bool& value) const;
        void ReadUInt(DWORD& value) const;
        void ReadUInt64(ULONGLONG& value) const;
        void ReadPath(StrictPath& path, unsigned flags) const;
        // A failed write is logged, not raised: callers treat the file as optional.
        void Write(const wchar_t* text) const;
        void WriteUInt(DWORD value) const;

        bool IsEmpty() const { return section_ == nullptr; }
        const Section* GetSection() const { return section_; }
        const std::wstring& GetKey() const { return key_; }

    private:
        ULONGLONG ReadUnsigned() const;
        const wchar_t* FilePath() const;
        const wchar_t* SectionName() const;

        const Section* section_ = nullptr;
        std::wstring key_;
    };

    IniFile() = default;
    explicit IniFile(const StrictPath& path) : path_(path) {}

    void SetPath(const StrictPath& path);
    const StrictPath& GetPath() const { return path_; }

    bool Exists();
    // Section names with a null section name, else the key names of that section; false when there are none
    // or the functor stopped.
    bool ForEach(ForEach_Functor& functor, const wchar_t* sectionName);
    bool GetAllSections(std::vector<Section>& sections);
    // The section keeps the name as the caller spelled it.
    bool GetSection(const wchar_t* name, Section& section);
    // A missing file or section raises error -33.
    void RequireSection(const wchar_t* name, Section& section);

    // The commented template of an answer file; see FormatSpecFileTemplate.
    static void WriteHeaderComment(std::wstring& text);

private:
    StrictPath path_;
    bool existsKnown_ = false;
};

class ForEach_GetAllSections : public IniFile::ForEach_Functor {
public:
    ForEach_GetAllSections(IniFile& file, std::vector<IniFile::Section>& sections) : file_(file), sections_(sections) {}
    bool operator()(const wchar_t* name) override;

private:
    IniFile& file_;
    std::vector<IniFile::Section>& sections_;
};

class ForEach_GetAllItems : public IniFile::ForEach_Functor {
public:
    ForEach_GetAllItems(const IniFile::Section& section, std::vector<IniFile::Item>& items)
        : section_(section), items_(items) {}
    bool operator()(const wchar_t* name) override;

private:
    const IniFile::Section& section_;
    std::vector<IniFile::Item>& items_;
};

// Stops at the first name equal to the wanted one, ignoring case.
class ForEach_HasName : public IniFile::ForEach_Functor {
public:
    ForEach_HasName(const wchar_t* name, bool& found) : name_(name), found_(found) { found_ = false; }
    bool operator()(const wchar_t* name) override;

private:
    const wchar_t* name_;
    bool& found_;
};

class ForEach_HasSection : public ForEach_HasName {
public:
    using ForEach_HasName::ForEach_HasName;
};

class ForEach_HasItem : public ForEach_HasName {
public:
    using ForEach_HasName::ForEach_HasName;
};

}  // namespace KovoToolbox
