// ConfigSectionMap: the entries of one setup.ini section as the configuration's readers see them, ordered by
// key (code units), the first value of a key kept. All texts lie in one block, so a section of a million lines
// costs two allocations, not three per line; an entry becomes a pair of strings only when a reader looks at it.
#pragma once

#include "toolbox/LargeBuffer.h"
#include "toolbox/SortedEntries.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ConfigSectionMap {
public:
    using key_type = std::wstring;
    using mapped_type = std::wstring;
    using value_type = std::pair<const std::wstring, std::wstring>;
    using size_type = size_t;
    using EntryView = std::pair<std::wstring_view, std::wstring_view>;

    // Reads entries one at a time, forwards or backwards; what it hands out stays valid until it moves on.
    template <bool Backwards>
    class Cursor {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ConfigSectionMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        Cursor() = default;
        // `place` counts from the front going forwards, from the back going backwards.
        Cursor(const ConfigSectionMap* map, size_t place) : map_(map), place_(place) {}

        reference operator*() const
        {
            if (!entry_)
                entry_.emplace(std::wstring(Key()), std::wstring(Value()));
            return *entry_;
        }
        pointer operator->() const { return &**this; }
        Cursor& operator++()
        {
            ++place_;
            entry_.reset();
            return *this;
        }
        Cursor operator++(int)
        {
            Cursor before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Cursor& other) const { return place_ == other.place_; }

        std::wstring_view Key() const { return map_->KeyAt(Index()); }
        std::wstring_view Value() const { return map_->ValueAt(Index()); }

    private:
        size_t Index() const { return Backwards ? map_->size() - 1 - place_ : place_; }

        const ConfigSectionMap* map_ = nullptr;
        size_t place_ = 0;
        mutable std::optional<value_type> entry_;
    };
    using const_iterator = Cursor<false>;
    using iterator = const_iterator;
    using const_reverse_iterator = Cursor<true>;
    using reverse_iterator = const_reverse_iterator;

    ConfigSectionMap() = default;
    ConfigSectionMap(std::initializer_list<std::pair<std::wstring, std::wstring>> entries);

    // Replaces the contents with `inFileOrder`, pairs of key and value (strings or views of them) in the order
    // the file has them: later entries of a key are dropped. `sortKeys` is kept by a reader of several sections.
    template <class Entries>
    void Assign(const Entries& inFileOrder, KovoToolbox::KeyOrderBuffer& sortKeys);
    template <class Entries>
    void Assign(const Entries& inFileOrder)
    {
        KovoToolbox::KeyOrderBuffer sortKeys;
        Assign(inFileOrder, sortKeys);
    }
    void clear();

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, entries_.size()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(this, 0); }
    const_reverse_iterator rend() const { return const_reverse_iterator(this, entries_.size()); }
    const_iterator find(std::wstring_view key) const;
    size_t count(std::wstring_view key) const { return find(key) != end() ? 1 : 0; }

    bool operator==(const ConfigSectionMap& other) const;

private:
    // The key's units at `at` in the text block, its value's right after them. Lengths in 32 bits, as the
    // profile functions count a whole section's units: a million entries then take a third less memory.
    struct Entry {
        size_t at;
        uint32_t keyLength;
        uint32_t valueLength;
    };

    std::wstring_view KeyAt(size_t index) const
    {
        return {text_.data() + entries_[index].at, entries_[index].keyLength};
    }
    std::wstring_view ValueAt(size_t index) const
    {
        return {text_.data() + entries_[index].at + entries_[index].keyLength, entries_[index].valueLength};
    }

    KovoToolbox::LargeVector<wchar_t> text_;
    KovoToolbox::LargeVector<Entry> entries_;
};

template <class Entries>
void ConfigSectionMap::Assign(const Entries& inFileOrder, KovoToolbox::KeyOrderBuffer& sortKeys)
{
    clear();
    size_t units = 0;
    for (const auto& [key, value] : inFileOrder)
        units += key.size() + value.size();
    text_.reserve(units);
    entries_.reserve(inFileOrder.size());
    // Copied in key order, so that a reader going through the section reads the block from front to back.
    KovoToolbox::ForEachFirstEntryInKeyOrder(inFileOrder, [&](const auto& entry) {
        const std::wstring_view key = entry.first, value = entry.second;
        if (key.size() > UINT32_MAX || value.size() > UINT32_MAX)
            throw std::length_error("INI entry longer than 4G units");
        entries_.push_back(Entry{text_.size(), static_cast<uint32_t>(key.size()), static_cast<uint32_t>(value.size())});
        text_.insert(text_.end(), key.begin(), key.end());
        text_.insert(text_.end(), value.begin(), value.end());
    }, sortKeys);
}
