// Row changes through views, temporary rows and tables, and what a commit writes of them.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using kovo_testing::ScratchFolder;
using msi_test::Handle;
using msi_test::Rows;
using Lines = std::vector<std::wstring>;

namespace {

// Gives each test a package of its own with two known properties, ALPHA and BETA. A test calls
// Open with the mode it needs before it touches db or view; Properties then reads the table back
// through a separate view.
class ModifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kovo_testing::PackageSpec spec;
        spec.properties = {{"ALPHA", "one"}, {"BETA", "two"}};
        package = kovo_testing::BuildPackage(folder, "modify.msi", spec);
        ASSERT_FALSE(package.empty());
        path = folder.WindowsPath("modify.msi");
    }

    // May be called again within a test: out() closes the handle held from the earlier call before
    // a new one is stored. The view is executed here because MsiViewModify works on an executed
    // view, and its column order is the one Pair fills.
    void Open(LPCWSTR mode)
    {
        ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), mode, db.out()), ERROR_SUCCESS);
        ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT `Property`, `Value` FROM `Property`", view.out()), ERROR_SUCCESS);
        ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    }

    // Field 1 is the key and field 2 the value, as in the view opened by Open. The caller owns the
    // returned handle and has to wrap it in a Handle to have it closed.
    static MSIHANDLE Pair(const wchar_t* name, const wchar_t* value)
    {
        MSIHANDLE r = MsiCreateRecord(2);
        MsiRecordSetStringW(r, 1, name);
        MsiRecordSetStringW(r, 2, value);
        return r;
    }

    // The properties the test adds or changes, sorted (ORDER BY sorts texts by their place in the
    // string pool, not alphabetically).
    Lines Properties()
    {
        // Queries through db, so changes not yet committed and temporary rows are seen too. A line
        // is dropped when it starts with one of the three prefixes, so a test property named with
        // such a start would vanish from the result.
        Lines all = Rows(db, L"SELECT `Property`, `Value` FROM `Property`"), mine;
        for (const auto& line : all)
            if (line.find(L"Product") != 0 && line.find(L"Manufacturer") != 0 && line.find(L"UpgradeCode") != 0)
                mine.push_back(line);
        std::sort(mine.begin(), mine.end());
        return mine;
    }

    ScratchFolder folder{"modify"};
    // The same file under two names: package is the host path for msiinfo, path the Windows form
    // for the MSI calls.
    std::filesystem::path package;
    std::wstring path;
    // Members are destroyed in reverse order, so view is closed before db.
    Handle db, view;
};

TEST_F(ModifyTest, InsertAssignUpdateDelete)
{
    Open(MSIDBOPEN_TRANSACT);
    // Kept for the whole test: its key serves again for the delete further down.
    Handle gamma(Pair(L"GAMMA", L"three"));
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, gamma), ERROR_SUCCESS);
    Handle alpha(Pair(L"ALPHA", L"uno"));
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_ASSIGN, alpha), ERROR_SUCCESS) << "assign replaces an existing row";
    Handle delta(Pair(L"DELTA", L"four"));
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_ASSIGN, delta), ERROR_SUCCESS) << "assign inserts a new row";
    EXPECT_EQ(Properties(), (Lines{L"ALPHA\tuno", L"BETA\ttwo", L"DELTA\tfour", L"GAMMA\tthree"}));

    // Update and delete work on a fetched row.
    Handle q, row;
    ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT `Property`, `Value` FROM `Property` WHERE `Property` = 'BETA'", q.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(q, 0), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewFetch(q, row.out()), ERROR_SUCCESS);
    // Only the value field is changed; the key must stay as fetched for the update to be taken.
    MsiRecordSetStringW(row, 2, L"dos");
    EXPECT_EQ(MsiViewModify(q, MSIMODIFY_UPDATE, row), ERROR_SUCCESS);
    // q selects BETA alone, yet GAMMA is the row that goes: the record decides, not the query's
    // condition.
    EXPECT_EQ(MsiViewModify(q, MSIMODIFY_DELETE, gamma), ERROR_SUCCESS) << "delete by the record's keys";
    EXPECT_EQ(Properties(), (Lines{L"ALPHA\tuno", L"BETA\tdos", L"DELTA\tfour"}));

    // A record that was not fetched from the view cannot update.
    Handle stray(Pair(L"DELTA", L"x"));
    // DELTA exists, so a missing row is not the cause of the refusal; its value is still "four" in
    // the export below.
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_UPDATE, stray), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(msi_test::LastErrorNumber(), 2259);

    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    // The export reads the committed file and not the open handle, which shows that the changes
    // reached the disk.
    std::string exported = kovo_testing::ExportWithMsiinfo(package, "Property");
    EXPECT_NE(exported.find("ALPHA\tuno\r\nBETA\tdos\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("DELTA\tfour\r\n"), std::string::npos) << exported;
}

// A fetched row remembers the keys it came with, whichever setter later changes its key field: an update
// is refused naming the key column, and a delete removes the row that was fetched.
TEST_F(ModifyTest, FetchedRowKeepsItsKeysWhenItsKeyFieldChanges)
{
    // The change is a plain function pointer, which works because the lambdas below capture
    // nothing.
    struct Case { const char* name; void (*change)(MSIHANDLE); };
    const Case cases[] = {
        {"text", [](MSIHANDLE r) { MsiRecordSetStringW(r, 1, L"ZETA"); }},
        {"integer", [](MSIHANDLE r) { MsiRecordSetInteger(r, 1, 7); }},
        {"cleared", [](MSIHANDLE r) { MsiRecordClearData(r); }},
    };
    for (const Case& c : cases) {
        Open(MSIDBOPEN_TRANSACT);  // never committed: each case starts from the package as built
        Handle q, row;
        ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT `Property`, `Value` FROM `Property` WHERE `Property` = 'BETA'", q.out()), ERROR_SUCCESS);
        ASSERT_EQ(MsiViewExecute(q, 0), ERROR_SUCCESS);
        ASSERT_EQ(MsiViewFetch(q, row.out()), ERROR_SUCCESS);
        // Field 1 now holds ZETA, 7 or nothing. After the clear the value is gone as well, so the
        // delete below has only the remembered keys to go by.
        c.change(row);
        EXPECT_EQ(MsiViewModify(q, MSIMODIFY_UPDATE, row), ERROR_FUNCTION_FAILED) << c.name;
        wchar_t column[32] = {};
        DWORD length = 32;
        // The answer is an error kind, and the name of the column comes back through the buffer;
        // length is its size in characters on the way in.
        EXPECT_EQ(MsiViewGetErrorW(q, column, &length), MSIDBERROR_FUNCTIONERROR) << c.name;
        EXPECT_EQ(std::wstring(column), L"Property") << c.name;
        EXPECT_EQ(MsiViewModify(q, MSIMODIFY_DELETE, row), ERROR_SUCCESS) << c.name;
        // BETA is gone although the record no longer names it, and ALPHA is untouched.
        EXPECT_EQ(Properties(), (Lines{L"ALPHA\tone"})) << c.name;
    }
}

TEST_F(ModifyTest, RejectedInsertLeavesErrorRecord2259)
{
    Open(MSIDBOPEN_TRANSACT);
    Handle duplicate(Pair(L"ALPHA", L"again"));
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, duplicate), ERROR_FUNCTION_FAILED);
    // The record is fetched directly here, so that a missing record fails apart from a wrong
    // number; LastErrorNumber would answer 0 for the first.
    Handle error(MsiGetLastErrorRecord());
    ASSERT_NE(static_cast<MSIHANDLE>(error), 0u);
    EXPECT_EQ(MsiRecordGetInteger(error, 1), 2259);
    wchar_t column[32];
    DWORD length = 32;
    EXPECT_EQ(MsiViewGetErrorW(view, column, &length), MSIDBERROR_DUPLICATEKEY);
    EXPECT_EQ(std::wstring(column), L"Property");
    // Reset because the call before wrote the name's length into it. "Property" has 8 characters
    // and cannot fit in 2, so the answer is MOREDATA in place of the error kind.
    length = 2;
    EXPECT_EQ(MsiViewGetErrorW(view, column, &length), MSIDBERROR_MOREDATA);

    // Field 1 is left null, and a null key is refused just as a duplicate one is.
    Handle missingKey(MsiCreateRecord(2));
    MsiRecordSetStringW(missingKey, 2, L"value without a key");
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, missingKey), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(msi_test::LastErrorNumber(), 2259);
    // Neither refused insert may leave a row behind.
    EXPECT_EQ(Properties(), (Lines{L"ALPHA\tone", L"BETA\ttwo"}));

    // Merge accepts an identical row and refuses a different one.
    Handle same(Pair(L"ALPHA", L"one"));
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_MERGE, same), ERROR_SUCCESS);
    // This record has the key ALPHA with the value "again", where the table holds "one".
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_MERGE, duplicate), ERROR_FUNCTION_FAILED);
}

TEST_F(ModifyTest, ReadOnlyDatabaseTakesOnlyTemporaryRows)
{
    Open(MSIDBOPEN_READONLY);
    Handle row(Pair(L"TEMP", L"t"));
    // The same record is refused as a persistent row and taken as a temporary one, so the refusal
    // comes from the open mode and not from the data.
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, row), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_INSERT_TEMPORARY, row), ERROR_SUCCESS);
    EXPECT_EQ(Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property` = 'TEMP'"), Lines{L"t"});
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_INSERT_TEMPORARY, row), ERROR_FUNCTION_FAILED) << "the key exists now";

    // SEEK fills a record from its keys.
    Handle seek(MsiCreateRecord(2));
    // Only the key is set; field 2 is null until the seek fills it from the matching row.
    MsiRecordSetStringW(seek, 1, L"BETA");
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_SEEK, seek), ERROR_SUCCESS);
    EXPECT_EQ(msi_test::FieldText(seek, 2), L"two");
}

TEST_F(ModifyTest, CommitKeepsTemporaryRowsOutOfTheFile)
{
    Open(MSIDBOPEN_TRANSACT);
    Handle temporary(Pair(L"TEMP", L"t"));
    ASSERT_EQ(MsiViewModify(view, MSIMODIFY_INSERT_TEMPORARY, temporary), ERROR_SUCCESS);
    // The second temporary row comes in through SQL, so that both ways of adding one are covered.
    // The record supplies the key for the question mark, while the value is a literal in the
    // query.
    Handle params(MsiCreateRecord(1));
    MsiRecordSetStringW(params, 1, L"TEMP2");
    ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, 'u') TEMPORARY", params), ERROR_SUCCESS);
    Handle persistent(Pair(L"KEPT", L"k"));
    ASSERT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, persistent), ERROR_SUCCESS);

    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    // The temporary rows are still there for this handle...
    EXPECT_EQ(Properties(), (Lines{L"ALPHA\tone", L"BETA\ttwo", L"KEPT\tk", L"TEMP\tt", L"TEMP2\tu"}));
    // ...and the file has the persistent row and its table intact.
    std::string expected = kovo_testing::ExportWithMsiinfo(package, "Property");
    // The search for TEMP also catches TEMP2, so one check covers both temporary rows.
    EXPECT_EQ(expected.find("TEMP"), std::string::npos) << expected;
    EXPECT_NE(expected.find("ALPHA\tone\r\nBETA\ttwo\r\n"), std::string::npos) << expected;
    EXPECT_NE(expected.find("KEPT\tk\r\n"), std::string::npos) << expected;

    // A second commit after more changes stays clean as well.
    Handle later(Pair(L"LATER", L"l"));
    // The view opened before the commit is still usable, and the temporary rows are still in the
    // table when the second commit comes.
    ASSERT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, later), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    std::string again = kovo_testing::ExportWithMsiinfo(package, "Property");
    EXPECT_EQ(again.find("TEMP"), std::string::npos) << again;
    EXPECT_NE(again.find("LATER\tl\r\n"), std::string::npos) << again;
}

// libmsi drops a string from the written table when a temporary row brought it into the pool: such a
// commit is refused and the file keeps its old content instead of a row with an empty key.
TEST_F(ModifyTest, CommitRefusedWhenTemporaryStringsWouldBeLost)
{
    // One copy serves both cases, since a refused commit must leave the file as it was.
    std::string before = kovo_testing::ExportWithMsiinfo(package, "Property");
    // A null deleteQuery leaves the temporary row in place. In the first case SWAP enters the pool
    // as a temporary key, is deleted and comes back as a persistent key; in the second the live
    // row T1 and the persistent row P1 share the value "shared".
    struct Case { const wchar_t* temporaryKey; const wchar_t* temporaryValue; const wchar_t* deleteQuery; const wchar_t* key; const wchar_t* value; };
    const Case cases[] = {
        {L"SWAP", L"temporary", L"DELETE FROM `Property` WHERE `Property` = 'SWAP'", L"SWAP", L"persistent"},
        {L"T1", L"shared", nullptr, L"P1", L"shared"},
    };
    for (const auto& c : cases) {
        Open(MSIDBOPEN_TRANSACT);
        Handle temporary(Pair(c.temporaryKey, c.temporaryValue));
        ASSERT_EQ(MsiViewModify(view, MSIMODIFY_INSERT_TEMPORARY, temporary), ERROR_SUCCESS);
        if (c.deleteQuery) {
            ASSERT_EQ(msi_test::Run(db, c.deleteQuery), ERROR_SUCCESS);
        }
        Handle persistent(Pair(c.key, c.value));
        ASSERT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, persistent), ERROR_SUCCESS);
        EXPECT_EQ(MsiDatabaseCommit(db), ERROR_FUNCTION_FAILED) << c.key;
        EXPECT_EQ(msi_test::LastErrorNumber(), 2259);
        EXPECT_EQ(kovo_testing::ExportWithMsiinfo(package, "Property"), before) << c.key;
        // Called for closing alone; the returned address is not used. The view goes before its
        // database, and the next case opens the file anew without this one's rows.
        view.out();
        db.out();
    }
}

TEST_F(ModifyTest, HeldTemporaryTable)
{
    Open(MSIDBOPEN_READONLY);
    // Run closes its view on return; HOLD is what keeps the table alive after that, so that the
    // later views can find it.
    ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Cost` (`Component_` CHAR(72) NOT NULL TEMPORARY, `Size` LONG TEMPORARY PRIMARY KEY `Component_`) HOLD"), ERROR_SUCCESS);
    Handle costView;
    ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT `Component_`, `Size` FROM `Cost`", costView.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(costView, 0), ERROR_SUCCESS);
    Handle cost(MsiCreateRecord(2));
    MsiRecordSetStringW(cost, 1, L"C_F1");
    MsiRecordSetInteger(cost, 2, 4096);
    ASSERT_EQ(MsiViewModify(costView, MSIMODIFY_INSERT_TEMPORARY, cost), ERROR_SUCCESS);
    EXPECT_EQ(Rows(db, L"SELECT `Component_`, `Size` FROM `Cost`"), Lines{L"C_F1\t4096"});
    EXPECT_EQ(Rows(db, L"SELECT `Name` FROM `_Tables` WHERE `Name` = 'Cost'"), Lines{L"Cost"});
}

TEST_F(ModifyTest, CommitRefusedWhileATemporaryTableIsHeld)
{
    Open(MSIDBOPEN_TRANSACT);
    // The table has no rows, so it is the held table itself that makes the commit fail.
    ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Cost` (`Component_` CHAR(72) NOT NULL TEMPORARY PRIMARY KEY `Component_`) HOLD"), ERROR_SUCCESS);
    EXPECT_EQ(MsiDatabaseCommit(db), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(msi_test::LastErrorNumber(), 2259);
    EXPECT_NE(kovo_testing::ExportWithMsiinfo(package, "Property").find("ALPHA\tone"), std::string::npos);
}

} // namespace
