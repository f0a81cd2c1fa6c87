// The key index on its own: keys found by their text whatever their length or case, the first place filed
// under a key kept, growth without a reservation, keys whose hashes share a slot, and absent keys.
#include "engine/FeatureKeyIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FeatureKeyIndex, FindsEachKeyByItsTextAndKeepsTheFirstPlace)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> keys;
        bool reserved;
    };
    std::vector<std::wstring> many;
    // 7919 and 20000 share no factor, so the products modulo 20000 hit each number from 0 to 19999
    // exactly once, out of order: n = 3 gives 23757 and so "F3757". The largest product, about 158
    // million, still fits an int.
    for (int n = 0; n < 20000; ++n)
        many.push_back(L"F" + std::to_wstring(n * 7919 % 20000));
    const Case cases[] = {
        {"short, long, case and prefixes",
         {L"A", L"a", L"AB", L"ABC", L"ABCD", L"", std::wstring(38, L'x'), std::wstring(37, L'x'), L"Main"},
         true},
        {"thousands, grown from nothing", many, false},
        {"thousands, reserved", many, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FeatureKeyIndex index;
        if (test.reserved)
            index.Reserve(test.keys.size());
        // The index is handed places, and this turns a place back into its key text, so the keys
        // must not move or change while the index is in use.
        const auto keyOf = [&test](uint32_t place) -> const std::wstring& { return test.keys[place]; };
        for (uint32_t place = 0; place < test.keys.size(); ++place)
            ASSERT_EQ(place, index.FindOrAdd(test.keys[place], place, keyOf));
        for (uint32_t place = 0; place < test.keys.size(); ++place) {
            EXPECT_EQ(place, index.Find(test.keys[place], keyOf));
            // 99999999 lies far outside the keys. If the index took it in place of the first one,
            // the result would differ, and a later keyOf call with it would read past the vector.
            EXPECT_EQ(place, index.FindOrAdd(test.keys[place], 99999999, keyOf)) << "a key filed again keeps its place";
        }
        // Near misses: one character more than a filed key, a trailing space, and F20000, one past
        // the highest number made.
        for (const std::wstring& absent : {std::wstring(L"ABCDE"), std::wstring(L"m"), std::wstring(39, L'x'),
                                           std::wstring(L"F20000"), std::wstring(L"F1 ")})
            EXPECT_EQ(FeatureKeyIndex::kNone, index.Find(absent, keyOf)) << std::string(absent.begin(), absent.end());
    }
}

TEST(FeatureKeyIndex, AnEmptyIndexFindsNothing)
{
    const FeatureKeyIndex index;
    // The callback returns a reference, so the string is static in order to outlive the call.
    EXPECT_EQ(FeatureKeyIndex::kNone, index.Find(L"", [](uint32_t) -> const std::wstring& {
        static const std::wstring none;
        return none;
    }));
}

}  // namespace
