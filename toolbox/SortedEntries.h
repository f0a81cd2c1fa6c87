// The entries of an INI section as readers keep them: ordered by key (code units), the first entry of a key
// kept. Sorting once costs far less than inserting a long section into a tree one entry at a time.
#pragma once

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace KovoToolbox {

using SectionEntry = std::pair<std::wstring, std::wstring>;

// `entries` in file order; `duplicate` is called for every later entry of a key, in file order.
template <class OnDuplicate>
std::vector<SectionEntry> SortedFirstEntries(std::vector<SectionEntry> entries, OnDuplicate duplicate)
{
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].first < entries[b].first; });
    std::vector<size_t> later;
    std::vector<SectionEntry> sorted;
    sorted.reserve(entries.size());
    for (size_t i = 0; i < order.size(); ++i) {
        if (!sorted.empty() && entries[order[i]].first == sorted.back().first)
            later.push_back(order[i]);
        else
            sorted.push_back(std::move(entries[order[i]]));
    }
    std::sort(later.begin(), later.end());
    for (size_t i : later)
        duplicate(entries[i]);
    return sorted;
}

}  // namespace KovoToolbox
