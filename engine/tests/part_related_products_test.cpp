// What a part finds in the machine's product store: related products (advertised ones left out), products
// its rows for other upgrade codes remove, and the patches registered on its own product.
#include "engine/Part.h"
#include "feature/Feature.h"

#include "app/InstallerErrors.h"
#include "app/VersionUtilities.h"

#include "platform/installer/product_store.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using msi_service::ProductEntry;
using msi_service::ProductStore;

// Products stored under this code are read as related products; those under the second code count
// only through an upgrade table row that names it.
const wchar_t kRelatedPartUpgrade[] = L"{11111111-0000-0000-0000-000000000001}";
const wchar_t kRelatedOtherUpgrade[] = L"{22222222-0000-0000-0000-000000000002}";

// The name takes the character after the opening brace, so a code starting {A0 gives "Product A".
// The code must not be empty, as code[1] would then lie past its end.
ProductEntry Product(const wchar_t* code, const wchar_t* upgrade, const wchar_t* version, int language, int state,
                     const wchar_t* package)
{
    ProductEntry product;
    product.productCode = code;
    product.upgradeCode = upgrade;
    product.version = version;
    product.language = language;
    product.state = state;
    product.packageCode = package;
    product.name = std::wstring(L"Product ") + code[1];
    return product;
}

// A, B, C and the part's own product share the part's upgrade code and test the related list; D, E
// and F test removal. Each list is read only after the call that fills it.
TEST(PartRelatedProducts, ListsFromTheProductStore)
{
    kovo_testing::ScratchFolder folder("related-products");
    ProductStore::PutProduct(Product(L"{A0000000-0000-0000-0000-000000000001}", kRelatedPartUpgrade, L"1.0", 1033, 5, L"{PA}"));
    ProductStore::PutProduct(Product(L"{B0000000-0000-0000-0000-000000000001}", kRelatedPartUpgrade, L"1.0", 1033, 1, L"{PB}"));
    ProductStore::PutProduct(Product(L"{C0000000-0000-0000-0000-000000000001}", kRelatedPartUpgrade, L"2.5", 1031, 5, L"{PC}"));
    ProductStore::PutProduct(Product(L"{D0000000-0000-0000-0000-000000000001}", kRelatedOtherUpgrade, L"1.0", 1033, 5, L"{pd}"));
    ProductStore::PutProduct(Product(L"{E0000000-0000-0000-0000-000000000001}", kRelatedOtherUpgrade, L"9.0", 1033, 5, L"{PE}"));
    ProductStore::PutProduct(Product(L"{F0000000-0000-0000-0000-000000000001}", kRelatedOtherUpgrade, L"1.5", 1041, 5, L"{PF}"));
    const std::wstring partCode = L"{90000000-0000-0000-0000-000000000001}";
    ProductStore::PutProduct(Product(partCode.c_str(), kRelatedPartUpgrade, L"2.0", 1033, 5, L"{P9}"));
    ProductStore::PutPatch(partCode, {L"{99000000-0000-0000-0000-000000000001}", L"", L"C:\\Windows\\Installer\\1.msp"});

    CPart part;
    part.productCode = partCode;
    part.upgradeCode = kRelatedPartUpgrade;
    part.productVersion = L"2.0.0.0";
    part.language = 1033;
    CPart::UpgradeTable::Row own;
    own.ownUpgradeCode = true;
    own.upgradeCode = kRelatedPartUpgrade;
    own.versionRange = {0, uint64_t{2} << 48, true, false};
    CPart::UpgradeTable::Row other;
    other.upgradeCode = kRelatedOtherUpgrade;
    // Both ends are included here, and the language must match too. D passes, E at 9.0 is above
    // the range, and F at 1.5 is inside it but fails on language 1041.
    other.versionRange = {0, uint64_t{2} << 48, true, true};
    other.languages = {1033};
    const CPart::UpgradeTable table(part, {own, other});

    part.ReadRelatedParts(table);
    // Collected in a set so that the store's listing order doesn't matter.
    std::set<std::wstring> related;
    for (const auto& product : part.GetRelatedParts())
        related.insert(product->productName + L" " + product->version + L" " + product->language + L" " +
                       product->packageCode + (product->exclusive ? L" exclusive" : L""));
    EXPECT_EQ((std::set<std::wstring>{L"Product 9 2.0 1033 {P9}", L"Product A 1.0 1033 {PA} exclusive",
                                      L"Product C 2.5 1031 {PC}"}),
              related)
        << "the advertised product is left out; the part's own product in its version and language is a reinstall";

    part.ReadRemovingParts(table);
    ASSERT_EQ(1u, part.GetRemovingParts().size());
    EXPECT_EQ(L"{pd}", part.GetRemovingParts()[0]->packageCode);
    // The store holds this package code as {pd}, so the lookup has to ignore case.
    EXPECT_TRUE(part.RemovesProduct(L"{PD}"));
    EXPECT_FALSE(part.RemovesProduct(L"{PE}"));

    part.ReadInstalledPatches();
    ASSERT_EQ(1u, part.GetInstalledPatches().size());
    EXPECT_EQ(L"{99000000-0000-0000-0000-000000000001}", part.GetInstalledPatches()[0].patchCode);
    EXPECT_EQ(L"C:\\Windows\\Installer\\1.msp", part.GetInstalledPatches()[0].localPackage);
}

// The old features end in .1 and the new ones in .7, so only the text before the suffix can match.
// The part learns of the old product through ReadRelatedParts, which therefore has to run before
// any feature asks.
TEST(PartRelatedProducts, FeatureStateInTheReplacedProductMatchesNamesBeforeTheirSuffix)
{
    kovo_testing::ScratchFolder folder("upgraded-feature-state");
    const wchar_t kOld[] = L"{A0000000-0000-0000-0000-000000000002}";
    ProductStore::PutProduct(Product(kOld, kRelatedPartUpgrade, L"1.0", 1033, 5, L"{PA}"));
    const struct {
        const wchar_t* feature;
        int state;
    } installed[] = {{L"Local.1", 3}, {L"Absent.1", 2}, {L"Mixed.1", 4}, {L"Mixed.2", 1}, {L"Mixed.3", 3},
                     {L"Renamed.old", 3}, {L"Deep.Name.1", 3}, {L"Deep.1", 2}, {L"Plain", 3}, {L"Legacy", 3}};
    for (const auto& row : installed) {
        msi_service::FeatureEntry entry;
        entry.feature = row.feature;
        entry.state = row.state;
        ProductStore::PutFeature(kOld, entry);
    }
    CPart part;
    part.productCode = L"{90000000-0000-0000-0000-000000000002}";
    part.upgradeCode = kRelatedPartUpgrade;
    part.productVersion = L"2.0.0.0";
    part.language = 1033;
    CPart::UpgradeTable::Row own;
    own.ownUpgradeCode = true;
    own.upgradeCode = kRelatedPartUpgrade;
    own.versionRange = {0, uint64_t{2} << 48, true, false};
    part.ReadRelatedParts(CPart::UpgradeTable(part, {own}));
    // The modes and the action are set by hand instead of being computed. Upgrade mode 4 counts as
    // replacing an installed version, and the assertion stops the test if it doesn't, since the
    // results below depend on it.
    part.status.upgradeMode = 4;
    part.plannedAction = 4;
    ASSERT_TRUE(part.WillReplaceInstalledVersion());

    // 1 means installed locally, 0 not, and -1 that nothing matched. Legacy gives -1 although that
    // very name is stored in state 3, because the asking name has no suffix; Plain.7 does find the
    // stored Plain. Without a part the answer is 0, not -1.
    const struct {
        const wchar_t* name;
        bool withPart;
        int expected;
    } cases[] = {
        {L"Local.7", true, 1},     {L"Absent.7", true, 0},   {L"Mixed.7", true, 1},  // source, advertised, then local
        {L"Renamed.7", true, 1},   {L"Deep.Name.7", true, 1}, {L"Plain.7", true, 1},
        {L"Legacy", true, -1},     {L"Unknown.7", true, -1},  {L"Local.7", false, 0},
    };
    for (const auto& c : cases) {
        CFeature feature;
        feature.name = c.name;
        feature.part = c.withPart ? &part : nullptr;
        EXPECT_EQ(feature.GetStateInUpgradedProduct(), c.expected) << c.name << (c.withPart ? "" : " without part");
    }
    // Both modes are cleared because either can make the part a replacing one. Local.7, which gave
    // 1 above, now gives 0.
    part.status.upgradeMode = 0;
    part.status.versionMode = 0;
    CFeature feature;
    feature.name = L"Local.7";
    feature.part = &part;
    EXPECT_EQ(feature.GetStateInUpgradedProduct(), 0) << "a part that replaces nothing";
}

TEST(PartRelatedProducts, ProductWithoutVersionStringReadsItsVersionNumber)
{
    kovo_testing::ScratchFolder folder("related-version-number");
    ProductEntry old = Product(L"{A0000000-0000-0000-0000-000000000002}", kRelatedPartUpgrade, L"1.2.3", 1033, 5, L"{PA}");
    old.versionStringRegistered = false;
    ProductStore::PutProduct(old);
    ProductEntry removed = Product(L"{B0000000-0000-0000-0000-000000000002}", kRelatedOtherUpgrade, L"1.2.3", 1033, 5, L"{PB}");
    removed.versionStringRegistered = false;
    ProductStore::PutProduct(removed);

    CPart part;
    part.productCode = L"{90000000-0000-0000-0000-000000000002}";
    part.upgradeCode = kRelatedPartUpgrade;
    part.productVersion = L"2.0.0.0";
    CPart::UpgradeTable::Row other;
    other.upgradeCode = kRelatedOtherUpgrade;
    other.versionRange = {ParseVersionString(L"1.2.3.0"), ParseVersionString(L"1.2.3.0"), true, true};
    const CPart::UpgradeTable table(part, {other});
    part.ReadRelatedParts(table);
    part.ReadRemovingParts(table);
    ASSERT_EQ(1u, part.GetRelatedParts().size());
    EXPECT_EQ(L"1.2.3.0", part.GetRelatedParts()[0]->version);
    EXPECT_TRUE(part.RemovesProduct(L"{pb}")) << "the removed product's version comes from the same fallback";
}

// A list that was never read raises an error naming the member, so it can't pass for an empty one.
TEST(PartRelatedProducts, ListsNeverBuiltRaiseUninitializedObject)
{
    const CPart part;
    struct Case {
        std::function<void()> ask;
        const wchar_t* member;
        const wchar_t* type;
    };
    // RemovesProduct reports m_removingParts as well, so ReadRemovingParts has to come before it.
    const Case cases[] = {
        {[&] { part.GetRelatedParts(); }, L"m_relatedParts", L"CPart::RelatedPartList"},
        {[&] { part.GetRemovingParts(); }, L"m_removingParts", L"CPart::RemovingPartList"},
        {[&] { part.GetInstalledPatches(); }, L"m_installedPatchList", L"CPart::InstalledPatchList"},
        {[&] { part.RemovesProduct(L"{X}"); }, L"m_removingParts", L"CPart::RemovingPartList"},
    };
    for (const Case& c : cases) {
        try {
            c.ask();
            ADD_FAILURE() << "no error for " << testing::PrintToString(std::wstring(c.member));
        } catch (const UninitializedObject& error) {
            EXPECT_EQ(std::wstring(L"Object '") + c.member + L"' of type " + c.type + L" has not been initialized.",
                      error.GetDetails());
        }
    }
}

} // namespace
