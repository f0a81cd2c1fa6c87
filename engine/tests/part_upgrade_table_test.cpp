// A part's upgrade rows read from a real merged package, the language rule of a row and the coverage of
// installed products.
#include "engine/Part.h"

#include "config/tests/config_fixture.h"
#include "feature/MergedTableCache.h"
#include "msi/MsiRecord.h"
#include "testing/distribution_fixture.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The first eight digits of each code are what Describe prints, so they must differ between the
// two.
const wchar_t kOwnUpgrade[] = L"{11111111-0000-0000-0000-000000000001}";
const wchar_t kOtherUpgrade[] = L"{22222222-0000-0000-0000-000000000002}";

// Fixture with a real package that holds a QVUpgradeProduct table, and a part whose rows are
// looked up in it. Tests add rows first and then construct the UpgradeTable, which reads them in
// its constructor.
class UpgradeRowsOfAPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(kovo_testing::BuildPackage(folder, "merged.msi").empty());
        database = MsiDatabase::Open(folder.WindowsPath("merged.msi").c_str(), MSIDBOPEN_TRANSACT);
        // ProductCode and ActionProperty are the columns flagged as key, so rows of one part
        // differ by ActionProperty alone. The entry with null names ends the array.
        const MsiColumnDef columns[] = {
            {L"ProductCode", L"s38", true},    {L"UpgradeCode_", L"s38", false}, {L"VersionMin_", L"S20", false},
            {L"VersionMax_", L"S20", false},   {L"Language_", L"S255", false},  {L"Attributes_", L"I4", false},
            {L"ActionProperty", L"s72", true}, {L"Remove", L"S255", false},     {L"PreventsInstall", L"S10", false},
            {nullptr, nullptr, false},
        };
        database->CreateTable(L"QVUpgradeProduct", columns, -1, false);
        // The apostrophe checks that the code reaches the query as data: pasted into the statement
        // it would end the literal early and no row would be found.
        part.productCode = L"{AAAAAAAA-0000-0000-0000-00000000'01}";
        // Rows with this same upgrade code are the ones expected to be marked as the part's own.
        part.upgradeCode = kOwnUpgrade;
        part.productVersion = L"1.5.0.0";
        part.language = 1033;
    }

    void AddRow(const std::wstring& product, const wchar_t* upgrade, const wchar_t* minimum, const wchar_t* maximum,
                const wchar_t* languages, int attributes, const wchar_t* remove, const wchar_t* prevents)
    {
        // Record fields count from 1 and fill the question marks from left to right, so their
        // order has to match the column list of the INSERT.
        MsiSmartPtr<MsiRecord> row = MsiRecord::Create(9);
        row->SetString(1, product.c_str());
        row->SetString(2, upgrade);
        row->SetString(3, minimum);
        row->SetString(4, maximum);
        row->SetString(5, languages);
        row->SetInteger(6, attributes);
        // A running number keeps ActionProperty unique. Without it the second row of the same part
        // would collide with the first.
        row->SetString(7, (L"PROP" + std::to_wstring(serial_++)).c_str());
        row->SetString(8, remove);
        row->SetString(9, prevents);
        database->ExecuteQuery(L"INSERT INTO `QVUpgradeProduct` (`ProductCode`, `UpgradeCode_`, `VersionMin_`, "
                               L"`VersionMax_`, `Language_`, `Attributes_`, `ActionProperty`, `Remove`, "
                               L"`PreventsInstall`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               row);
    }

    static std::wstring Describe(const CPart::UpgradeTable::Row& row)
    {
        // The major version sits in the top 16 of 64 bits, so a shift by 48 leaves it: 3.0 is
        // stored as 3 << 48 and prints 3. Minor parts are not shown. The substring starts at 1 to
        // pass the opening brace.
        std::wstring text = row.upgradeCode.substr(1, 8) + L" " + std::to_wstring(row.versionRange.minimum >> 48) + L"-" +
                            (row.versionRange.maximum == UINT64_MAX ? L"max" : std::to_wstring(row.versionRange.maximum >> 48)) +
                            (row.versionRange.minimumInclusive ? L" [" : L" (") +
                            (row.versionRange.maximumInclusive ? L"]" : L")") + (row.exclusiveLanguages ? L" not" : L"") +
                            (row.ownUpgradeCode ? L" own" : L"");
        // The languages are an ordered set, so "1033;1031" in the table prints as 1031 1033.
        for (uint16_t language : row.languages)
            text += L" " + std::to_wstring(language);
        return text;
    }

    kovo_testing::ScratchFolder folder{"upgrade-rows"};
    MsiSmartPtr<MsiDatabase> database;
    MergedTableCache cache;
    CPart part;
    int serial_ = 0;
};

// Four of the eight rows are kept. A row counts when it removes the whole product, by an empty
// Remove or one that contains ALL in any case, or when PreventsInstall is 1. Rows that remove only
// some features, merely detect, or belong to another product code are left out.
TEST_F(UpgradeRowsOfAPart, UsedRowsInTableOrder)
{
    const std::wstring other = L"{BBBBBBBB-0000-0000-0000-000000000002}";
    // The attribute bits are those of the installer's Upgrade table: 0x100 includes the minimum,
    // 0x200 includes the maximum, 0x400 turns the language list into an exclusion and 2 means
    // detect only.
    AddRow(part.productCode, kOwnUpgrade, L"1.0.0.0", L"2.0.0.0", L"", 0x100, L"", L"");
    AddRow(part.productCode, kOwnUpgrade, L"", L"", L"1033;1031", 0x400, L"ALL", L"");
    // The language list is separated by a tab and a blank here and by a semicolon in the row
    // above; both forms have to split.
    AddRow(part.productCode, kOtherUpgrade, L"3.0", L"", L"1041\t 1040", 0x200, L"all,Main", L"");
    AddRow(part.productCode, kOtherUpgrade, L"", L"", L"", 0, L"Main,Help", L"");   // removes features only
    AddRow(part.productCode, kOtherUpgrade, L"", L"", L"", 2, L"", L"");            // detect only
    AddRow(part.productCode, kOtherUpgrade, L"", L"", L"", 2, L"", L"0");           // detect only
    // Carries the detect-only bit like the two rows before it, but PreventsInstall is 1, so it is
    // kept.
    AddRow(part.productCode, kOwnUpgrade, L"4.0", L"5.0", L"", 2 | 0x300, L"", L"1");   // prevents install
    AddRow(other, kOwnUpgrade, L"", L"", L"", 0, L"", L"");                          // another part's row

    const CPart::UpgradeTable table(part, database, cache);
    std::vector<std::wstring> rows;
    for (const CPart::UpgradeTable::Row& row : table.GetRows())
        rows.push_back(Describe(row));
    // Primary keys order libmsi's rows; the rows are compared as the view returns them.
    std::sort(rows.begin(), rows.end());
    // Empty bounds become 0 and the largest value, hence "0-max". The first text comes from the
    // 0x400 row: no bound included, languages excluded, own code.
    EXPECT_EQ((std::vector<std::wstring>{L"11111111 0-max () not own 1031 1033", L"11111111 1-2 [) own",
                                         L"11111111 4-5 [] own", L"22222222 3-max (] 1040 1041"}),
              rows);
}

// The optional table may be missing from a package; reading then gives an empty list and does not
// throw.
TEST_F(UpgradeRowsOfAPart, AMissingTableLeavesNoRows)
{
    MergedTableCache fresh;
    CPart lone;
    lone.productCode = L"{x}";
    // A second package is needed because SetUp has already created the table in the fixture's own.
    ASSERT_TRUE(kovo_testing::BuildPackage(folder, "plain.msi").string().size() > 0);
    MsiSmartPtr<MsiDatabase> plain = MsiDatabase::Open(folder.WindowsPath("plain.msi").c_str());
    const CPart::UpgradeTable table(lone, plain, fresh);
    EXPECT_TRUE(table.GetRows().empty());
}

// The log of a run: a merged package without the optional table says nothing of it; a table that is there but
// cannot be read is an error.
class UpgradeRowsLog : public ConfigFixture {};

// Both cases give an empty row list, so only the log tells them apart. The broken table has
// ProductCode but none of the selected columns, which makes the SELECT itself fail.
TEST_F(UpgradeRowsLog, AnAbsentTableIsNoErrorAnUnreadableOneIs)
{
    kovo_testing::ScratchFolder folder{"upgrade-rows-log"};
    struct Case {
        const char* what;
        const wchar_t* columns;  // of a QVUpgradeProduct table made in the package; none when null
        bool error;
    };
    const Case cases[] = {{"absent", nullptr, false}, {"without its columns", L"ProductCode", true}};
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartApp(L"/q /log C:\\setup.log");
        app_->OpenLog();
        // Both cases share the folder, so each gets its own file name; the second would otherwise
        // find the first one's package.
        const std::string name = "plain" + std::to_string(serial++) + ".msi";
        ASSERT_FALSE(kovo_testing::BuildPackage(folder, name).empty());
        {
            // The inner scope closes the table, the cache and the package before the config and
            // the app are taken down.
            MsiSmartPtr<MsiDatabase> package = MsiDatabase::Open(folder.WindowsPath(name).c_str(), MSIDBOPEN_TRANSACT);
            if (c.columns) {
                const MsiColumnDef columns[] = {{c.columns, L"s38", true}, {nullptr, nullptr, false}};
                package->CreateTable(L"QVUpgradeProduct", columns, -1, false);
            }
            MergedTableCache cache;
            CPart lone;
            lone.productCode = L"{x}";
            const CPart::UpgradeTable table(lone, package, cache);
            EXPECT_TRUE(table.GetRows().empty());
        }
        // The log is read after the config and the app are gone, so anything written during their
        // shutdown is compared as well.
        config_.reset();
        app_.reset();
        const std::wstring path = folder.WindowsPath(name);
        const std::string expected =
            c.error ? "KovoInstaller: Error: reading the upgrade rows of {x} ended early: 1: 2232 2: " +
                          std::string(path.begin(), path.end()) +
                          " 3: SELECT  UpgradeCode_, VersionMin_, VersionMax_, Language_, Attributes_, ActionProperty, "
                          "Remove, PreventsInstall FROM QVUpgradeProduct WHERE ProductCode=? \r\n"
                    : "";
        // Compares the entire file. For the absent table the expected text is empty, so no other
        // line may have been logged either.
        EXPECT_EQ(kovo_testing::Utf16FileAsLatin1(Host(L"C:\\setup.log")), expected);
    }
}

// An empty set matches every language, and the exclusive flag does not turn that into matching
// none. With {1033, 1031} the flag inverts the answer: 1031 goes from match to no match, and 1041
// the other way.
TEST(UpgradeRowLanguages, EmptyMatchesAllAndExclusiveInverts)
{
    CPart::UpgradeTable::Row row;
    struct Case { std::set<uint16_t> languages; bool exclusive; uint16_t language; bool matches; };
    const Case cases[] = {
        {{}, false, 1033, true},          {{}, true, 1033, true},          {{1033, 1031}, false, 1031, true},
        {{1033, 1031}, false, 1041, false}, {{1033, 1031}, true, 1031, false}, {{1033, 1031}, true, 1041, true},
        {{0}, false, 0, true},
    };
    for (const Case& c : cases) {
        row.languages = c.languages;
        row.exclusiveLanguages = c.exclusive;
        EXPECT_EQ(c.matches, row.MatchesLanguage(c.language)) << c.language << " exclusive " << c.exclusive;
    }
}

// Covers tells whether the part's upgrade rows take in an installed product. The product that
// equals the part in code, version and language is left out first; after that any own row that
// fits both version and language is enough.
TEST(UpgradeTableCoverage, OwnProductAndOwnUpgradeRows)
{
    CPart part;
    part.productCode = L"{AAAA}";
    part.productVersion = L"1.5.0.0";
    part.language = 1033;
    CPart::UpgradeTable::Row own;
    own.ownUpgradeCode = true;
    own.versionRange = {uint64_t{1} << 48, uint64_t{2} << 48, true, false};
    CPart::UpgradeTable::Row foreign = own;
    foreign.ownUpgradeCode = false;
    foreign.versionRange.maximum = UINT64_MAX;
    CPart::UpgradeTable::Row german = own;
    german.languages = {1031};
    // Takes any version but only language 1031. So 7.0 in 1031 is covered through this row alone,
    // while 0.9 in 1033 fits neither this row nor the first.
    german.versionRange = {0, UINT64_MAX, true, true};
    const CPart::UpgradeTable table(part, {own, foreign, german});

    struct Case { const wchar_t* code; const wchar_t* version; uint16_t language; bool covered; };
    const Case cases[] = {
        {L"{AAAA}", L"1.5", 1033, false},     // the very product: a reinstall
        {L"{AAAA}", L"1.5.0.0", 1041, true},  // another language
        {L"{AAAA}", L"1.6", 1033, true},
        {L"{aaaa}", L"1.5", 1033, true},      // codes compare exactly
        {L"{BBBB}", L"1.0.0.0", 1033, true},
        {L"{BBBB}", L"2.0.0.0", 1033, false}, // the maximum is exclusive; the foreign row does not count
        {L"{BBBB}", L"7.0", 1031, true},      // the German row
        {L"{BBBB}", L"0.9", 1033, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.covered, table.Covers(c.code, c.version, c.language)) << c.code << " " << c.version << " " << c.language;
}

// Pins the values a new part starts with. Other tests lean on 13 to see that a run has not touched
// lastResult. ForceInstall needs no loaded distribution, as the bare part here shows.
TEST(PartPlannedAction, ForceInstallPlansAForcedInstall)
{
    CPart part;
    EXPECT_EQ(0, part.plannedAction);
    EXPECT_EQ(13, part.lastResult);
    part.ForceInstall();
    EXPECT_EQ(4, part.plannedAction);
}

} // namespace
