// Reading a feature from the feature-model package: installed states from the machine by the key in the
// part, fake types, the browse restriction, Condition levels and display rows, and the feature of a part
// that runs its own installer in both table forms, with the temporary rows that costing then counts.
#include "feature/Feature.h"

#include "app/InstallerErrors.h"
#include "engine/Part.h"
#include "feature/MergedTableCache.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/product_store.h"
#include "testing/distribution_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <vector>

namespace {

namespace model = kovo_testing::feature_model;

// A test calls Open first, because Read needs the session and database it sets. Part then makes
// the parts, and Read fills a feature from its table row and hands it to Populate.
class FeaturePopulate : public ::testing::Test {
protected:
    // The flag chooses which form of the own-installer tables the package carries. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    void Open(bool thirdPartyExtended)
    {
        const auto package = kovo_testing::BuildFeatureModelPackage(folder, "features.msi", thirdPartyExtended);
        ASSERT_FALSE(package.empty());
        session = MsiDatabase::Open(package.wstring().c_str())->OpenSession();
        database = session->GetActiveDatabase();
    }

    // Parts are held by pointer, so the address returned stays valid when the vector grows.
    CPart* Part(const wchar_t* code, int installedState, bool ownInstaller = false)
    {
        parts.push_back(std::make_unique<CPart>());
        CPart* part = parts.back().get();
        part->productCode = code;
        part->installedState = installedState;
        part->runsOwnInstaller = ownInstaller;
        return part;
    }

    CFeature* Read(const std::wstring& key, CPart* part, bool placeholder = false)
    {
        // The feature is stored before Populate runs, so it stays owned by the fixture even when
        // Populate throws, as one test expects.
        features.push_back(std::make_unique<CFeature>());
        MsiSmartPtr<MsiRecord> parameter = MsiRecord::Create(1);
        parameter->SetString(1, key.c_str());
        MsiSmartPtr<MsiRecord> row =
            database->ExecuteQuery(L"SELECT Feature, Title, Display, Level, Attributes FROM Feature WHERE Feature=?", parameter)
                ->Fetch();
        CFeature::PopulateRow values;
        values.name = key;
        // A feature read without a part gets an empty original key.
        values.originalKey = part != nullptr ? key : L"";
        values.title = row ? row->GetString(2).GetString() : L"";
        // A null Display counts as 0. A key with no Feature row gets an empty title, display 0 and
        // level 1, so placeholders can be read too.
        values.display = row ? row->GetIntegerOr(3, 0) : 0;
        values.level = row ? row->GetInteger(4) : 1;
        values.part = part;
        values.session = session.Get();
        values.placeholder = placeholder;
        // One cache serves all reads of a test, so later features meet whatever earlier ones left
        // in it.
        values.tableCache = &cache;
        features.back()->Populate(std::move(values));
        return features.back().get();
    }

    // The temporary components of a feature with their ComponentId.
    std::map<std::wstring, std::wstring> Components(const wchar_t* feature)
    {
        std::map<std::wstring, std::wstring> components;
        MsiSmartPtr<MsiRecord> key = MsiRecord::Create(1);
        key->SetString(1, feature);
        MsiSmartPtr<MsiView> links = database->ExecuteQuery(L"SELECT Component_ FROM FeatureComponents WHERE Feature_=?", key);
        while (MsiSmartPtr<MsiRecord> link = links->Fetch()) {
            // The fetched link record doubles as the parameter record: its single field,
            // Component_, fills the question mark.
            MsiSmartPtr<MsiView> component =
                database->ExecuteQuery(L"SELECT Component, ComponentId FROM Component WHERE Component=?", link);
            MsiSmartPtr<MsiRecord> row = component->Fetch();
            components[row->GetString(1).GetString()] = row->GetString(2).GetString();
        }
        return components;
    }

    // Declared first and so destroyed last, after the session and database opened on the package
    // inside it are released.
    kovo_testing::ScratchFolder folder{"feature-populate"};
    MsiSmartPtr<MsiSession> session;
    MsiSmartPtr<MsiDatabase> database;
    MergedTableCache cache;
    // Declared before the features, so the parts outlive the features that point to them.
    std::vector<std::unique_ptr<CPart>> parts;
    std::vector<std::unique_ptr<CFeature>> features;
};

TEST_F(FeaturePopulate, StatesFakeTypesAndBrowseRestriction)
{
    Open(false);
    msi_service::ProductEntry product;
    product.productCode = model::kPartA;
    product.upgradeCode = model::kUpgradeA;
    product.version = L"1.0";
    product.name = L"Part A";
    // Puts part A on the machine with A at 3 and A_Docs at 4. A_Tools and Main are not stored, so
    // they must read as 2, just like B, whose part is not installed at all.
    msi_service::ProductStore::PutProduct(product);
    msi_service::ProductStore::PutFeature(model::kPartA, {L"A", L"", 3});
    msi_service::ProductStore::PutFeature(model::kPartA, {L"A_Docs", L"A", 4});
    CPart* a = Part(model::kPartA, 5);
    CPart* b = Part(model::kPartB, -1);

    struct Expected {
        int installed;
        int fakeType;
        bool browseDisabled;
    };
    const std::map<std::wstring, Expected> expected = {
        {L"A", {3, 0, true}},        {L"A_Docs", {4, 0, false}}, {L"A_Tools", {2, 0, false}},
        {L"B", {2, 0, false}},       {L"Main", {2, 0, false}},   {L"Container", {2, 1, false}},
        {L"InstalledProd0", {2, 3, false}},
    };
    for (const auto& [key, want] : expected) {
        // Container and InstalledProd0 have no part and B has its own; the remaining four keys
        // belong to part A.
        CPart* part = key == L"Container" || key == L"InstalledProd0" ? nullptr : key == L"B" ? b : a;
        const CFeature* feature = Read(key, part, key == L"InstalledProd0");
        EXPECT_EQ(want.installed, feature->installedState) << key;
        EXPECT_EQ(2, feature->secondaryInstalledState) << key << ": no older product state";
        EXPECT_EQ(want.fakeType, feature->fakeType) << key;
        EXPECT_EQ(want.browseDisabled, feature->directoryBrowseDisabled) << key << ": an unreadable condition restricts nothing";
    }
    // Populate files each feature with its part: A, A_Docs, A_Tools and Main make four for part A,
    // and B is alone in its part. The two features without a part are counted nowhere.
    EXPECT_EQ(4u, a->features.size());
    EXPECT_EQ(1u, b->features.size());
}

TEST_F(FeaturePopulate, ConditionLevelsAndDisplayRows)
{
    Open(false);
    struct Expected {
        int level;
        int display;
        bool ignoresSubtreeRequest;
    };
    // A_Tools lists (0, 5) and A_Docs (5, 0): a true level-0 row wins either way.
    const std::map<std::wstring, Expected> expected = {
        {L"A_Tools", {0, 4, true}}, {L"A_Docs", {0, 0, false}}, {L"A_Deep", {7, 1, false}},
        {L"B", {3, 12, false}},     {L"A", {1, 10, false}},
    };
    for (const auto& [key, want] : expected) {
        CFeature* feature = Read(key, nullptr);
        // Both calls change the feature in place after Populate, so the level and display checked
        // here are no longer simply those of the Feature row.
        feature->ApplyConditionLevels();
        feature->ApplyFeatureDisplay();
        EXPECT_EQ(want.level, feature->level) << key;
        EXPECT_EQ(want.display, feature->display) << key;
        EXPECT_EQ(want.ignoresSubtreeRequest, feature->ignoresSubtreeRequest) << key;
    }
}

TEST_F(FeaturePopulate, OwnInstallerOlderFormCostsIn4KBUnits)
{
    Open(false);
    // The part counts as not installed (-1), so the installed state 4 expected below comes from
    // the conditions in the own-installer tables.
    CPart* c = Part(model::kPartC, -1, true);
    const CFeature* feature = Read(L"C3", c);
    EXPECT_EQ(4, feature->fakeType);
    EXPECT_EQ(4, feature->installedState) << "the local condition is false, the source condition true";
    EXPECT_EQ(0, feature->display) << "an installed 3rd-party product is not shown";
    EXPECT_EQ(12, feature->validStates) << "only local and remove commands";

    const auto components = Components(L"C3");
    ASSERT_EQ(2u, components.size());
    const std::wregex guid(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    std::vector<int> units;
    for (const auto& [component, componentId] : components) {
        // rfind with position 0 can match only at the start of the name, so a result of 0 means
        // that the prefix is there.
        EXPECT_EQ(0u, component.rfind(L"QV3rdPartyInstall", 0)) << component;
        EXPECT_TRUE(std::regex_match(componentId, guid)) << componentId;
        MsiSmartPtr<MsiRecord> key = MsiRecord::Create(1);
        key->SetString(1, component.c_str());
        MsiSmartPtr<MsiRecord> cost =
            database->ExecuteQuery(L"SELECT FileCostsIn4KB, NumFiles, RegCosts FROM QVComponentCost WHERE Component_=?", key)
                ->Fetch();
        ASSERT_TRUE(cost);
        EXPECT_EQ(1, cost->GetInteger(2));
        EXPECT_EQ(0, cost->GetInteger(3));
        units.push_back(cost->GetInteger(1));
    }
    // The map orders components by name, which says nothing about their cost, so the units are
    // sorted before being compared.
    std::sort(units.begin(), units.end());
    EXPECT_EQ((std::vector<int>{0, 2}), units) << "4097 bytes take two 4 KB units, 0 bytes none";
    EXPECT_FALSE(database->TableExists(L"ReserveCost"));

    // Part C already has C3, and a part that runs its own installer can have only one feature, so
    // reading a second one must throw.
    EXPECT_THROW(Read(L"Main", c), Mult3rdPartyFeatures);
}

TEST_F(FeaturePopulate, OwnInstallerNewerFormReservesCostThatCostingCounts)
{
    Open(true);
    CPart* c = Part(model::kPartC, -1, true);
    // Populate has to come before costing, because it adds the temporary rows that the costing
    // actions count.
    const CFeature* feature = Read(L"C3", c);
    EXPECT_EQ(3, feature->installedState) << "the current local condition decides alone";
    EXPECT_EQ(2, feature->actionState) << "the local condition holds: nothing to do";
    EXPECT_EQ(12, feature->validStates);
    const auto components = Components(L"C3");
    ASSERT_EQ(2u, components.size());

    // Windows Installer needs these three actions in this order, and component costs can be
    // enumerated only after CostFinalize.
    session->DoAction(L"CostInitialize");
    session->DoAction(L"FileCost");
    session->DoAction(L"CostFinalize");
    std::vector<int> costs;
    for (const auto& [component, componentId] : components) {
        wchar_t drive[16];
        // The length goes in as the buffer size and comes back as the number of characters
        // written, so it is set afresh for each component.
        DWORD length = 16;
        int cost = 0;
        int temporary = 0;
        // Index 0 asks only for the first drive of a component, with the cost for a local install;
        // a return of 0 means success.
        ASSERT_EQ(0u, MsiEnumComponentCostsW(session->GetHandle(), component.c_str(), 0, INSTALLSTATE_LOCAL, drive,
                                             &length, &cost, &temporary))
            << component;
        costs.push_back(cost);
    }
    std::sort(costs.begin(), costs.end());
    // 4097 bytes round up to two clusters, 8192 bytes, which make 16 units of 512; the empty one
    // costs 0.
    EXPECT_EQ((std::vector<int>{0, 16}), costs) << "4097 bytes take two 4 KB clusters, in 512-byte units";
}

}  // namespace
