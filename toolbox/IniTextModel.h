// The in-memory INI text behind an IniHandle: sections, items and comment lines in order, the name
// comparison rule, and the lookups (bisection when a list is in order, a hash index on long lists otherwise).
// A file read takes little more memory than the file: texts packed in an arena, 16-byte items in one block
// per section, sections made in blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The texts an object reads from a file: tag and value of each item, each followed by a terminator, packed
// one after another into large blocks. Nothing is freed before the object is emptied.
class TextArena {
public:
    // "first\0second\0", or "first\0" alone when there is no second.
    char* Store(std::string_view first, std::optional<std::string_view> second) {
        const size_t need = first.size() + 1 + (second ? second->size() + 1 : 0);
        char* at;
        if (need > kBlockSize / 4) {
            // A long text gets a block of its own, and the current block keeps its room.
            blocks_.emplace_back(new char[need]);
            at = blocks_.back().get();
        } else {
            if (need > left_) {
                blocks_.emplace_back(new char[kBlockSize]);
                next_ = blocks_.back().get();
                left_ = kBlockSize;
            }
            at = next_;
            next_ += need;
            left_ -= need;
        }
        std::memcpy(at, first.data(), first.size());
        at[first.size()] = '\0';
        if (second) {
            std::memcpy(at + first.size() + 1, second->data(), second->size());
            at[first.size() + 1 + second->size()] = '\0';
        }
        return at;
    }
    void Clear() {
        blocks_.clear();
        next_ = nullptr;
        left_ = 0;
    }

private:
    static constexpr size_t kBlockSize = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

// Comment lines kept with items and sections, which refer to them by number (0: none); most have none.
class CommentStore {
public:
    static constexpr uint32_t kMaximumNumber = (1u << 29) - 1;

    CommentList* Find(uint32_t number) { return number == 0 ? nullptr : &lists_[number - 1]; }
    // The list of that number, made (and the number set) when there is none yet.
    CommentList& Get(uint32_t& number) {
        if (number == 0) {
            if (lists_.size() >= kMaximumNumber) throw std::bad_alloc();
            lists_.emplace_back();
            number = static_cast<uint32_t>(lists_.size());
        }
        return lists_[number - 1];
    }
    void Clear() { lists_.clear(); }

private:
    std::deque<CommentList> lists_;  // references stay valid while lists are added
};

// One item in 16 bytes: its text ("tag\0value\0") lives in the object's arena when it was read from a file,
// and in a block of its own once it was put or changed. A value that shrinks is changed in place, so a tag
// pointer handed out stays valid.
class Item {
public:
    Item() = default;
    Item(Item&& other) noexcept
        : text_(std::exchange(other.text_, nullptr)), line(other.line), bits_(std::exchange(other.bits_, 0)) {}
    Item& operator=(Item&& other) noexcept {
        if (this != &other) {
            Free();
            line = other.line;
            text_ = std::exchange(other.text_, nullptr);
            bits_ = std::exchange(other.bits_, 0);
        }
        return *this;
    }
    ~Item() { Free(); }

    void Place(TextArena& arena, std::string_view tag, std::string_view value) {
        char* text = arena.Store(tag, value);
        Free();
        text_ = text;
        bits_ &= ~kOwnsText;
    }
    void Assign(std::string_view tag, std::string_view value) {
        char* block = new char[tag.size() + value.size() + 2];
        std::memcpy(block, tag.data(), tag.size());
        block[tag.size()] = '\0';
        std::memcpy(block + tag.size() + 1, value.data(), value.size());
        block[tag.size() + 1 + value.size()] = '\0';
        Free();
        text_ = block;
        bits_ |= kOwnsText;
    }
    void SetValue(std::string_view value) {
        const std::string_view current = Value();
        if (text_ && value.size() <= current.size()) {
            char* at = ValuePointer();
            std::memmove(at, value.data(), value.size());
            at[value.size()] = '\0';
            return;
        }
        Assign(std::string(Tag()), value);
    }
    std::string_view Tag() const { return text_ ? std::string_view(text_) : std::string_view(); }
    std::string_view Value() const { return text_ ? std::string_view(ValuePointer()) : std::string_view(); }
    char* TagPointer() const { return text_; }
    char* ValuePointer() const { return text_ + std::strlen(text_) + 1; }

    char QuoteChar() const { return kQuotes[(bits_ >> 1) & 3]; }
    void SetQuoteChar(char quote) {
        const uint32_t code = quote == '"' ? 1 : (quote == '\'' ? 2 : 0);
        bits_ = (bits_ & ~(3u << 1)) | (code << 1);
    }
    uint32_t CommentsNumber() const { return bits_ >> 3; }
    void SetCommentsNumber(uint32_t number) { bits_ = (bits_ & 7u) | (number << 3); }

private:
    static constexpr uint32_t kOwnsText = 1;
    static constexpr char kQuotes[4] = {0, '"', '\'', 0};
    void Free() {
        if (bits_ & kOwnsText) delete[] text_;
        text_ = nullptr;
        bits_ &= ~kOwnsText;
    }

    char* text_ = nullptr;

public:
    int line = -1;

private:
    uint32_t bits_ = 0;  // bit 0: owns its block; bits 1 and 2: the quote character; above: the comments' number
};

// Positions of names by hash in one open-addressed table, built on demand for long unordered lists; cleared
// by any change but an append.
class NameIndex {
public:
    static constexpr size_t kMinimumListSize = 9;

    void Invalidate() { slots_.reset(); }
    template <class List, class NameOf>
    long Find(const List& list, std::string_view name, bool caseSensitive, NameOf nameOf) {
        if (!slots_) Build(list, caseSensitive, nameOf);
        long best = -1;
        const size_t mask = Mask();
        for (size_t i = HashName(name, caseSensitive) & mask; Slot(i) != 0; i = (i + 1) & mask) {
            const long pos = static_cast<long>(Slot(i) - 1);
            if ((best < 0 || pos < best) && CompareNames(nameOf(list[static_cast<size_t>(pos)]), name, caseSensitive) == 0)
                best = pos;
        }
        return best;
    }
    template <class List, class NameOf>
    void Appended(const List& list, size_t position, bool caseSensitive, NameOf nameOf) {
        if (!slots_) return;
        // At most half the slots are taken, so that probes stay short.
        if ((position + 1) * 2 > Mask() + 1)
            Build(list, caseSensitive, nameOf);
        else
            Insert(HashName(nameOf(list[position]), caseSensitive), position);
    }

private:
    template <class List, class NameOf>
    void Build(const List& list, bool caseSensitive, NameOf nameOf) {
        if (list.size() >= UINT32_MAX / 4) throw std::bad_alloc();
        size_t capacity = 16;
        while (capacity < list.size() * 2 + 2) capacity *= 2;
        slots_.reset();
        slots_.reset(new uint32_t[capacity + 1]());
        slots_[0] = static_cast<uint32_t>(capacity - 1);
        for (size_t i = 0; i < list.size(); ++i) Insert(HashName(nameOf(list[i]), caseSensitive), i);
    }
    void Insert(size_t hash, size_t position) {
        const size_t mask = Mask();
        size_t i = hash & mask;
        while (Slot(i) != 0) i = (i + 1) & mask;
        slots_[i + 1] = static_cast<uint32_t>(position + 1);
    }
    size_t Mask() const { return slots_[0]; }
    uint32_t Slot(size_t i) const { return slots_[i + 1]; }

    // The number of slots less one (a power of two less one), then the slots: position + 1, 0 when free.
    std::unique_ptr<uint32_t[]> slots_;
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
        if (!ordered) index.Appended(entries, entries.size() - 1, caseSensitive, nameOf);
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
        std::vector<Entry>().swap(entries);
        index.Invalidate();
        ordered = true;
    }
};

inline std::string_view NameOfItem(const Item& item) { return item.Tag(); }

// A section; its name lives in the object's arena when it was read from a file, else in a block of its own.
class Section {
public:
    Section() = default;
    Section(Section&& other) noexcept { *this = std::move(other); }
    Section& operator=(Section&& other) noexcept {
        if (this != &other) {
            FreeName();
            items = std::move(other.items);
            comments = std::exchange(other.comments, 0);
            line = other.line;
            sorted = other.sorted;
            name_ = std::exchange(other.name_, nullptr);
            nameLength_ = std::exchange(other.nameLength_, 0);
            ownsName_ = std::exchange(other.ownsName_, false);
        }
        return *this;
    }
    ~Section() { FreeName(); }

    std::string_view Name() const { return {NameData(), nameLength_}; }
    char* NameData() const { return name_ ? name_ : const_cast<char*>(""); }
    void PlaceName(TextArena& arena, std::string_view name) {
        char* text = arena.Store(name, std::nullopt);
        FreeName();
        name_ = text;
        nameLength_ = static_cast<uint32_t>(name.size());
    }
    void AssignName(std::string_view name) {
        char* text = new char[name.size() + 1];
        std::memcpy(text, name.data(), name.size());
        text[name.size()] = '\0';
        FreeName();
        name_ = text;
        nameLength_ = static_cast<uint32_t>(name.size());
        ownsName_ = true;
    }

    long FindItem(std::string_view tag, bool caseSensitive) { return items.Find(tag, caseSensitive, NameOfItem); }

    NamedList<Item> items;

private:
    char* name_ = nullptr;
    uint32_t nameLength_ = 0;

public:
    uint32_t comments = 0;  // number in the object's comment store
    int line = -1;
    bool sorted = false;

private:
    void FreeName() {
        if (ownsName_) delete[] name_;
        name_ = nullptr;
        ownsName_ = false;
    }

    bool ownsName_ = false;
};

inline std::string_view NameOfSection(Section* const& section) { return section->Name(); }

// The sections of an object, made in blocks of many; a removed section's place is used again.
class SectionPool {
public:
    // A section named in the arena, or in a block of its own without one.
    Section* New(std::string_view name, bool sorted, TextArena* arena) {
        Section* section;
        const bool reused = !free_.empty();
        if (reused) {
            section = free_.back();
            free_.pop_back();
        } else {
            if (blocks_.empty() || used_ == kBlockSize) {
                blocks_.emplace_back(new Section[kBlockSize]);
                used_ = 0;
            }
            section = &blocks_.back()[used_++];
        }
        try {
            if (arena)
                section->PlaceName(*arena, name);
            else
                section->AssignName(name);
        } catch (...) {
            // Back where it came from; the free list has the room it just gave up.
            if (reused)
                free_.push_back(section);
            else
                --used_;
            throw;
        }
        section->sorted = sorted;
        return section;
    }
    void Release(Section* section) {
        free_.reserve(free_.size() + 1);
        *section = Section();
        free_.push_back(section);
    }
    void Clear() {
        blocks_.clear();
        free_.clear();
        used_ = 0;
    }

private:
    static constexpr size_t kBlockSize = 256;
    std::vector<std::unique_ptr<Section[]>> blocks_;
    std::vector<Section*> free_;
    size_t used_ = 0;
};

template <class Policy>
class IniObject {
public:
    explicit IniObject(bool sortedObject) : sorted(sortedObject), valueBuffer(256) {}

    NamedList<Section*> sections;
    SectionPool sectionPool;
    TextArena texts;
    CommentStore commentStore;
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
        return pos < 0 ? nullptr : sections.entries[static_cast<size_t>(pos)];
    }
    Item* FindItem(std::string_view section, std::string_view tag) {
        Section* s = FindSection(section);
        if (!s) return nullptr;
        const long pos = s->FindItem(tag, CaseSensitive());
        return pos < 0 ? nullptr : &s->items.entries[static_cast<size_t>(pos)];
    }

    CommentList* CommentsOf(const Item& item) { return commentStore.Find(item.CommentsNumber()); }
    CommentList& CommentsFor(Item& item) {
        uint32_t number = item.CommentsNumber();
        CommentList& list = commentStore.Get(number);
        item.SetCommentsNumber(number);
        return list;
    }
    CommentList* CommentsOf(const Section& section) { return commentStore.Find(section.comments); }
    CommentList& CommentsFor(Section& section) { return commentStore.Get(section.comments); }

    // Empties the text; settings, the sorted flag and lineOfLastAccess stay.
    void ClearContent() {
        sections.Clear();
        sectionPool.Clear();
        texts.Clear();
        commentStore.Clear();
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
        for (Section* s : sections.entries) SortItems(*s);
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
