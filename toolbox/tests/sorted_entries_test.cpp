// A section's entries come out ordered by key, code unit by code unit, with the first entry of each key kept and
// every later one reported in file order, whatever the keys hold: long shared beginnings, units past 16 bits,
// empty keys, many duplicates; handed out one at a time, the same.
#include "toolbox/SortedEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<KovoToolbox::SectionEntry>;

// What the order means, written the plain way: first value of each key, keys ordered as the strings are.
Entries ExpectedFirstEntries(const Entries& inFileOrder, std::vector<std::wstring>& later)
{
    std::map<std::wstring, std::wstring> first;
    for (const auto& [key, value] : inFileOrder)
        if (!first.emplace(key, value).second)
            later.push_back(value);
    return Entries(first.begin(), first.end());
}

std::wstring SortedRandomKey(std::mt19937& random, const std::vector<std::wstring>& stems)
{
    static const wchar_t kUnits[] = {L'a', L'B', L'z', L'0', L'9', L'_', 0xE9, 0xFFFF, 0x10000, 0x10FFFF, 0x7FFFFFFF};
    std::wstring key = stems[random() % stems.size()];
    const size_t extra = random() % 4;
    for (size_t i = 0; i < extra; ++i)
        key += kUnits[random() % (sizeof kUnits / sizeof kUnits[0])];
    return key;
}

TEST(SortedEntries, KeysOfEveryKindComeOutInCodeUnitOrderWithTheFirstValueKept)
{
    // Beginnings that fill and pass the sixteen units a key is packed into, and units that do not pack.
    const std::vector<std::vector<std::wstring>> stemSets = {
        {L"", L"a", L"Feature", L"Feature1"},
        {std::wstring(15, L'x'), std::wstring(16, L'x'), std::wstring(17, L'x'), std::wstring(40, L'x')},
        {L"Long feature name ", L"Long feature name  ", L"Long feature name A"},
        {std::wstring(1, wchar_t(0x10000)), std::wstring(16, wchar_t(0xFFFF)), L"\xFFFF\xFFFF"},
        {std::wstring(1, wchar_t(-5)), L"a"},  // a unit no text decodes to still sorts as the strings do
    };
    std::mt19937 random(39);
    for (const auto& stems : stemSets) {
        for (int round = 0; round < 20; ++round) {
            Entries inFileOrder;
            const size_t count = 1 + random() % 200;
            for (size_t i = 0; i < count; ++i)
                inFileOrder.emplace_back(SortedRandomKey(random, stems), std::to_wstring(i));
            std::vector<std::wstring> expectedLater, later;
            const Entries expected = ExpectedFirstEntries(inFileOrder, expectedLater);
            const Entries sorted =
                KovoToolbox::SortedFirstEntries(inFileOrder, [&](const auto& entry) { later.push_back(entry.second); });
            ASSERT_EQ(sorted, expected);
            ASSERT_EQ(later, expectedLater);
            Entries handed;
            KovoToolbox::ForEachFirstEntryInKeyOrder(inFileOrder, [&](const auto& entry) { handed.push_back(entry); });
            ASSERT_EQ(handed, expected);
        }
    }
}

TEST(SortedEntries, ViewsSortAsTheStringsTheyShow)
{
    using namespace std::string_literals;
    const std::wstring text = L"Feature10\0Feature2\0Feature10\0feature1\0Feature100000000000000000\0Feature10000000000000000"s;
    std::vector<std::pair<std::wstring_view, std::wstring_view>> views;
    for (size_t at = 0; at < text.size();) {
        const std::wstring_view key(text.c_str() + at);
        views.emplace_back(key, key.substr(0, 1));
        at += key.size() + 1;
    }
    std::vector<std::wstring> duplicates;
    const auto sorted = KovoToolbox::SortedFirstEntries(views, [&](const auto& entry) { duplicates.emplace_back(entry.first); });
    std::vector<std::wstring> keys;
    for (const auto& entry : sorted)
        keys.emplace_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Feature10", L"Feature10000000000000000", L"Feature100000000000000000",
                                               L"Feature2", L"feature1"}));
    EXPECT_EQ(duplicates, std::vector<std::wstring>{L"Feature10"});
}

}  // namespace
