// Whether features of the part-model distribution can be installed: the reason each feature gives (its part,
// a dependency, the superseding part's upgrade), compared whole for the tree, with the catalogue products that
// keep a superseded part's features, and the dependents that cannot install because of their part.
#include "engine/FeatureTree.h"
#include "part_population_fixture.h"

#include "platform/installer/product_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using part_population::Wide;
using part_population::pm::kCodeA;
using part_population::pm::kCodeB;
using part_population::pm::kCodeC;

// Installed products with part B's upgrade code: the first holds B's very package under another product code,
// which keeps part B from installing.
const wchar_t kOtherB1[] = L"{B0000000-0000-4000-8000-0000000000B7}";
const wchar_t kOtherB2[] = L"{B0000000-0000-4000-8000-0000000000B8}";
const wchar_t kSuite[] = L"{90000000-0000-4000-8000-0000000000A0}";

class FeatureAvailability : public part_population::PartPopulation {
protected:
    void TearDown() override
    {
        QVProductList::SetCatalogue(nullptr);
        PartPopulation::TearDown();
    }

    static void SeedOtherB(const wchar_t* code, const wchar_t* package, const wchar_t* version)
    {
        msi_service::ProductEntry product;
        product.productCode = code;
        product.upgradeCode = Wide(part_population::pm::kUpgradeB);
        product.packageCode = package;
        product.version = version;
        product.language = 1031;
        product.name = L"Part B, later";
        msi_service::ProductStore::PutProduct(product);
    }

    // OfA (installed part A), OfB (part B, which cannot install), OfC and its child Sub (part C), Box (no part)
    // holding only C's Boxed, and C's NeedsB, NeedsOfC and NeedsA, which depend on OfB, OfC and OfA.
    void LoadTree()
    {
        SeedOtherB(kOtherB1, L"{B0000000-0000-4000-8000-00000000B0B0}", L"1.5.0.0");
        SeedOtherB(kOtherB2, L"{B0000000-0000-4000-8000-00000000B0B8}", L"9.0.0.0");
        const std::string a = kCodeA, b = kCodeB, c = kCodeC;
        Load(true, "", "", {},
             {kovo_testing::TabTable(
                  "Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                  "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                  {"OfA\t\tA\t\t1\t1\t\t0", "OfB\t\tB\t\t2\t1\t\t0", "OfC\t\tC\t\t3\t1\t\t0", "Sub\tOfC\tSub\t\t4\t1\t\t0",
                   "Box\t\tBox\t\t5\t1\t\t0", "Boxed\tBox\tBoxed\t\t6\t1\t\t0", "NeedsB\t\tNB\t\t7\t1\t\t0",
                   "NeedsOfC\t\tNC\t\t8\t1\t\t0", "NeedsA\t\tNA\t\t9\t1\t\t0"}),
              kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                                     {"OfA\t" + a, "OfB\t" + b, "OfC\t" + c, "Sub\t" + c, "Boxed\t" + c,
                                      "NeedsB\t" + c, "NeedsOfC\t" + c, "NeedsA\t" + c})});
        distribution_->FeatureTreePopulate();
        Part(kCodeC).supersedingPart = &Part(kCodeB);
        Depend(L"NeedsB", L"OfB");
        Depend(L"NeedsOfC", L"OfC");
        Depend(L"NeedsA", L"OfA");
    }

    CFeature* Feature(const wchar_t* key) { return distribution_->GetFeatureTree()->FindFeature(key); }

    void Depend(const wchar_t* dependent, const wchar_t* on)
    {
        CFeatureSubsetDependency alternative;
        alternative.features.emplace(Feature(on), 0);
        Feature(dependent)->AddDependencyGroup(CFeatureSubsetOr(alternative));
    }

    static std::wstring Reason(const CFeature* node)
    {
        int reason = -1;
        const bool unavailable = node->IsUnavailable(&reason);
        return node->name + L" " + std::to_wstring(reason) + (unavailable ? L"" : L" available") +
               (node->IsDroppedByUpgrade() ? L" dropped" : L"") + L"\n";
    }

    // "key reason [available] [dropped]" for every feature in pre-order.
    std::wstring Reasons()
    {
        std::wstring text;
        for (const CFeature* node = distribution_->GetFeatureTreeRoot(); node != nullptr; node = node->GetNextInTree())
            text += Reason(node);
        return text;
    }

    // OfC's answer when the first installed B product belongs to a suite that lists the given part code.
    std::wstring WithSuiteListing(const wchar_t* partCode)
    {
        const wchar_t* const partCodes[] = {kOtherB1, partCode, L""};
        const QVProductCatalogueRow row{kSuite, L"", L"1.0", L"Suite", 0, L"1033", partCodes, 1};
        const QVProductCatalogueRow* const catalogue[] = {&row, nullptr};
        msi_service::ProductEntry suite;
        suite.productCode = kSuite;
        suite.name = L"Suite";
        msi_service::ProductStore::PutProduct(suite);
        delete QVProductList::Instance();
        QVProductList::SetCatalogue(catalogue);
        LoadTree();
        return Reason(Feature(L"OfC"));
    }
};

TEST_F(FeatureAvailability, EachFeatureGivesTheFirstReasonThatHolds)
{
    LoadTree();
    ASSERT_FALSE(Part(kCodeB).status.CanInstall()) << "its package is installed under another product code";
    ASSERT_TRUE(Part(kCodeC).status.CanInstall());
    ASSERT_TRUE(Part(kCodeA).status.CanInstall()) << testing::PrintToString(part_population::DescribePart(Part(kCodeA)));
    EXPECT_EQ(L"OfA 0 available\n"
              L"OfB 1 dropped\n"
              L"OfC 3 dropped\n"
              L"Sub 2 dropped\n"
              L"Box 1\n"
              L"Boxed 3 dropped\n"
              L"NeedsB 2 dropped\n"
              L"NeedsOfC 2 dropped\n"
              L"NeedsA 3 dropped\n",
              Reasons())
        << "B supersedes C and finds installed products of its own that no catalogue product ties to C; a dropped "
           "parent or dependency is a dependency that cannot be met; a box whose only child is dropped has nothing "
           "to install";

    Part(kCodeC).supersedingPart = nullptr;
    EXPECT_EQ(L"OfA 0 available\n"
              L"OfB 1 dropped\n"
              L"OfC 0 available\n"
              L"Sub 0 available\n"
              L"Box 0 available\n"
              L"Boxed 0 available\n"
              L"NeedsB 2\n"
              L"NeedsOfC 0 available\n"
              L"NeedsA 0 available\n",
              Reasons())
        << "a part that nothing supersedes answers for itself, and C can install";

    Part(kCodeB).installedState = 5;
    EXPECT_EQ(L"OfB 1\n", Reason(Feature(L"OfB"))) << "the features of an installed product are never dropped";
}

// Dropped parents and dependencies, a box without part, a part that cannot install: one pre-order walk answers as
// each feature does on its own, before and after C is no longer superseded.
TEST_F(FeatureAvailability, AWalkOverTheTreeAnswersAsEachFeature)
{
    LoadTree();
    for (CPart* superseding : {&Part(kCodeB), static_cast<CPart*>(nullptr)}) {
        Part(kCodeC).supersedingPart = superseding;
        CFeature::UnavailabilityWalk walk;
        std::wstring own, walked;
        for (const CFeature* node = distribution_->GetFeatureTreeRoot(); node != nullptr; node = node->GetNextInTree()) {
            own += node->name + (node->IsUnavailable() ? L" unavailable\n" : L" available\n");
            walked += node->name + (walk.IsUnavailable(node) ? L" unavailable\n" : L" available\n");
        }
        EXPECT_EQ(own, walked);
    }
}

TEST_F(FeatureAvailability, ACatalogueProductListingThePartKeepsItsFeatures)
{
    EXPECT_EQ(L"OfC 0 available\n", WithSuiteListing(L"{C0000000-0000-4000-8000-0000000000C1}"))
        << "one installed B product belongs to a suite that lists part C";
}

TEST_F(FeatureAvailability, ACatalogueProductListingOtherPartsDoesNotKeepThem)
{
    EXPECT_EQ(L"OfC 3 dropped\n", WithSuiteListing(L"{C0000000-0000-4000-8000-0000000000C9}"));
}

TEST_F(FeatureAvailability, DependentsThatTheirPartKeepsFromInstalling)
{
    LoadTree();
    Part(kCodeC).supersedingPart = nullptr;
    // OfB (B cannot install) depends on NeedsA, which depends on Sub; Sub and NeedsOfC depend on each other, as
    // do Box and its only child Boxed.
    Depend(L"OfB", L"NeedsA");
    Depend(L"NeedsA", L"Sub");
    Depend(L"Sub", L"NeedsOfC");
    Depend(L"Box", L"Boxed");
    Depend(L"Boxed", L"Box");
    struct Case {
        const wchar_t* feature;
        bool expected;
    };
    const Case cases[] = {
        {L"NeedsA", true},     // OfB itself
        {L"Sub", true},        // OfB through NeedsA
        {L"OfA", true},        // NeedsA, and on to OfB
        {L"OfC", true},        // NeedsOfC, Sub, NeedsA, OfB
        {L"NeedsOfC", true},   // Sub, and round the loop on to OfB
        {L"Boxed", false},     // a loop of available features ends
        {L"OfB", false},       // NeedsB cannot install for a dependency, not for its part
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Feature(c.feature)->HasUnavailableDependent()) << testing::PrintToString(std::wstring(c.feature));
}

// Grouping features in a chain, each asking all of its descendants: forty deep is answered at once, unavailable
// when the tip's part cannot install and available when it can.
TEST_F(FeatureAvailability, ADeepChainOfGroupingFeaturesIsAnsweredAtOnce)
{
    SeedOtherB(kOtherB1, L"{B0000000-0000-4000-8000-00000000B0B0}", L"1.5.0.0");
    constexpr int kDepth = 40;
    std::vector<std::string> rows;
    for (int i = 0; i < kDepth; ++i)
        rows.push_back("Link" + std::to_string(i) + "\t" + (i == 0 ? "" : "Link" + std::to_string(i - 1)) + "\tL\t\t1\t1\t\t0");
    rows.push_back("TipB\tLink" + std::to_string(kDepth - 1) + "\tB\t\t1\t1\t\t0");
    rows.push_back("Side\t\tSide\t\t2\t1\t\t0");
    rows.push_back("SideLink\tSide\tL\t\t1\t1\t\t0");
    rows.push_back("TipA\tSideLink\tA\t\t1\t1\t\t0");
    const std::string a = kCodeA, b = kCodeB;
    Load(true, "", "", {},
         {kovo_testing::TabTable("Feature",
                                 "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                 "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature", rows),
          kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                                 {"TipB\t" + b, "TipA\t" + a})});
    distribution_->FeatureTreePopulate();
    EXPECT_EQ(Reason(Feature(L"Link0")), L"Link0 1\n");
    EXPECT_EQ(Reason(Feature(L"Link20")), L"Link20 1\n");
    EXPECT_EQ(Reason(Feature(L"Side")), L"Side 0 available\n");
}

}  // namespace
