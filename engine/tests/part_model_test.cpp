// A part's own rules: the language it picks from a product language text, the subsets it answers for, the
// one feature of a part that runs its own installer, and forcing a subset's features local.
#include "engine/Part.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "feature/Feature.h"
#include "feature/FeatureSubset.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The list after the semicolon is walked from the left, and the first element that equals the
// user's language, equals its primary language or is 0 wins. The primary language is the low ten
// bits: 3079 is 0x0C07 and gives 7, 2057 is 0x0809 and gives 9. Position beats closeness, so
// 1041,0,1031 gives 0 to user 1031.
TEST(PartLanguageChoice, FirstMatchOfTheOrdinalList)
{
    const struct {
        const wchar_t* text;
        uint16_t user;
        uint16_t chosen;
    } cases[] = {
        {L"Intel;1033,1031", 1031, 1031},
        {L"Intel;1033,1031", 3079, 1033},   // German (Austria): no German without sublanguage listed
        {L"Intel;1033,7,1031", 3079, 7},    // primary German without sublanguage matches
        {L"Intel;1033,1031,7", 1031, 1031}, // the exact match comes first
        {L"Intel;0", 1031, 0},
        {L"Intel;1041,0,1031", 1031, 0},    // neutral stops the walk
        {L"1033", 1033, 0},                 // no list without ';'
        {L"Intel;", 1033, 0},
        {L"x64;1041", 1033, 1041},          // nothing matches: the first element stays
        {L";9,1033", 2057, 9},              // English (UK) takes primary English
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.chosen, CPart::ChooseLanguage(c.text, c.user)) << testing::PrintToString(std::wstring(c.text))
                                                                   << " user " << c.user;
}

class PartWithSubsets : public ::testing::Test {
protected:
    // The fixture owns the subset, and the part gets a plain pointer. It is handed over before the
    // move, since the local pointer is null afterwards; the object itself stays in place when the
    // vector grows.
    CFeatureSubset* AddSubset(const wchar_t* name, std::vector<CFeature*> members = {})
    {
        auto subset = std::make_unique<CFeatureSubset>();
        subset->subsetName = name;
        subset->part = &part;
        // The members are entered as already resolved, so a test needs no feature table or lookup.
        subset->resolvedFeatures = std::make_unique<CFeatureSubset::ResolvedFeatures>();
        for (CFeature* feature : members)
            subset->resolvedFeatures->emplace(feature, 0);
        part.AddSubset(subset.get());
        subsets.push_back(std::move(subset));
        return subsets.back().get();
    }
    // Points the feature at the part but does not enter it into the part's own list; a test that
    // needs that calls part.AddFeature itself. Each feature starts as not installed, and
    // actionState is what the tests vary: 2 absent, 3 local, 4 source, 5 default.
    CFeature* AddFeature(const wchar_t* name, int actionState)
    {
        features.push_back(std::make_unique<CFeature>());
        CFeature* feature = features.back().get();
        feature->name = name;
        feature->actionState = actionState;
        feature->installedState = 2;
        feature->level = 1;
        feature->part = &part;
        return feature;
    }

    CPart part;
    std::vector<std::unique_ptr<CFeatureSubset>> subsets;
    std::vector<std::unique_ptr<CFeature>> features;
};

TEST_F(PartWithSubsets, HasFeatureSubsetByNameOrBySuffix)
{
    AddSubset(L"Drivers");
    AddSubset(L"drivers.3");
    AddSubset(L".3");
    AddSubset(L"Tools.x");
    // A suffix counts only together with a subset's name: "Docs.3" is not found although ".3"
    // exists, as no subset is called "Docs". A longer subset name does not answer for its
    // beginning either, so "Tools" fails beside "Tools.x".
    const struct {
        const wchar_t* name;
        bool found;
    } cases[] = {
        {L"Drivers.3", true},   // "drivers.3" without regard to case, and "Drivers" + ".3"
        {L"DRIVERS", true},
        {L".3", true},          // a leading '.' is no suffix: only the subset named ".3"
        {L"Tools", false},
        {L"Tools.x.y", false},  // the suffix runs from the first '.': "Tools" + ".x.y" is not "Tools.x.y"'s subset
        {L"tools.x", true},
        {L"Docs.3", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, part.HasFeatureSubset(c.name)) << testing::PrintToString(std::wstring(c.name));

    // With "Drivers" as the only subset, "Drivers.3" can match by suffix alone: the text from the
    // first dot, ".3", is added to the subset's name and compared with the name asked for.
    CPart onlyBase;
    CFeatureSubset base;
    base.subsetName = L"Drivers";
    onlyBase.AddSubset(&base);
    EXPECT_TRUE(onlyBase.HasFeatureSubset(L"Drivers.3"));
    EXPECT_FALSE(onlyBase.HasFeatureSubset(L"drivers.3")) << "the suffix match compares exactly";
    EXPECT_FALSE(onlyBase.HasFeatureSubset(L".3"));
}

TEST_F(PartWithSubsets, ThirdPartyPartOwnsOneFeature)
{
    part.productName = L"Vendor Tool";
    part.productCode = L"{B0000000-0000-4000-8000-0000000000B1}";
    CFeature* first = AddFeature(L"One", 2);
    CFeature* second = AddFeature(L"Two", 2);
    part.AddFeature(first);
    part.AddFeature(second);
    EXPECT_EQ(2u, part.features.size()) << "an ordinary part owns any number";

    // Takes the same two features, name and code as the ordinary part, so the flag is the only
    // difference that matters. Name and code are copied because the error text quotes them.
    CPart thirdParty;
    thirdParty.runsOwnInstaller = true;
    thirdParty.productName = part.productName;
    thirdParty.productCode = part.productCode;
    thirdParty.AddFeature(first);
    try {
        thirdParty.AddFeature(second);
        FAIL() << "a second feature was accepted";
    } catch (const Mult3rdPartyFeatures& error) {
        EXPECT_EQ(std::wstring(L"Part developer error: Multiple 3rd Party Installer features were found in Vendor Tool "
                               L"({B0000000-0000-4000-8000-0000000000B1})."),
                  error.GetMessage());
    }
    EXPECT_EQ(2u, thirdParty.features.size()) << "the second feature stays appended";
}

TEST_F(PartWithSubsets, ForcingASubsetLocalLeavesLocalAndDefaultFeatures)
{
    CFeature* absent = AddFeature(L"Absent", 2);
    CFeature* source = AddFeature(L"Source", 4);
    CFeature* local = AddFeature(L"Local", 3);
    CFeature* defaulted = AddFeature(L"Default", 5);
    CFeature* other = AddFeature(L"Other", 2);
    AddSubset(L"Runtime", {absent, source, local, defaulted});
    AddSubset(L"Extras", {other});

    // The subset is found without regard to case. Of its four members, those with action 2 and 4
    // are set to 3 and may no longer be absent; those with 3 and 5 keep both their action and
    // their freedom.
    part.ForceSubsetFeaturesLocal(L"RUNTIME", L"Kovo Viewer 2.0");
    EXPECT_EQ(3, absent->GetActionState());
    EXPECT_EQ(3, source->GetActionState());
    EXPECT_FALSE(absent->IsAbsentAllowed());
    EXPECT_FALSE(source->IsAbsentAllowed());
    EXPECT_TRUE(local->IsAbsentAllowed()) << "a local feature is left as it is";
    EXPECT_TRUE(defaulted->IsAbsentAllowed());
    EXPECT_EQ(2, other->GetActionState()) << "only the named subset";
    EXPECT_TRUE(other->IsAbsentAllowed());
}

TEST_F(PartWithSubsets, ForcingAFeatureLocalBringsItsParentAlong)
{
    CFeature* parent = AddFeature(L"Parent", 2);
    CFeature* child = AddFeature(L"Child", 2);
    CFeature* sibling = AddFeature(L"Sibling", 2);
    // The tree is linked by hand in both directions, parent to first child and on to the sibling,
    // and back up to the parent.
    parent->firstChild = child;
    child->parent = sibling->parent = parent;
    child->nextSibling = sibling;
    AddSubset(L"Runtime", {child});

    // Only the child is in the subset. The parent is raised from 2 to 3 along with it but may
    // still be set absent, while the sibling stays at 2.
    part.ForceSubsetFeaturesLocal(L"Runtime", L"Kovo Viewer 2.0");
    EXPECT_EQ(3, child->GetActionState());
    EXPECT_EQ(3, parent->GetActionState()) << "a parent is installed with its child";
    EXPECT_EQ(2, sibling->GetActionState());
    EXPECT_FALSE(child->IsAbsentAllowed());
    EXPECT_TRUE(parent->IsAbsentAllowed());
}

TEST_F(PartWithSubsets, WholePartSubsetSkippedWhenTheDependencyCodeIsSkipped)
{
    CFeature* whole = AddFeature(L"Whole", 2);
    CFeature* extra = AddFeature(L"Extra", 2);
    AddSubset(L"", {whole});
    AddSubset(L"Extras", {extra});
    // The flag alone is changed between the two calls. The first leaves the feature at 2, so the
    // same part can be asked again, and the second forces it to 3. The feature of the other subset
    // stays at 2 throughout.
    part.skipDependencyCode = true;
    part.ForceSubsetFeaturesLocal(L"", L"Kovo Viewer");
    EXPECT_EQ(2, whole->GetActionState()) << "two subsets and the skip flag: nothing is forced";

    part.skipDependencyCode = false;
    part.ForceSubsetFeaturesLocal(L"", L"Kovo Viewer");
    EXPECT_EQ(3, whole->GetActionState());
    EXPECT_EQ(2, extra->GetActionState());
}

} // namespace
