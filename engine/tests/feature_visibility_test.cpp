// Whether a feature can be seen, with the Condition and QVFeatureDisplay rows of a real package, along the
// chain of its ancestors; and the comparators of name- and feature-keyed maps.
#include "engine/DistributionUtilities.h"

#include "feature/Feature.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Adds Condition and QVFeatureDisplay tables to a freshly built package, then asks
// IsFeatureVisibleInPackage about small hand-made features, each alone or under one parent. The
// rows are written once and shared by all cases, and a feature is tied to its rows by name alone.
// A second test needs no package: it checks NoCaseWStringLess through a map and
// FeatureTreeOrderLess through a sort.
TEST(FeatureVisibleInPackage, TheChainOfAncestorsWithConditionAndDisplayRows)
{
    kovo_testing::ScratchFolder folder("visibility");
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "merged.msi").empty());
    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(folder.WindowsPath("merged.msi").c_str(), MSIDBOPEN_TRANSACT);
    // A null row ends the array. Level belongs to the key together with Feature_, which lets one
    // feature hold several rows, as O'Level does with 0 and 3.
    const MsiColumnDef condition[] = {{L"Feature_", L"s38", true}, {L"Level", L"i2", true},
                                      {L"Condition", L"S255", false}, {nullptr, nullptr, false}};
    database->CreateTable(L"Condition", condition, -1, false);
    const MsiColumnDef display[] = {{L"Feature_", L"s38", true}, {L"Condition", L"S255", true},
                                    {L"Display", L"i2", false}, {L"Attributes", L"I4", false}, {nullptr, nullptr, false}};
    database->CreateTable(L"QVFeatureDisplay", display, -1, false);
    const auto addCondition = [&](const wchar_t* feature, int level) {
        MsiSmartPtr<MsiRecord> row = MsiRecord::Create(2);
        row->SetString(1, feature);
        row->SetInteger(2, level);
        // The name is bound to a ? marker, because the apostrophe in O'Level would end a literal
        // pasted into the query.
        database->ExecuteQuery(L"INSERT INTO `Condition` (`Feature_`, `Level`) VALUES (?, ?)", row);
    };
    const auto addDisplay = [&](const wchar_t* feature, const wchar_t* when, int shown) {
        MsiSmartPtr<MsiRecord> row = MsiRecord::Create(3);
        row->SetString(1, feature);
        row->SetString(2, when);
        row->SetInteger(3, shown);
        database->ExecuteQuery(L"INSERT INTO `QVFeatureDisplay` (`Feature_`, `Condition`, `Display`) VALUES (?, ?, ?)", row);
    };
    addCondition(L"O'Level", 0);
    addCondition(L"O'Level", 3);
    addCondition(L"NoLevel", 0);
    addDisplay(L"Hidden's", L"1", 0);
    addDisplay(L"Hidden's", L"2", 7);
    addDisplay(L"NeverShown", L"1", 0);

    struct Case { const wchar_t* parent; int parentDisplay; int parentLevel; const wchar_t* name; int display; int level;
                  bool visible; int shown; };
    // O'Level starts at level 0 and is enabled by its row of level 3, although its other row says
    // 0. Hidden's starts at display 0 and reports 7 from its second row. Child under NeverShown
    // still reports its own 3, so the display number alone doesn't tell that a feature is visible.
    const Case cases[] = {
        {nullptr, 0, 0, L"Plain", 4, 1, true, 4},
        {nullptr, 0, 0, L"O'Level", 2, 0, true, 2},          // enabled by a Condition row
        {nullptr, 0, 0, L"NoLevel", 2, 0, false, -1},        // its Condition rows all keep level 0
        {nullptr, 0, 0, L"Unknown", 2, 0, false, -1},
        {nullptr, 0, 0, L"Hidden's", 0, 1, true, 7},         // shown by a QVFeatureDisplay row
        {nullptr, 0, 0, L"NeverShown", 0, 1, false, -1},
        {nullptr, 0, 0, L"Nothing", 0, 1, false, -1},
        {L"NeverShown", 0, 1, L"Child", 3, 1, false, 3},     // visible itself, under an invisible parent
        {L"Hidden's", 0, 1, L"Child", 3, 1, true, 3},
        {L"Parent", 1, 1, L"Nothing", 0, 1, false, -1},      // not shown itself, whatever its parent
    };
    for (const Case& c : cases) {
        CFeature parent;
        CFeature feature;
        feature.name = c.name;
        feature.display = c.display;
        feature.level = c.level;
        if (c.parent != nullptr) {
            parent.name = c.parent;
            parent.display = c.parentDisplay;
            parent.level = c.parentLevel;
            parent.AddChildSorted(&feature);
        }
        // No case or row uses -1 as a display, so finding it after the call means that no display
        // was reported.
        int shown = -1;
        EXPECT_EQ(c.visible, IsFeatureVisibleInPackage(database, &feature, &shown)) << c.name;
        EXPECT_EQ(c.shown, shown) << c.name;
    }
}

TEST(DistributionComparators, NamesWithoutCaseAndFeaturesInTreeOrder)
{
    // A case-sensitive order would put "Beta" first, since 'B' (66) is below 'a' (97).
    std::map<std::wstring, int, NoCaseWStringLess> names{{L"Beta", 1}, {L"alpha", 2}};
    EXPECT_FALSE(names.emplace(L"ALPHA", 3).second);
    EXPECT_EQ(L"alpha", names.begin()->first);

    CFeature a, a1, b;
    a.name = L"a";
    a1.name = L"a1";
    b.name = L"b";
    a.InsertAfter(&b);
    a.AddChildSorted(&a1);
    // Starts in the reverse of the expected order, so the sort has to move elements to pass.
    std::vector<CFeature*> features{&b, &a1, &a};
    std::sort(features.begin(), features.end(), FeatureTreeOrderLess());
    EXPECT_EQ((std::vector<CFeature*>{&a, &a1, &b}), features);
    // std::sort needs a strict order, in which an element never comes before itself.
    EXPECT_FALSE(FeatureTreeOrderLess()(&a, &a));
}

} // namespace
