// What populated parts answer later: whether a related product is one of the distribution's parts, its
// subsets read from its cached package, the registered product it belongs to, the OS exclusion kept from
// the first question, the order category from the core part's properties, and a framework-built distribution.
#include "part_population_fixture.h"

#include "platform/installer/product_store.h"

#include <gtest/gtest.h>

namespace {

using namespace part_population;

// Not part B's own code, but SeedB files it under B's upgrade code, which makes it a related
// product of that part.
const wchar_t kSecondB[] = L"{B0000000-0000-4000-8000-0000000000B2}";
const wchar_t kRegistered[] = L"{90000000-0000-4000-8000-000000000090}";
const wchar_t kOtherPartCode[] = L"{90000000-0000-4000-8000-000000000091}";

class PartMachineQueries : public PartPopulation {
protected:
    // The catalogue rows are locals of a test body that has ended by now, so the list must not
    // keep pointing at them when the next test runs.
    void TearDown() override
    {
        QVProductList::SetCatalogue(nullptr);
        PartPopulation::TearDown();
    }

    // Both products seeded this way share upgrade code, version, language and name. They differ
    // only in product code, package code and cached package, so a different answer for the two can
    // only come from these.
    void SeedB(const wchar_t* code, const wchar_t* package, const std::wstring& localPackage)
    {
        msi_service::ProductEntry product;
        product.productCode = code;
        product.upgradeCode = Wide(kovo_testing::part_model::kUpgradeB);
        product.packageCode = package;
        product.version = L"1.5.0.0";
        product.language = 1031;
        product.name = L"Part B";
        product.localPackage = localPackage;
        msi_service::ProductStore::PutProduct(product);
    }

    // Returns a reference, so a failed search is reported with EXPECT and answered with an empty
    // static object that the caller can go on using. ASSERT would need a function that returns
    // nothing.
    CPart::RelatedPart& RelatedOf(CPart& part, const wchar_t* code)
    {
        CPart::RelatedPart* found =
            part.FindRelatedPart([&](const CPart::RelatedPart& related) { return related.productCode == code; });
        EXPECT_NE(nullptr, found) << testing::PrintToString(std::wstring(code));
        static CPart::RelatedPart none;
        return found ? *found : none;
    }
};

TEST_F(PartMachineQueries, RelatedProductsInTheDistributionTheirSubsetsAndRegisteredProduct)
{
    // The cached package of the second B product declares two subsets.
    const auto cached = kovo_testing::BuildPackage(folder_, "cached.msi");
    // S1 and S'3 get a name in the second table, S2 gets none. The apostrophes in a key and in a
    // name have to survive the lookup that joins the two tables.
    kovo_testing::ImportTables(
        cached, {{"QVFeatureSubset", {"FeatureSubset"}, {"s72"}, {"FeatureSubset"}, {{"S1"}, {"S2"}, {"S'3"}}},
                 {"QVFeatureSubsetProduct", {"FeatureSubset", "SubsetName"}, {"s72", "s72"}, {"FeatureSubset"},
                  {{"S1", "Runtime"}, {"S'3", "Driver's"}}}});
    SeedB(Wide(kovo_testing::part_model::kCodeB).c_str(), L"{B0000000-0000-4000-8000-00000000B0B0}", L"");
    SeedB(kSecondB, L"{B0000000-0000-4000-8000-00000000B0B2}", folder_.WindowsPath("cached.msi"));
    msi_service::ProductEntry registered;
    registered.productCode = kRegistered;
    registered.name = L"Registered suite";
    msi_service::ProductStore::PutProduct(registered);
    // The row lists the second B product but not part B's own code. That is why "second" belongs
    // to the registered product below and "same" does not.
    const wchar_t* const partCodes[] = {kSecondB, kOtherPartCode, L"{C0000000-0000-4000-8000-0000000000C1}", L""};
    const QVProductCatalogueRow row{kRegistered, L"", L"1.0", L"Registered suite", 0, L"1033", partCodes, 1};
    const QVProductCatalogueRow* const catalogue[] = {&row, nullptr};
    QVProductList::SetCatalogue(catalogue);

    // The store and the catalogue are filled before this call, so that they are in place while the
    // parts are populated.
    Load(true);
    CPart& b = Part(kovo_testing::part_model::kCodeB);
    CPart::RelatedPart& same = RelatedOf(b, Wide(kovo_testing::part_model::kCodeB).c_str());
    CPart::RelatedPart& second = RelatedOf(b, kSecondB);
    EXPECT_TRUE(same.IsInDistribution()) << "code, package, version, name and language of part B";
    EXPECT_FALSE(second.IsInDistribution()) << "another code and package";
    // The answer stays in the related part, 1 for yes and 0 for no.
    EXPECT_EQ(1, same.inDistribution);
    EXPECT_EQ(0, second.inDistribution);

    EXPECT_TRUE(second.HasFeatureSubsetInstalled(L"Runtime"));
    EXPECT_TRUE(second.HasFeatureSubsetInstalled(L"Driver's"));
    EXPECT_FALSE(second.HasFeatureSubsetInstalled(L"runtime")) << "names compare exactly";
    EXPECT_FALSE(second.HasFeatureSubsetInstalled(L"S2")) << "a subset without a name row is not listed by name";
    ASSERT_NE(nullptr, second.subsets);
    EXPECT_EQ((std::set<std::wstring>{L"Driver's", L"Runtime"}), *second.subsets);
    EXPECT_FALSE(same.HasFeatureSubsetInstalled(L"Runtime")) << "no cached package: nothing is read";
    // Even when there is nothing to read, the question leaves an empty set and not a null pointer.
    EXPECT_TRUE(same.subsets != nullptr && same.subsets->empty());

    EXPECT_TRUE(second.BelongsToRegisteredProduct());
    // This code is neither seeded nor registered as a product. It is found through the catalogue
    // row that also lists the second B product; the code ending in 92 is in no row.
    EXPECT_TRUE(second.HasRegisteredPartCode(kOtherPartCode));
    EXPECT_FALSE(second.HasRegisteredPartCode(L"{90000000-0000-4000-8000-000000000092}"));
    EXPECT_FALSE(same.BelongsToRegisteredProduct());
    EXPECT_FALSE(Part(kovo_testing::part_model::kCodeC).partOfVisibleProduct)
        << "the registered product that lists part C is not visible, whatever C's own property says";
}

TEST_F(PartMachineQueries, OrderCategoryAndOsExclusionFromPerProductProperties)
{
    using kovo_testing::part_model::kCodeA, kovo_testing::part_model::kCodeB, kovo_testing::part_model::kCodeC;
    // The first table gives properties their values, the second ties names to products.
    // QVPROD64BITOSEXC.A and QVPRODUCTORDERCATEGORY.C are tied to a product but get no value,
    // which the checks below rely on.
    Load(true, "", "",
         {{"QVPRODUCTORDERCATEGORY.A", "msiengine"},
          {"QVPRODUCTORDERCATEGORY2", "Patch"},
          {"QVPROD32BITOSEXC.B", "1"},
          {"QVHIDEFROMSUMMARYDIALOG.B", "yes"},
          {"QVPROD64BITOSEXC.C", "1"}},
         {{"QVPropertyProduct",
           {"ProductCode", "Property_"},
           {"s38", "s72"},
           {"ProductCode", "Property_"},
           {{kCodeA, "QVPRODUCTORDERCATEGORY.A"},
            {kCodeA, "QVPRODUCTORDERCATEGORY2"},
            {kCodeA, "QVPROD64BITOSEXC.A"},
            {kCodeB, "QVPROD32BITOSEXC.B"},
            {kCodeB, "QVHIDEFROMSUMMARYDIALOG.B"},
            {kCodeC, "QVPROD64BITOSEXC.C"},
            {kCodeC, "QVPRODUCTORDERCATEGORY.C"}}}});
    CPart& a = Part(kCodeA);
    CPart& b = Part(kCodeB);
    CPart& c = Part(kCodeC);
    // The core parts are resolved for all parts before any category is computed, because B takes
    // its category from its core part. The same claims list is handed from part to part.
    std::vector<std::wstring> claims;
    for (size_t i = 0; i < distribution_->GetPartCount(); ++i)
        distribution_->GetPart(i)->ResolveCorePart(distribution_.get(), claims);

    for (CPart* part : {&a, &b, &c})
        part->ComputeOrderCategory();
    EXPECT_EQ(3, a.orderCategory) << "msiengine; the name without '.' is not read";
    EXPECT_EQ(3, b.orderCategory) << "the core part's category";
    EXPECT_EQ(6, c.orderCategory) << "a listed property without a value";

    // A 3rd-party part without a category text takes its commands' legacy order.
    b.corePart = &c;
    // An order of -1 gives category 5 even when a 1 comes before it, and a 1 without a -1 gives 7.
    // Orders of 0, or no commands at all, leave 6.
    const struct {
        std::vector<int> legacyOrders;
        int category;
    } legacy[] = {{{0, 1}, 7}, {{1, -1}, 5}, {{0}, 6}, {{}, 6}};
    for (const auto& l : legacy) {
        b.thirdPartyCommands.clear();
        for (int order : l.legacyOrders) {
            CPart::ThirdPartyCommand command;
            command.legacyOrder = order;
            b.thirdPartyCommands.push_back(command);
        }
        b.ComputeOrderCategory();
        EXPECT_EQ(l.category, b.orderCategory) << l.legacyOrders.size();
    }
    b.runsOwnInstaller = false;
    EXPECT_FALSE(b.HasLegacyOrder(true)) << "only a part that runs its own installer has a legacy order";

    // This machine is 32-bit Windows for the program: kind 2 is never answered and reads nothing.
    bool excluded = true, hidden = true;
    a.IsOsExcluded(2, excluded, hidden);
    EXPECT_FALSE(excluded);
    EXPECT_FALSE(hidden);
    // Zero stands for a question not yet decided, so asking with kind 2 has settled nothing.
    EXPECT_EQ(0, a.osExclusionKind);
    c.IsOsExcludedReread(3, excluded, hidden);
    EXPECT_TRUE(excluded);
    EXPECT_FALSE(hidden);
    a.IsOsExcluded(3, excluded, hidden);
    EXPECT_FALSE(excluded) << "A's own listed property has no value";
    EXPECT_EQ(1, a.osExclusionKind);
    // With A as core part, IsOsExcluded goes by A's properties and finds no hiding. That answer is
    // kept as a non-zero kind, so the reread that follows repeats it. Only after the kind is set
    // back to 0 does the reread look at B's own properties, where QVHIDEFROMSUMMARYDIALOG.B turns
    // hidden to true.
    b.corePart = &a;
    b.IsOsExcluded(3, excluded, hidden);
    EXPECT_FALSE(excluded);
    EXPECT_FALSE(hidden) << "read from the core part A";
    b.IsOsExcludedReread(3, excluded, hidden);
    EXPECT_FALSE(hidden) << "the first question decided for both";
    b.osExclusionKind = 0;
    b.IsOsExcludedReread(3, excluded, hidden);
    EXPECT_EQ(2, b.osExclusionKind);
    EXPECT_FALSE(excluded) << "excluded on 64-bit Windows only";
    EXPECT_TRUE(hidden);
    CPart orphan;
    orphan.IsOsExcluded(3, excluded, hidden);
    EXPECT_EQ(1, orphan.osExclusionKind) << "no core part: kind 1, not hidden";
}

TEST_F(PartMachineQueries, FrameworkBuiltDistributionReplacesAnotherCodeOfTheSameVersion)
{
    Load(true, "", "", {{"QVXKBBUILTDIST", "1"}});
    CPart& a = Part(kovo_testing::part_model::kCodeA);
    EXPECT_EQ(4, a.status.upgradeMode) << "Part A Japanese: another product code in version 2.0";
    // Mode 4 has to count as replacing the installed version, not just be stored.
    EXPECT_TRUE(a.status.ReplacesInstalledVersion());
}

} // namespace
