// The entries of an INI section as readers keep them: ordered by key (code units), the first entry of a key
// kept. Sorting once costs far less than inserting a long section into a tree one entry at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolbox/LargeBuffer.h"

namespace KovoToolbox {

using SectionEntry = std::pair<std::wstring, std::wstring>;

namespace sorted_entries_detail {

constexpr size_t kPackedUnits = 16;

// A key's first sixteen code units packed into four words that compare as the units do, so that sorting a long
// section seldom reaches into the keys' text, which lies all over memory.
struct PackedKey {
    std::array<uint64_t, 4> words{};
    uint32_t index = 0;   // a section's list fits in a buffer of 32-bit size
    uint32_t length = 0;  // the key's length, up to one past the packed units: beyond them the text tells

    PackedKey(std::wstring_view key, size_t at)
        : index(static_cast<uint32_t>(at)), length(static_cast<uint32_t>(std::min(key.size(), kPackedUnits + 1)))
    {
        for (size_t i = 0; i < key.size() && i < kPackedUnits; ++i)
            words[i / 4] |= uint64_t(static_cast<uint16_t>(key[i])) << (48 - 16 * (i % 4));
    }
    bool Whole() const { return length <= kPackedUnits; }
    uint32_t Unit(size_t at) const { return uint32_t(words[at / 4] >> (48 - 16 * (at % 4))) & 0xFFFF; }
};

// Whether every unit of the key packs: a unit outside 16 bits would not compare as the key's own units do.
inline bool Packs(std::wstring_view key)
{
    for (wchar_t unit : key)
        if (unit < 0 || unit > 0xFFFF)
            return false;
    return true;
}

// A code unit as an unsigned number in the order the units compare in.
inline uint32_t UnitRank(wchar_t unit)
{
    if constexpr (std::is_signed_v<wchar_t>)
        return static_cast<uint32_t>(unit) ^ 0x80000000u;
    else
        return static_cast<uint32_t>(unit);
}

// Puts places in the order of their keys, code unit by code unit, ties by place, in time that grows with the
// section's length alone: a radix sort from the first unit on, over the packed words while they last. A unit is
// first told apart as one of 259 classes (the key has ended; below zero; each of the values 0 to 255; above
// 255); the two wide classes then go by the unit's bytes, and keys that end together, being equal, by place.
template <class Entries>
class KeyRadixSort {
public:
    KeyRadixSort(const Entries& entries, bool packs) : entries_(entries), packs_(packs) {}

    void operator()(PackedKey* base, size_t size)
    {
        std::vector<Range> pending;
        if (size > 1)
            pending.push_back({0, size, 0, kClass});
        while (!pending.empty()) {
            Range range = pending.back();
            pending.pop_back();
            PackedKey* const begin = base + range.begin;
            PackedKey* const end = base + range.end;
            if (range.end - range.begin <= kFewest) {
                InsertionSort(begin, end);
                continue;
            }
            if (range.step >= kPlace && InPlaceOrder(begin, end))
                continue;
            if (!Split(begin, end, range.unit, range.step))
                continue;
            size_t at = range.begin;
            for (size_t digit = lowest_; digit <= highest_; ++digit) {
                const size_t count = counts_[digit];
                counts_[digit] = 0;
                if (count > 1) {
                    Range part{at, at + count, range.unit, range.step};
                    Next(part, digit);
                    pending.push_back(part);
                }
                at += count;
            }
        }
    }

private:
    // Steps of a unit's sort key: its class, then its four bytes from the highest; then the place's four bytes.
    enum Step : uint8_t { kClass = 0, kByte1 = 1, kByte4 = 4, kPlace = 5, kPlaceLast = 8 };
    static constexpr size_t kDigits = 259;
    static constexpr size_t kEnded = 0, kBelowZero = 1, kAbove255 = 258;
    // Ranges this short are sorted by comparing whole keys: a count over all digits would cost more.
    static constexpr size_t kFewest = 32;

    struct Range {
        size_t begin, end;
        size_t unit;
        uint8_t step;
    };

    std::wstring_view Key(const PackedKey& key) const { return std::wstring_view(entries_[key.index].first); }

    size_t Digit(const PackedKey& key, size_t unit, uint8_t step) const
    {
        if (step >= kPlace)
            return (key.index >> (8 * (kPlaceLast - step))) & 0xFF;
        if (packs_ && unit < kPackedUnits) {
            if (key.length <= unit)
                return kEnded;
            const uint32_t packed = key.Unit(unit);
            if (step == kClass)
                return packed < 256 ? 2 + packed : kAbove255;
            return (packed >> (8 * (kByte4 - step))) & 0xFF;
        }
        const std::wstring_view text = Key(key);
        if (text.size() <= unit)
            return kEnded;
        const uint32_t rank = UnitRank(text[unit]);
        if (step != kClass)
            return (rank >> (8 * (kByte4 - step))) & 0xFF;
        const uint32_t zero = UnitRank(0);
        return rank < zero ? kBelowZero : rank - zero < 256 ? 2 + (rank - zero) : kAbove255;
    }

    // Moves the range's places into the buckets of their digit at the first step from `unit` and `step` on that
    // tells them apart, leaving the buckets' sizes in counts_; false when no step does (equal keys, sorted).
    bool Split(PackedKey* begin, PackedKey* end, size_t& unit, uint8_t& step)
    {
        for (;;) {
            lowest_ = kDigits;
            highest_ = 0;
            for (const PackedKey* key = begin; key != end; ++key) {
                const size_t digit = Digit(*key, unit, step);
                ++counts_[digit];
                lowest_ = std::min(lowest_, digit);
                highest_ = std::max(highest_, digit);
            }
            if (lowest_ != highest_)
                break;
            counts_[lowest_] = 0;
            if (step == kPlaceLast)
                return false;  // places differ, so never reached
            Range same{0, 0, unit, step};
            Next(same, lowest_);
            if (same.step == kClass && same.unit == unit + 1)
                same.unit = SharedUnits(begin, end, same.unit);
            else if (same.step == kPlace && InPlaceOrder(begin, end))
                return false;
            unit = same.unit;
            step = same.step;
        }
        std::array<size_t, kDigits> next, stop;
        size_t at = 0;
        for (size_t digit = lowest_; digit <= highest_; ++digit) {
            next[digit] = at;
            at += counts_[digit];
            stop[digit] = at;
        }
        for (size_t digit = lowest_; digit <= highest_; ++digit) {
            while (next[digit] < stop[digit]) {
                PackedKey moving = begin[next[digit]];
                for (size_t its = Digit(moving, unit, step); its != digit; its = Digit(moving, unit, step))
                    std::swap(moving, begin[next[its]++]);
                begin[next[digit]++] = moving;
            }
        }
        return true;
    }

    // The step after `range`'s for the places whose digit there is `digit`.
    void Next(Range& range, size_t digit) const
    {
        if (range.step == kClass) {
            if (digit == kEnded)
                range.step = kPlace;
            else if (digit == kBelowZero)
                range.step = kByte1;
            else if (digit == kAbove255)
                range.step = packs_ ? kByte4 - 1 : kByte1;  // packed units have no more than two bytes
            else
                ++range.unit;
        } else if (range.step == kByte4) {
            range.step = kClass;
            ++range.unit;
        } else {
            ++range.step;
        }
    }

    // The first unit from `from` on at which the keys differ or one ends; all keys share the units before `from`.
    size_t SharedUnits(const PackedKey* begin, const PackedKey* end, size_t from) const
    {
        if (packs_ && from < kPackedUnits) {
            std::array<uint64_t, 4> differ{};
            uint32_t shortest = begin->length;
            for (const PackedKey* key = begin; key != end; ++key) {
                for (size_t w = 0; w < differ.size(); ++w)
                    differ[w] |= key->words[w] ^ begin->words[w];
                shortest = std::min(shortest, key->length);
            }
            size_t unit = from;
            while (unit < kPackedUnits && ((differ[unit / 4] >> (48 - 16 * (unit % 4))) & 0xFFFF) == 0)
                ++unit;
            unit = std::min<size_t>(unit, shortest);
            if (unit < kPackedUnits)
                return unit;
            from = kPackedUnits;
        }
        const std::wstring_view first = Key(*begin);
        size_t shared = first.size();
        for (const PackedKey* key = begin + 1; key != end && shared > from; ++key) {
            const std::wstring_view text = Key(*key);
            const size_t stop = std::min(shared, text.size());
            size_t unit = from;
            while (unit < stop && text[unit] == first[unit])
                ++unit;
            shared = unit;
        }
        return std::max(shared, from);
    }

    static bool InPlaceOrder(const PackedKey* begin, const PackedKey* end)
    {
        for (const PackedKey* key = begin + 1; key < end; ++key)
            if (key[-1].index > key->index)
                return false;
        return true;
    }

    bool Less(const PackedKey& a, const PackedKey& b) const
    {
        if (packs_) {
            for (size_t w = 0; w < a.words.size(); ++w)
                if (a.words[w] != b.words[w])
                    return a.words[w] < b.words[w];
            // Equal words: a key that ends within them is a beginning of the other.
            if (a.Whole() || b.Whole())
                return a.length != b.length ? a.length < b.length : a.index < b.index;
            const int sign = Key(a).substr(kPackedUnits).compare(Key(b).substr(kPackedUnits));
            return sign != 0 ? sign < 0 : a.index < b.index;
        }
        const int sign = Key(a).compare(Key(b));
        return sign != 0 ? sign < 0 : a.index < b.index;
    }

    void InsertionSort(PackedKey* begin, PackedKey* end) const
    {
        for (PackedKey* next = begin + 1; next < end; ++next) {
            PackedKey moving = *next;
            PackedKey* at = next;
            for (; at != begin && Less(moving, at[-1]); --at)
                *at = at[-1];
            *at = moving;
        }
    }

    const Entries& entries_;
    const bool packs_;
    std::array<size_t, kDigits> counts_{};  // zero outside a split
    size_t lowest_ = 0, highest_ = 0;
};

}  // namespace sorted_entries_detail

// Sort keys of a section's entries; a reader of several sections keeps one and passes it to each, so that a long
// section's keys take the memory the last one's took, not pages the kernel must hand out afresh.
using KeyOrderBuffer = LargeVector<sorted_entries_detail::PackedKey>;

// The entries' places in `order`, in the order of their keys (code units), ties in file order.
template <class Entries>
void KeyOrder(const Entries& entries, KeyOrderBuffer& order)
{
    using sorted_entries_detail::PackedKey;
    order.clear();
    order.reserve(entries.size());
    bool packs = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        packs = packs && sorted_entries_detail::Packs(entries[i].first);
        order.emplace_back(std::wstring_view(entries[i].first), i);
    }
    sorted_entries_detail::KeyRadixSort<Entries>(entries, packs)(order.data(), order.size());
}

template <class Entries>
KeyOrderBuffer KeyOrder(const Entries& entries)
{
    KeyOrderBuffer order;
    KeyOrder(entries, order);
    return order;
}

// Hands `take` the first entry of each key, in key order, without gathering them: for a reader that copies them
// into a structure of its own. Later entries of a key are skipped.
template <class Entries, class Take>
void ForEachFirstEntryInKeyOrder(const Entries& entries, Take take, KeyOrderBuffer& order)
{
    KeyOrder(entries, order);
    const auto* kept = static_cast<const typename Entries::value_type*>(nullptr);
    for (const auto& place : order) {
        const auto& entry = entries[place.index];
        if (kept && std::wstring_view(entry.first) == std::wstring_view(kept->first))
            continue;
        kept = &entry;
        take(entry);
    }
}

template <class Entries, class Take>
void ForEachFirstEntryInKeyOrder(const Entries& entries, Take take)
{
    KeyOrderBuffer order;
    ForEachFirstEntryInKeyOrder(entries, take, order);
}

// `entries` in file order, a vector of entries whose `first` is the key (pairs of key and value, strings or views
// of them); `duplicate` is called for every later entry of a key, in file order.
template <class Entries, class OnDuplicate>
Entries SortedFirstEntries(Entries entries, OnDuplicate duplicate)
{
    const auto order = KeyOrder(entries);
    std::vector<size_t> later;
    Entries sorted;
    sorted.reserve(entries.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t at = order[i].index;
        if (!sorted.empty() && std::wstring_view(entries[at].first) == std::wstring_view(sorted.back().first))
            later.push_back(at);
        else
            sorted.push_back(std::move(entries[at]));
    }
    // Reported in file order by marks rather than a sort of their places: a section of one key repeated a
    // million times stays linear.
    if (!later.empty()) {
        std::vector<bool> repeated(entries.size());
        for (size_t at : later)
            repeated[at] = true;
        for (size_t at = 0; at < entries.size(); ++at)
            if (repeated[at])
                duplicate(entries[at]);
    }
    return sorted;
}

}  // namespace KovoToolbox
