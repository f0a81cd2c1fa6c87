// ConfigSectionMap: one block of texts, entries sorted once.
#include "config/ConfigSectionMap.h"

#include <algorithm>

ConfigSectionMap::ConfigSectionMap(std::initializer_list<std::pair<std::wstring, std::wstring>> entries)
{
    // The views point into the strings of the initializer list, which outlive this call; Assign
    // copies their units into the text block.
    std::vector<EntryView> views;
    views.reserve(entries.size());
    for (const auto& [key, value] : entries)
        views.emplace_back(key, value);
    Assign(views);
}

void ConfigSectionMap::clear()
{
    text_.clear();
    entries_.clear();
}

ConfigSectionMap::const_iterator ConfigSectionMap::find(std::wstring_view key) const
{
    // Keys before low are smaller than the wanted one, keys from high on are not. With a, c, e and
    // c wanted, high falls to 1, low rises to 1, and entry 1 matches.
    size_t low = 0, high = entries_.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (KeyAt(middle) < key)
            low = middle + 1;
        else
            high = middle;
    }
    return low < entries_.size() && KeyAt(low) == key ? const_iterator(this, low) : end();
}

bool ConfigSectionMap::operator==(const ConfigSectionMap& other) const
{
    if (size() != other.size())
        return false;
    for (size_t i = 0; i < size(); ++i)
        if (KeyAt(i) != other.KeyAt(i) || ValueAt(i) != other.ValueAt(i))
            return false;
    return true;
}
