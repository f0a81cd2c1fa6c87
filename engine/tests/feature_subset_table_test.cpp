// Feature subsets read from a real package's subset tables (two- and three-column feature tables), resolved
// against the distribution's features, with unknown feature keys collected and the table refusing afterwards.
#include "engine/FeatureSubsetTable.h"

#include "app/InstallerErrors.h"
#include "engine/Distribution.h"
#include "engine/Part.h"
#include "feature/tests/feature_nodes.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "testing/distribution_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Checks how rows of a package's subset tables become sets of features that can be looked up by
// part and subset name. The fixture adopts two parts, hangs four features in the distribution's
// tree and writes a package whose subset rows are fixed while each test supplies the feature rows.
// The calls have an order: Populate reads the rows, Resolve turns keys into features, and
// GetSubset throws until Resolve has succeeded. The two product codes appear again as plain text
// in the package rows, so both places must change together.
const wchar_t kSubsetPartA[] = L"{5B000000-0000-0000-0000-00000000000A}";
const wchar_t kSubsetPartB[] = L"{5B000000-0000-0000-0000-00000000000B}";

class SubsetTableOnPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const wchar_t* code : {kSubsetPartA, kSubsetPartB}) {
            auto* part = new CPart();
            part->productCode = code;
            part->upgradeCode = std::wstring(L"U") + code;
            // The distribution takes over the new part, and nothing here deletes it. The fixture
            // then keeps plain pointers found by product code.
            distribution.AdoptPart(part);
        }
        a = distribution.FindPartByProductCode(kSubsetPartA);
        b = distribution.FindPartByProductCode(kSubsetPartB);
        CFeature* last = nullptr;
        // The map hands out the keys sorted, not as written: the apostrophe sorts before the
        // digits, so A'3 comes first and becomes the tree's root, followed by A1, A2 and B1.
        for (const auto& [key, part] : std::map<std::wstring, CPart*>{{L"A1", a}, {L"A2", a}, {L"A'3", a}, {L"B1", b}}) {
            CFeature* feature = nodes.Make(key);
            feature->part = part;
            part->features.push_back(feature);
            if (last != nullptr)
                last->InsertAfter(feature);
            else
                distribution.SetFeatureTreeRoot(feature);
            last = feature;
        }
    }

    // The feature rows must have as many fields as the chosen layout: three with attributes, two
    // without. SA and SB both belong to the first part, with names that differ in case only. The
    // path stays in the member, so a test can open the same file again.
    MsiSmartPtr<MsiDatabase> Package(bool withAttributes, std::vector<std::string> featureRows)
    {
        package = kovo_testing::BuildPackage(folder, "subsets.msi");
        kovo_testing::ImportTables(
            package, {kovo_testing::TabTable("QVFeatureSubsetProduct", "FeatureSubset\tSubsetName\tProductCode", "s72\tS72\ts38", "FeatureSubset",
                       {"SA\tDocs\t{5B000000-0000-0000-0000-00000000000A}",
                        "SB\tdocs\t{5B000000-0000-0000-0000-00000000000A}",
                        "SW\t\t{5B000000-0000-0000-0000-00000000000B}"}),
                      kovo_testing::TabTable("QVFeatureSubsetFeature",
                       withAttributes ? "FeatureSubset_\tFeature_\tAttributes" : "FeatureSubset_\tFeature_",
                       withAttributes ? "s72\ts38\tI4" : "s72\ts38", "FeatureSubset_\tFeature_", featureRows)});
        return MsiDatabase::Open(package.wstring().c_str());
    }

    // Keying by name makes the expected values readable and the comparison independent of how the
    // resolved features are ordered.
    std::map<std::wstring, uint32_t> Names(const CFeatureSubset::ResolvedFeatures& features)
    {
        std::map<std::wstring, uint32_t> names;
        for (const auto& [feature, attributes] : features)
            names[feature->name] = attributes;
        return names;
    }

    kovo_testing::ScratchFolder folder{"subset-table"};
    std::filesystem::path package;
    CConfigInfo config;
    CDistribution distribution{config};
    FeatureNodes nodes;
    CPart* a = nullptr;
    CPart* b = nullptr;
    CFeatureSubsetTable table;
};

TEST_F(SubsetTableOnPackage, ThreeColumnsResolveWithAttributes)
{
    // The second row leaves Attributes empty, and it comes out as 0 below.
    table.Populate(Package(true, {"SA\tA1\t2", "SA\tA'3\t", "SB\tA2\t1", "SW\tB1\t4"}), distribution);
    EXPECT_THROW(table.GetSubset(*a, L"Docs"), UninitializedObject) << "not resolved yet";
    CFeatureSubset::UndefinedFeatures undefined;
    ASSERT_TRUE(table.Resolve(distribution, undefined));
    EXPECT_EQ((std::map<std::wstring, uint32_t>{{L"A1", 2}, {L"A'3", 0}}), Names(table.GetSubset(*a, L"Docs")));
    EXPECT_EQ((std::map<std::wstring, uint32_t>{{L"A2", 1}}), Names(table.GetSubset(*a, L"docs")))
        << "names differing in case are two subsets";
    EXPECT_EQ((std::map<std::wstring, uint32_t>{{L"A1", 0}, {L"A2", 0}, {L"A'3", 0}}), Names(table.GetSubset(*a, L"")))
        << "a part without an empty-named row still has its whole-part subset";
    EXPECT_EQ((std::map<std::wstring, uint32_t>{{L"B1", 0}}), Names(table.GetSubset(*b, L"")))
        << "the empty-named row resolves to all the part's features, its listed attributes unused";
    EXPECT_THROW(table.GetSubset(*b, L"Docs"), ObjectNotFound);
    // The first part counts Docs, docs and its whole-part subset. The second counts one, since its
    // only row and its whole-part subset are the same entry.
    EXPECT_EQ(3u, a->subsets.size());
    EXPECT_EQ(1u, b->subsets.size());
}

TEST_F(SubsetTableOnPackage, TwoColumnsGiveZeroAttributes)
{
    table.Populate(Package(false, {"SA\tA1", "SA\tA2"}), distribution);
    CFeatureSubset::UndefinedFeatures undefined;
    ASSERT_TRUE(table.Resolve(distribution, undefined));
    EXPECT_EQ((std::map<std::wstring, uint32_t>{{L"A1", 0}, {L"A2", 0}}), Names(table.GetSubset(*a, L"Docs")));
}

TEST_F(SubsetTableOnPackage, UndefinedNamesAreCollectedAndTheTableRefuses)
{
    // Two of the three rows fail: Gone is no feature, and a2 misses A2 because keys compare with
    // case. A1 in the same subset is good, and the last lookup shows it was kept.
    table.Populate(Package(true, {"SA\tA1\t1", "SA\tGone\t1", "SB\ta2\t0"}), distribution);
    CFeatureSubset::UndefinedFeatures undefined;
    EXPECT_FALSE(table.Resolve(distribution, undefined));
    std::vector<std::wstring> found;
    for (const auto& entry : undefined)
        found.push_back(entry.subsetName + L"/" + entry.featureKey + L"/" + entry.part->productCode);
    EXPECT_EQ((std::vector<std::wstring>{std::wstring(L"Docs/Gone/") + kSubsetPartA,
                                         std::wstring(L"docs/a2/") + kSubsetPartA}),
              found);
    EXPECT_THROW(table.GetSubset(*a, L""), UninitializedObject);
    EXPECT_EQ(1u, a->subsets.size()) << "only the whole-part subset is registered";

    CFeatureSubset::UndefinedFeatures again;
    // The failed keys are not tried again, so the second call succeeds and Docs holds A1 alone,
    // without Gone.
    EXPECT_TRUE(table.Resolve(distribution, again)) << "nothing is left to resolve";
    EXPECT_EQ((std::map<std::wstring, uint32_t>{{L"A1", 1}}), Names(table.GetSubset(*a, L"Docs")));
}

TEST_F(SubsetTableOnPackage, RowForAnUnknownProductStopsPopulation)
{
    auto database = Package(true, {"SA\tA1\t1"});
    // The inserted rows are never committed, so Populate has to read through this same handle to
    // see them.
    MsiSmartPtr<MsiDatabase> writable = MsiDatabase::Open(package.wstring().c_str(), MSIDBOPEN_TRANSACT);
    writable->ExecuteQuery(L"INSERT INTO `QVFeatureSubsetProduct` (`FeatureSubset`, `SubsetName`, `ProductCode`) "
                           L"VALUES ('SX', 'X', '{5B000000-0000-0000-0000-0000000000FF}')");
    writable->ExecuteQuery(L"INSERT INTO `QVFeatureSubsetFeature` (`FeatureSubset_`, `Feature_`, `Attributes`) "
                           L"VALUES ('SX', 'A1', 0)");
    // The unknown product is refused while reading; the test never gets as far as Resolve.
    EXPECT_THROW(table.Populate(writable, distribution), ObjectNotFound);
}

}  // namespace
