// The in-memory INI text behind an IniHandle: sections, items and comment lines in order, the name
// comparison rule, and the lookups (bisection when a list is in order, a hash index on long lists otherwise).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolbox/IniTextPolicy.h"

namespace KovoToolbox::Ini {

inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string_view Trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && IsSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

inline char UpperClassic(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The order of section names and tags. Without case sensitivity the texts are compared trimmed, upper-cased,
// as signed bytes (bytes from 0x80 order before ASCII); with it, as plain unsigned bytes.
inline int CompareNames(std::string_view a, std::string_view b, bool caseSensitive) {
    if (caseSensitive) {
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        if (c != 0) return c;
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }
    a = Trim(a);
    b = Trim(b);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = static_cast<signed char>(UpperClassic(a[i]));
        const int cb = static_cast<signed char>(UpperClassic(b[i]));
        if (ca != cb) return ca - cb;
    }
    // An exhausted text counts as a terminating zero against the other's next byte.
    if (a.size() > n) return static_cast<signed char>(UpperClassic(a[n]));
    if (b.size() > n) return -static_cast<signed char>(UpperClassic(b[n]));
    return 0;
}

inline size_t HashName(std::string_view name, bool caseSensitive) {
    if (!caseSensitive) name = Trim(name);
    uint64_t h = 1469598103934665603ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(caseSensitive ? c : UpperClassic(c));
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
}

struct CommentLine {
    std::string text;
    int line = -1;
};
using CommentList = std::vector<CommentLine>;

// Tag and value of an item in one allocation, each followed by a terminator, so that a million items stay small.
class PackedEntry {
public:
    void Assign(std::string_view tag, std::string_view value) {
        std::unique_ptr<char[]> block(new char[tag.size() + value.size() + 2]);
        std::memcpy(block.get(), tag.data(), tag.size());
        block[tag.size()] = '\0';
        std::memcpy(block.get() + tag.size() + 1, value.data(), value.size());
        block[tag.size() + 1 + value.size()] = '\0';
        data_ = std::move(block);
        tagLength_ = static_cast<uint32_t>(tag.size());
        valueLength_ = static_cast<uint32_t>(value.size());
    }
    void SetTag(std::string_view tag) { Assign(tag, std::string(Value())); }
    void SetValue(std::string_view value) {
        if (value.size() <= valueLength_) {
            // Shrinking or same size: in place, the tag stays where callers may point to it.
            std::memmove(data_.get() + tagLength_ + 1, value.data(), value.size());
            data_[tagLength_ + 1 + value.size()] = '\0';
            valueLength_ = static_cast<uint32_t>(value.size());
            return;
        }
        Assign(std::string(Tag()), value);
    }
    std::string_view Tag() const { return {data_ ? data_.get() : "", tagLength_}; }
    std::string_view Value() const { return {data_ ? data_.get() + tagLength_ + 1 : "", valueLength_}; }
    char* TagPointer() const { return data_.get(); }
    char* ValuePointer() const { return data_.get() + tagLength_ + 1; }

private:
    std::unique_ptr<char[]> data_;
    uint32_t tagLength_ = 0;
    uint32_t valueLength_ = 0;
};

struct Item {
    PackedEntry text;
    std::unique_ptr<CommentList> comments;  // most items have none
    int line = -1;
    char quoteChar = 0;

    std::string_view Tag() const { return text.Tag(); }
    std::string_view Value() const { return text.Value(); }
    CommentList& Comments() {
        if (!comments) comments = std::make_unique<CommentList>();
        return *comments;
    }
};

// Positions of names by hash, built on demand for long unordered lists; cleared by any change but an append.
class NameIndex {
public:
    static constexpr size_t kMinimumListSize = 9;

    void Invalidate() {
        map_.reset();
        valid_ = false;
    }
    template <class List, class NameOf>
    long Find(const List& list, std::string_view name, bool caseSensitive, NameOf nameOf) {
        if (!valid_) {
            map_ = std::make_unique<Map>();
            map_->reserve(list.size());
            for (size_t i = 0; i < list.size(); ++i) map_->emplace(HashName(nameOf(list[i]), caseSensitive), i);
            valid_ = true;
        }
        long best = -1;
        auto range = map_->equal_range(HashName(name, caseSensitive));
        for (auto it = range.first; it != range.second; ++it) {
            const long pos = static_cast<long>(it->second);
            if ((best < 0 || pos < best) && CompareNames(nameOf(list[pos]), name, caseSensitive) == 0) best = pos;
        }
        return best;
    }
    void Appended(std::string_view name, size_t position, bool caseSensitive) {
        if (valid_) map_->emplace(HashName(name, caseSensitive), position);
    }

private:
    using Map = std::unordered_multimap<size_t, size_t>;
    std::unique_ptr<Map> map_;  // most lists are short and never need one
    bool valid_ = false;
};

// An ordered list of named entries: kept in comparison order when `sorted`, searched by bisection while
// `ordered` (its entries really are in order), else from the front.
template <class Entry>
struct NamedList {
    std::vector<Entry> entries;
    NameIndex index;
    bool ordered = true;

    template <class NameOf>
    long Find(std::string_view name, bool caseSensitive, NameOf nameOf) {
        if (entries.empty()) return -1;
        if (ordered) {
            auto it = std::lower_bound(entries.begin(), entries.end(), name, [&](const Entry& e, std::string_view n) {
                return CompareNames(nameOf(e), n, caseSensitive) < 0;
            });
            if (it != entries.end() && CompareNames(nameOf(*it), name, caseSensitive) == 0) return it - entries.begin();
            return -1;
        }
        if (entries.size() < NameIndex::kMinimumListSize) {
            for (size_t i = 0; i < entries.size(); ++i)
                if (CompareNames(nameOf(entries[i]), name, caseSensitive) == 0) return static_cast<long>(i);
            return -1;
        }
        return index.Find(entries, name, caseSensitive, nameOf);
    }

    // Appends at the end; the list stays ordered only when the new entry does not sort before the last one.
    template <class NameOf>
    Entry& Append(Entry entry, bool caseSensitive, NameOf nameOf) {
        if (ordered && !entries.empty() && CompareNames(nameOf(entry), nameOf(entries.back()), caseSensitive) < 0)
            ordered = false;
        entries.push_back(std::move(entry));
        if (!ordered) index.Appended(nameOf(entries.back()), entries.size() - 1, caseSensitive);
        return entries.back();
    }

    // Inserts before the first entry that does not sort below it (before an equal one).
    template <class NameOf>
    Entry& InsertInOrder(Entry entry, bool caseSensitive, NameOf nameOf) {
        if (!ordered) return Append(std::move(entry), caseSensitive, nameOf);
        auto it = std::lower_bound(entries.begin(), entries.end(), nameOf(entry), [&](const Entry& e, std::string_view n) {
            return CompareNames(nameOf(e), n, caseSensitive) < 0;
        });
        const bool atEnd = it == entries.end();
        it = entries.insert(it, std::move(entry));
        if (!atEnd) index.Invalidate();
        return *it;
    }

    void Erase(size_t position) {
        entries.erase(entries.begin() + static_cast<long>(position));
        index.Invalidate();
    }

    template <class NameOf>
    void Sort(bool caseSensitive, NameOf nameOf) {
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            return CompareNames(nameOf(a), nameOf(b), caseSensitive) < 0;
        });
        ordered = true;
        index.Invalidate();
    }

    void Clear() {
        entries.clear();
        index.Invalidate();
        ordered = true;
    }
};

inline std::string_view NameOfItem(const Item& item) { return item.Tag(); }

struct Section {
    std::string name;
    CommentList comments;
    NamedList<Item> items;
    bool sorted = false;
    int line = -1;

    long FindItem(std::string_view tag, bool caseSensitive) { return items.Find(tag, caseSensitive, NameOfItem); }
};

inline std::string_view NameOfSection(const std::unique_ptr<Section>& section) { return section->name; }

template <class Policy>
class IniObject {
public:
    explicit IniObject(bool sortedObject) : sorted(sortedObject), valueBuffer(256) {}

    NamedList<std::unique_ptr<Section>> sections;
    CommentList pendingComments;
    Section* currentSection = nullptr;
    bool sorted = false;
    int duplicateChecking = 1;
    int caseSensitive = 0;
    int lineOfLastAccess = -1;
    std::vector<char> valueBuffer;
    int lineWidth = 80;
    char splitChar = 0;
    int writeFlags = INI_WRITE_THROUGH_TEMP | INI_WRITE_NUMBERED_TEMP | INI_WRITE_SPACED_SEPARATOR;
    int readFlags = INI_READ_UNQUOTE_DOUBLE;
    int lineOfFirstUnparsed = -1;
    typename Policy::PathString filePath;
    uint64_t fileTime = 0;

    bool CaseSensitive() const { return caseSensitive != 0; }

    long FindSectionPosition(std::string_view name) {
        return sections.Find(name, CaseSensitive(), NameOfSection);
    }
    Section* FindSection(std::string_view name) {
        const long pos = FindSectionPosition(name);
        return pos < 0 ? nullptr : sections.entries[static_cast<size_t>(pos)].get();
    }
    Item* FindItem(std::string_view section, std::string_view tag) {
        Section* s = FindSection(section);
        if (!s) return nullptr;
        const long pos = s->FindItem(tag, CaseSensitive());
        return pos < 0 ? nullptr : &s->items.entries[static_cast<size_t>(pos)];
    }

    // Empties the text; settings, the sorted flag and lineOfLastAccess stay.
    void ClearContent() {
        sections.Clear();
        pendingComments.clear();
        currentSection = nullptr;
        lineOfFirstUnparsed = -1;
    }

    void SortItems(Section& section) {
        section.items.Sort(CaseSensitive(), NameOfItem);
        section.sorted = true;
    }
    void SortSections() {
        sections.Sort(CaseSensitive(), NameOfSection);
        sorted = true;
    }
    void SortAll() {
        for (auto& s : sections.entries) SortItems(*s);
        SortSections();
    }
};

// Runs an operation of the library, turning memory exhaustion into its status code.
template <class Operation>
int GuardMemory(Operation&& operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return INI_ERR_OUT_OF_MEMORY;
    }
}

// Seconds and nanoseconds since 1970 as a Windows file time (100 ns steps since 1601).
inline uint64_t ToFileTime(int64_t seconds, long nanoseconds) {
    return static_cast<uint64_t>(seconds + 11644473600ll) * 10000000ull + static_cast<uint64_t>(nanoseconds / 100);
}

}  // namespace KovoToolbox::Ini
