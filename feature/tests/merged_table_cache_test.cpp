// The merged table cache on a real wixl package: table tests kept once known, views shared per slot,
// feature states asked once per exact pair, properties read once.
#include "feature/MergedTableCache.h"

#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "platform/installer/product_store.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Exercises the cache against a package database that the tests change while it is open. SetUp
// builds and opens the package, AddTable, AddKeyedTable and AddRow alter it, and the tests then
// compare what a cache already knew with what the database now holds. A repeated question must
// give the old answer, so a test that wants the current one asks a new MergedTableCache or one not
// yet asked. The fixture's cache and database are shared by the helpers and the body of one test,
// while GoogleTest builds a new fixture for the next.
class TableCacheOnPackage : public ::testing::Test {
protected:
    // The database is opened for transacted writing because the tests create tables and insert
    // rows after this point. PARTPROP is the one property whose starting value they rely on.
    void SetUp() override
    {
        spec.properties = {{"PARTPROP", "first"}};
        const auto package = kovo_testing::BuildPackage(folder, "merged.msi", spec);
        ASSERT_FALSE(package.empty());
        database = MsiDatabase::Open(folder.WindowsPath("merged.msi").c_str(), MSIDBOPEN_TRANSACT);
    }

    // Takes the columns by value so the null-named end entry can be added to its own copy.
    // CreateTable is called with a count of -1 and walks the array until it meets that entry.
    void AddTable(const wchar_t* table, std::vector<MsiColumnDef> columns)
    {
        columns.push_back({nullptr, nullptr, false});
        database->CreateTable(table, columns.data(), -1, false);
    }
    void AddKeyedTable(const wchar_t* table) { AddTable(table, {{L"Key", L"s72", true}}); }
    // Works for tables with a Key column, such as those from AddKeyedTable. The key travels as a
    // query parameter, while the table name is joined into the text.
    void AddRow(const wchar_t* table, const wchar_t* key)
    {
        MsiSmartPtr<MsiRecord> values = MsiRecord::Create(1);
        values->SetString(1, key);
        database->ExecuteQuery((std::wstring(L"INSERT INTO `") + table + L"` (`Key`) VALUES (?)").c_str(), values);
    }

    // Members are destroyed in reverse order, so the cache and the database go before the folder
    // that holds the package file.
    kovo_testing::ScratchFolder folder{"table-cache"};
    kovo_testing::PackageSpec spec;
    MsiSmartPtr<MsiDatabase> database;
    MergedTableCache cache;
};

TEST_F(TableCacheOnPackage, FakeFeatureTablesNeedARowInTheLinkTable)
{
    for (const wchar_t* table : {L"QVFakeFeature", L"QVFakeFeatureLinkDist", L"QVFakeFeatureMenuItem",
                                 L"QVFakeFeatureMenu", L"QVFakeFeatureMenuMenuItem"})
        AddKeyedTable(table);
    // This cache is asked while the link table has no row and keeps that false. The fixture's
    // cache is first asked after the insert, so it can answer true.
    MergedTableCache emptyLink;
    EXPECT_FALSE(emptyLink.HasFakeFeatureTables(database)) << "all five exist, the link table is empty";
    AddRow(L"QVFakeFeatureLinkDist", L"Linked");
    EXPECT_FALSE(emptyLink.HasFakeFeatureTables(database)) << "known answers are kept";
    EXPECT_TRUE(cache.HasFakeFeatureTables(database));
}

TEST_F(TableCacheOnPackage, TableTestsAnsweredOnceAndKept)
{
    // The per-feature tests fetch the database only while their answer is unknown.
    int fetched = 0;
    // Counts the calls, so the test can tell a kept answer from a new look at the database.
    const MergedTableCache::DatabaseSource source = [&] {
        ++fetched;
        return database;
    };
    EXPECT_FALSE(cache.HasConditionTable(source));
    EXPECT_FALSE(cache.HasPartFileTable(database));
    EXPECT_FALSE(cache.HasComponentCostTable(database));
    // The three tables asked about above are created only now. The false answers below can
    // therefore come only from what the cache kept.
    AddKeyedTable(L"Condition");
    AddKeyedTable(L"QVPartFile");
    AddRow(L"QVPartFile", L"x");
    AddKeyedTable(L"QVComponentCost");
    EXPECT_FALSE(cache.HasConditionTable(source));
    EXPECT_EQ(fetched, 1);
    EXPECT_FALSE(cache.HasPartFileTable(database));
    EXPECT_FALSE(cache.HasComponentCostTable(database));

    MergedTableCache fresh;
    EXPECT_TRUE(fresh.HasConditionTable(source));
    EXPECT_TRUE(fresh.HasConditionTable(source));
    // The first cache fetched once and the fresh one once more. The second question to each added
    // nothing.
    EXPECT_EQ(fetched, 2);
    EXPECT_TRUE(fresh.HasPartFileTable(database));
    EXPECT_TRUE(fresh.HasComponentCostTable(database));
    // This stores false in fresh, so the check after the table is created needs another new cache.
    EXPECT_FALSE(fresh.HasPartCacheInfoTable(database));
    AddKeyedTable(L"QVPartCacheInfo");
    MergedTableCache emptyCacheInfo;
    EXPECT_FALSE(emptyCacheInfo.HasPartCacheInfoTable(database)) << "a table without rows counts as absent";
    AddKeyedTable(L"QVProductPartProduct");
    // Unlike the cache info table, this one counts as present without rows, and its emptiness is a
    // separate question.
    EXPECT_TRUE(emptyCacheInfo.HasProductPartProductTable(database));
    EXPECT_TRUE(emptyCacheInfo.IsProductPartProductEmpty(database));
}

TEST_F(TableCacheOnPackage, SummaryPatchColumnsByPosition)
{
    // expected is the answer to compare. With raises set, the first call throws and expected
    // applies to the second call.
    struct Case { std::vector<MsiColumnDef> columns; bool expected; bool raises; };
    const std::vector<Case> cases = {
        {{{L"ProductCode", L"s38", true}, {L"ProductId", L"s72", false}}, false, false},
        {{{L"PatchId", L"s72", true}, {L"ProductCode", L"s38", false}, {L"ProductId", L"s72", false}}, true, false},
        {{{L"PatchId", L"s72", true}, {L"ProductCode", L"s38", false}}, false, true},
        {{}, false, false},
    };
    int serial = 0;
    // Each case works on its own copy of the package, so a QVSummaryPatch table from one case
    // can't reach the next.
    for (const Case& c : cases) {
        // The number rises here, before the checks print it: the first case uses summary0.msi and
        // is reported as 1.
        const std::string name = "summary" + std::to_string(serial++) + ".msi";
        std::filesystem::copy_file(folder.Path() / "merged.msi", folder.Path() / name);
        MsiSmartPtr<MsiDatabase> copy = MsiDatabase::Open(folder.WindowsPath(name).c_str(), MSIDBOPEN_TRANSACT);
        if (!c.columns.empty()) {
            std::vector<MsiColumnDef> columns = c.columns;
            columns.push_back({nullptr, nullptr, false});
            copy->CreateTable(L"QVSummaryPatch", columns.data(), -1, false);
        }
        MergedTableCache summary;
        if (c.raises) {
            EXPECT_THROW(summary.HasSummaryPatchColumn(copy), MsiInstallerError) << serial;
        } else {
            EXPECT_EQ(c.expected, summary.HasSummaryPatchColumn(copy)) << serial;
        }
        // Also runs after a throw. The third case raises once and then answers false, so a failed
        // look leaves a kept answer too.
        EXPECT_EQ(c.expected, summary.HasSummaryPatchColumn(copy)) << serial << ": the answer is kept";
    }
}

TEST_F(TableCacheOnPackage, ViewsArePreparedOncePerSlotAndTakeKeysAsParameters)
{
    AddTable(L"Condition", {{L"Feature_", L"s38", true}, {L"Level", L"i2", true}, {L"Condition", L"S255", false}});
    MsiSmartPtr<MsiRecord> row = MsiRecord::Create(3);
    // The apostrophe would end a quoted SQL literal early. Finding the row again shows that the
    // key reached the view as a parameter.
    row->SetString(1, L"O'Brien's");
    row->SetInteger(2, 0);
    row->SetString(3, L"VersionNT");
    database->ExecuteQuery(L"INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES (?, ?, ?)", row);

    MsiSmartPtr<MsiView> view = cache.GetConditionView(database);
    EXPECT_EQ(view.Get(), cache.GetConditionView(database).Get());
    MsiSmartPtr<MsiRecord> key = MsiRecord::Create(1);
    key->SetString(1, L"O'Brien's");
    view->Execute(key);
    MsiSmartPtr<MsiRecord> found = view->Fetch();
    ASSERT_TRUE(found);
    // The view returns the condition text as field 1 and the level as field 2, which is not the
    // column order of the table.
    EXPECT_EQ(std::wstring(L"VersionNT"), found->GetString(1).GetString());
    EXPECT_EQ(0, found->GetInteger(2));

    AddTable(L"QVPartFile", {{L"ProductId", L"s72", true}, {L"FilePath", L"s255", true}, {L"FileSize", L"i4", false},
                             {L"Attributes", L"i4", false}});
    MsiSmartPtr<MsiView> partFile = cache.GetPartFileViewWithAttributes(database);
    EXPECT_EQ(partFile.Get(), cache.GetPartFileView(database).Get()) << "the first call decides the slot's query";
    EXPECT_NE(partFile.Get(), view.Get());
}

TEST_F(TableCacheOnPackage, FeatureStatesAskedOncePerExactPair)
{
    const std::wstring product = L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A2001}";
    msi_service::ProductEntry entry;
    entry.productCode = product;
    entry.upgradeCode = L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A2002}";
    msi_service::ProductStore::PutProduct(entry);
    msi_service::ProductStore::PutFeature(product, {L"Core", L"", 3});
    EXPECT_EQ(3, cache.GetFeatureState(product.c_str(), L"Core"));
    msi_service::ProductStore::PutFeature(product, {L"Core", L"", 4});
    // Both spellings now stand at 4 in the store, so a 3 for Core can only be the kept answer, and
    // the 4 for CORE shows a separate lookup.
    msi_service::ProductStore::PutFeature(product, {L"CORE", L"", 4});
    EXPECT_EQ(3, cache.GetFeatureState(product.c_str(), L"Core")) << "the installer is not asked again";
    EXPECT_EQ(4, cache.GetFeatureState(product.c_str(), L"CORE")) << "another letter case is another pair";
    const int unknown = cache.GetFeatureState(L"{00000000-0000-0000-0000-000000000000}", L"Core");
    EXPECT_LT(unknown, 0) << "the raw answer, negative included";
}

TEST_F(TableCacheOnPackage, PropertiesReadOnceAndNeverRefreshed)
{
    EXPECT_EQ(std::wstring(L"first"), cache.GetPartProperty(database, L"PARTPROP").GetString());
    database->SetProperty(L"PARTPROP", L"second");
    // The database already holds the second value here, so the first one must come from the cache.
    EXPECT_EQ(std::wstring(L"first"), cache.GetPartProperty(database, L"PARTPROP").GetString());
    EXPECT_EQ(std::wstring(L""), cache.GetPartProperty(database, L"ABSENT").GetString());
}

} // namespace
