// The entries of an INI section as readers keep them: ordered by key (code units), the first entry of a key
// kept. Sorting once costs far less than inserting a long section into a tree one entry at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolbox/LargeBuffer.h"

namespace KovoToolbox {

using SectionEntry = std::pair<std::wstring, std::wstring>;

namespace sorted_entries_detail {

// A key's first sixteen code units packed into four words that compare as the units do, so that sorting a long
// section seldom reaches into the keys' text, which lies all over memory. A longer key is compared whole when
// the packed parts are equal. The entry's place in the file breaks ties, so an in-place sort keeps the first
// entry of a key first without the scratch copy a stable sort would make.
struct PackedKey {
    std::array<uint64_t, 4> words{};
    uint32_t index = 0;  // a section's list fits in a buffer of 32-bit size
    bool whole = true;   // the words hold the whole key

    PackedKey(std::wstring_view key, size_t at) : index(static_cast<uint32_t>(at)), whole(key.size() <= 16)
    {
        for (size_t i = 0; i < key.size() && i < 16; ++i)
            words[i / 4] |= uint64_t(static_cast<uint16_t>(key[i])) << (48 - 16 * (i % 4));
    }
};

// Whether every unit of the key packs: a unit outside 16 bits would not compare as the key's own units do.
inline bool Packs(std::wstring_view key)
{
    for (wchar_t unit : key)
        if (unit < 0 || unit > 0xFFFF)
            return false;
    return true;
}

}  // namespace sorted_entries_detail

// The entries' places in the order of their keys (code units), ties in file order.
template <class Entries>
LargeVector<sorted_entries_detail::PackedKey> KeyOrder(const Entries& entries)
{
    using sorted_entries_detail::PackedKey;
    LargeVector<PackedKey> order;
    order.reserve(entries.size());
    bool packs = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        packs = packs && sorted_entries_detail::Packs(entries[i].first);
        order.emplace_back(std::wstring_view(entries[i].first), i);
    }
    const auto byText = [&](const PackedKey& a, const PackedKey& b) {
        const int sign = std::wstring_view(entries[a.index].first).compare(std::wstring_view(entries[b.index].first));
        return sign != 0 ? sign < 0 : a.index < b.index;
    };
    // Packed words that differ decide; equal ones end the question only when both hold their whole key.
    const auto byWords = [&](const PackedKey& a, const PackedKey& b) {
        for (size_t w = 0; w < a.words.size(); ++w)
            if (a.words[w] != b.words[w])
                return a.words[w] < b.words[w];
        return a.whole && b.whole ? a.index < b.index : byText(a, b);
    };
    if (packs)
        std::sort(order.begin(), order.end(), byWords);
    else
        std::sort(order.begin(), order.end(), byText);
    return order;
}

// Hands `take` the first entry of each key, in key order, without gathering them: for a reader that copies them
// into a structure of its own. Later entries of a key are skipped.
template <class Entries, class Take>
void ForEachFirstEntryInKeyOrder(const Entries& entries, Take take)
{
    const auto order = KeyOrder(entries);
    const auto* kept = static_cast<const typename Entries::value_type*>(nullptr);
    for (const auto& place : order) {
        const auto& entry = entries[place.index];
        if (kept && std::wstring_view(entry.first) == std::wstring_view(kept->first))
            continue;
        kept = &entry;
        take(entry);
    }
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
    std::sort(later.begin(), later.end());
    for (size_t i : later)
        duplicate(entries[i]);
    return sorted;
}

}  // namespace KovoToolbox
