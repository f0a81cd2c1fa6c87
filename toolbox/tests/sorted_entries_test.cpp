// A section's entries come out ordered by key, code unit by code unit, with the first entry of each key kept and
// every later one reported in file order, whatever the keys hold: long shared beginnings, units past 16 bits,
// empty keys, many duplicates; handed out one at a time, the same.
#include "toolbox/SortedEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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

// --- the order of places, against a plain stable sort of the keys ---

using KeyMaker = std::wstring (*)(std::mt19937&, size_t);

std::wstring RandomUnits(std::mt19937& random, const std::vector<wchar_t>& units, size_t length)
{
    std::wstring key;
    for (size_t i = 0; i < length; ++i)
        key += units[random() % units.size()];
    return key;
}

const std::vector<wchar_t> kLetters = {L'a', L'b', L'c', L'A', L'B', L'C', L'0', L'9', L' ', L'_'};

// Each maker gives the key of the n-th line of a section.
const std::vector<std::pair<const char*, KeyMaker>> kKeyKinds = {
    {"short random keys", [](std::mt19937& r, size_t) { return RandomUnits(r, kLetters, 1 + r() % 8); }},
    {"numbered keys of one beginning",
     [](std::mt19937& r, size_t) { return L"String" + std::to_wstring(r() % 1000000); }},
    {"long keys alike far past the packed units",
     [](std::mt19937& r, size_t) { return std::wstring(30, L'x') + RandomUnits(r, kLetters, r() % 4); }},
    {"keys alike up to the packed units", [](std::mt19937& r, size_t) {
         return std::wstring(14 + r() % 4, L'k') + RandomUnits(r, {L'k', L'j', L'l'}, r() % 3);
     }},
    {"a few keys repeated", [](std::mt19937& r, size_t) { return L"Feature" + std::to_wstring(r() % 5); }},
    {"one key throughout", [](std::mt19937&, size_t) { return std::wstring(L"Same"); }},
    {"keys that differ in case only", [](std::mt19937& r, size_t) { return RandomUnits(r, {L'k', L'K'}, 6); }},
    {"empty keys among others",
     [](std::mt19937& r, size_t) { return r() % 3 ? std::wstring() : RandomUnits(r, kLetters, 1 + r() % 3); }},
    {"units past eight bits",
     [](std::mt19937& r, size_t) { return RandomUnits(r, {L'a', 0xE9, 0xFF, 0x100, 0x1FF, 0x4E2D, 0xFFFF}, 1 + r() % 5); }},
    {"units past sixteen bits and below zero", [](std::mt19937& r, size_t) {
         return RandomUnits(r, {L'a', 0xFFFF, 0x10000, 0x1F600, 0x10FFFF, 0x7FFFFFFF, wchar_t(-1), wchar_t(-0x7FFFFFFF)},
                            r() % 5);
     }},
    {"null units inside keys", [](std::mt19937& r, size_t) { return RandomUnits(r, {L'\0', L'a'}, r() % 20); }},
    {"keys that begin one another",
     [](std::mt19937&, size_t n) { return std::wstring(1 + n % 300, n % 2 ? L'a' : L'\0'); }},
};

std::vector<size_t> PlainOrder(const Entries& entries)
{
    std::vector<size_t> places(entries.size());
    for (size_t i = 0; i < places.size(); ++i)
        places[i] = i;
    std::stable_sort(places.begin(), places.end(),
                     [&](size_t a, size_t b) { return entries[a].first < entries[b].first; });
    return places;
}

TEST(SortedEntries, PlacesComeInTheOrderOfAPlainStableSortOfTheKeys)
{
    std::mt19937 random(51);
    // Also into one buffer kept from case to case, longer and shorter, as a reader of several sections keeps it.
    KovoToolbox::KeyOrderBuffer kept;
    for (const auto& [kind, make] : kKeyKinds) {
        for (const size_t count : {0, 1, 2, 31, 33, 100, 1000, 20000, 40}) {
            Entries entries;
            for (size_t n = 0; n < count; ++n)
                entries.emplace_back(make(random, n), std::to_wstring(n));
            const auto order = KovoToolbox::KeyOrder(entries);
            KovoToolbox::KeyOrder(entries, kept);
            std::vector<size_t> places, keptPlaces;
            for (const auto& place : order)
                places.push_back(place.index);
            for (const auto& place : kept)
                keptPlaces.push_back(place.index);
            ASSERT_EQ(places, PlainOrder(entries)) << kind << ", " << count << " keys";
            ASSERT_EQ(keptPlaces, places) << kind << ", " << count << " keys, kept buffer";
        }
    }
}

// A key ending in null units is not the key without them: both stay, the shorter first, whichever came first.
TEST(SortedEntries, TrailingNullUnitsMakeADifferentKey)
{
    using namespace std::string_literals;
    const Entries inFileOrder = {{L"a\0"s, L"1"}, {L"a", L"2"}, {L"a\0\0"s, L"3"}, {L"a", L"4"},
                                 {L"a" + std::wstring(20, L'\0'), L"5"}, {L"a\0"s, L"6"}};
    std::vector<std::wstring> later;
    const Entries sorted =
        KovoToolbox::SortedFirstEntries(inFileOrder, [&](const auto& entry) { later.push_back(entry.second); });
    EXPECT_EQ(sorted, (Entries{{L"a", L"2"}, {L"a\0"s, L"1"}, {L"a\0\0"s, L"3"}, {L"a" + std::wstring(20, L'\0'), L"5"}}));
    EXPECT_EQ(later, (std::vector<std::wstring>{L"4", L"6"}));
}

// Hostile sections: one key a hundred thousand times, and thousands of keys each the beginning of the next.
TEST(SortedEntries, RepeatsAndNestedBeginningsSortWithoutDeepRecursion)
{
    Entries repeated(100000, {L"Feature", L""});
    for (size_t i = 0; i < repeated.size(); ++i)
        repeated[i].second = std::to_wstring(i);
    size_t reports = 0;
    const Entries kept = KovoToolbox::SortedFirstEntries(repeated, [&](const auto& entry) {
        EXPECT_EQ(entry.second, std::to_wstring(++reports));
    });
    EXPECT_EQ(kept, (Entries{{L"Feature", L"0"}}));
    EXPECT_EQ(reports, repeated.size() - 1);

    Entries nested;
    for (size_t length = 4000; length > 0; --length)
        nested.emplace_back(std::wstring(length, L'n'), L"");
    const auto order = KovoToolbox::KeyOrder(nested);
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i].index, nested.size() - 1 - i);
}

}  // namespace
