// Queries on wixl-built packages: parameters, joins, ordering, the system tables, and what a view
// answers for statements that have no rows.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

using kovo_testing::ScratchFolder;
using msi_test::Handle;
using msi_test::Rows;
using Lines = std::vector<std::wstring>;

namespace {

// These tests query one small package through the helper `Rows` and, where the steps of a view
// matter, through the Msi view calls themselves. SetUp builds the package in a scratch folder and
// opens it read-only as `db`. Tests that create or insert open a second, transacted handle on the
// same file and leave `db` for reading. The raw calls follow the order a view needs: open,
// execute, fetch until the rows run out, then close or execute again.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kovo_testing::PackageSpec spec;
        // ALPHA and BETA are the rows that the parameter and fetch tests look up by name.
        spec.properties = {{"ALPHA", "one"}, {"BETA", "two"}};
        // The contents are one and two bytes long, so ordering by `FileSize` has two different
        // values to sort.
        spec.files = {{"F1", "one.txt", "1"}, {"F2", "two.txt", "22"}};
        package = kovo_testing::BuildPackage(folder, "views.msi", spec);
        ASSERT_FALSE(package.empty());
        ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("views.msi").c_str(), MSIDBOPEN_READONLY, db.out()), ERROR_SUCCESS);
    }

    ScratchFolder folder{"views"};
    std::filesystem::path package;
    Handle db;
};

TEST_F(ViewTest, ParametersJoinsAndOrdering)
{
    Handle params(MsiCreateRecord(1));
    // Field 1 supplies the single question mark. The same record serves the next query too,
    // because setting the field again replaces its value.
    MsiRecordSetStringW(params, 1, L"BETA");
    EXPECT_EQ(Rows(db, L"SELECT `Property`, `Value` FROM `Property` WHERE `Property` = ?", params), Lines{L"BETA\ttwo"});
    // A value with a quote goes in as a parameter, never as query text.
    MsiRecordSetStringW(params, 1, L"x' OR '1'='1");
    EXPECT_EQ(Rows(db, L"SELECT `Property` FROM `Property` WHERE `Property` = ?", params), Lines{});

    // Two tables in FROM are joined by the equality in WHERE. Without it each file would be paired
    // with every component; with it F1 meets C_F1 alone.
    EXPECT_EQ(Rows(db, L"SELECT `File`.`File`, `Component`.`Component` FROM `File`, `Component` "
                       L"WHERE `File`.`Component_` = `Component`.`Component` ORDER BY `File`.`File`"),
              (Lines{L"F1\tC_F1", L"F2\tC_F2"}));
    EXPECT_EQ(Rows(db, L"SELECT `FileName`, `FileSize` FROM `File` ORDER BY `FileSize`"), (Lines{L"one.txt\t1", L"two.txt\t2"}));
}

TEST_F(ViewTest, EmptyTextMatchesNull)
{
    // The fixture's handle is read-only, so the table is made through a transacted handle of its
    // own.
    Handle scratch;
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("views.msi").c_str(), MSIDBOPEN_TRANSACT, scratch.out()), ERROR_SUCCESS);
    ASSERT_EQ(msi_test::Run(scratch, L"CREATE TABLE `Pairs` (`K` CHAR(10) NOT NULL, `V` CHAR(10) PRIMARY KEY `K`)"), ERROR_SUCCESS);
    // Leaving `V` out of the column list stores null, while the next row has a real value that
    // must not match.
    ASSERT_EQ(msi_test::Run(scratch, L"INSERT INTO `Pairs` (`K`) VALUES ('nothing')"), ERROR_SUCCESS);
    ASSERT_EQ(msi_test::Run(scratch, L"INSERT INTO `Pairs` (`K`, `V`) VALUES ('something', 'v')"), ERROR_SUCCESS);
    // An empty literal has to find the null row, and the empty parameter below has to find the
    // same one, so both ways of writing the condition agree.
    EXPECT_EQ(Rows(scratch, L"SELECT `K` FROM `Pairs` WHERE `V` = ''"), Lines{L"nothing"});
    Handle params(MsiCreateRecord(1));
    MsiRecordSetStringW(params, 1, L"");
    EXPECT_EQ(Rows(scratch, L"SELECT `K` FROM `Pairs` WHERE `V` = ?", params), Lines{L"nothing"});
}

TEST_F(ViewTest, SystemTables)
{
    EXPECT_EQ(Rows(db, L"SELECT `Name` FROM `_Tables` WHERE `Name` = 'File'"), Lines{L"File"});
    // `Number` is a column's position in its table, counted from 1.
    EXPECT_EQ(Rows(db, L"SELECT `Table`, `Number`, `Name` FROM `_Columns` WHERE `Table` = 'Property' ORDER BY `Number`"),
              (Lines{L"Property\t1\tProperty", L"Property\t2\tValue"}));
    Lines streams = Rows(db, L"SELECT `Name` FROM `_Streams` WHERE `Name` = 'data.cab'");
    EXPECT_EQ(streams, Lines{L"data.cab"});
    // A stream name is no table name.
    EXPECT_EQ(Rows(db, L"SELECT `Name` FROM `_Tables` WHERE `Name` = 'data.cab'"), Lines{});

    Handle view, row;
    // `Data` is a binary column and is read as a stream from a fetched record, so the view is
    // driven by hand here.
    ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT `Name`, `Data` FROM `_Streams` WHERE `Name` = 'data.cab'", view.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewFetch(view, row.out()), ERROR_SUCCESS);
    char header[4] = {};
    // `n` goes in as the room in the buffer and comes back as the number of bytes read, which then
    // sets the length of the string compared.
    DWORD n = sizeof header;
    ASSERT_EQ(MsiRecordReadStream(row, 2, header, &n), ERROR_SUCCESS);
    // A cabinet file begins with the four letters MSCF, so this shows that the stream holds the
    // cabinet's own bytes.
    EXPECT_EQ(std::string(header, n), "MSCF");
}

TEST_F(ViewTest, FetchLifecycleAndColumnInfo)
{
    Handle view, row;
    ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT `Property`, `Value` FROM `Property` WHERE `Property` = 'ALPHA'", view.out()), ERROR_SUCCESS);
    EXPECT_EQ(MsiViewFetch(view, row.out()), ERROR_FUNCTION_FAILED) << "not executed yet";
    ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewFetch(view, row.out()), ERROR_SUCCESS);
    // The WHERE clause matches one row, so the second fetch reports the end. It also sets the
    // output handle to 0, so no stale record is left behind.
    EXPECT_EQ(MsiViewFetch(view, row.out()), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(static_cast<MSIHANDLE>(row), 0u);
    // Closing ends the run but not the view: the next execute starts from the first row, so ALPHA
    // can be fetched again.
    EXPECT_EQ(MsiViewClose(view), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS) << "a closed view executes again";
    EXPECT_EQ(MsiViewFetch(view, row.out()), ERROR_SUCCESS);

    Handle names, types;
    ASSERT_EQ(MsiViewGetColumnInfo(view, MSICOLINFO_NAMES, names.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewGetColumnInfo(view, MSICOLINFO_TYPES, types.out()), ERROR_SUCCESS);
    EXPECT_EQ(msi_test::FieldText(names, 1) + L"," + msi_test::FieldText(names, 2), L"Property,Value");
    // The letter gives the kind and the number the greatest length. Lower case means not nullable,
    // s72 is text of up to 72 characters, and l0 is localizable text without a limit.
    EXPECT_EQ(msi_test::FieldText(types, 1) + L"," + msi_test::FieldText(types, 2), L"s72,l0");
}

TEST_F(ViewTest, StatementsWithoutRowsAndBadQueries)
{
    Handle writable;
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("views.msi").c_str(), MSIDBOPEN_TRANSACT, writable.out()), ERROR_SUCCESS);
    Handle view, row;
    ASSERT_EQ(MsiDatabaseOpenViewW(writable, L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('NEW', 'x')", view.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    // An INSERT has no result set, so the fetch fails outright instead of reporting
    // ERROR_NO_MORE_ITEMS as a SELECT does when its rows run out.
    EXPECT_EQ(MsiViewFetch(view, row.out()), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(static_cast<MSIHANDLE>(row), 0u);

    struct Case { const wchar_t* query; int errorNumber; };
    // The first query is well formed but names a missing table; the other three are malformed: a
    // misspelt keyword, an unclosed quote and a WHERE without a condition.
    const Case cases[] = {
        {L"SELECT * FROM `NoSuchTable`", 2228},
        {L"SELEC * FROM `Property`", 2232},
        {L"SELECT * FROM `Property", 2232},
        {L"SELECT * FROM `Property` WHERE", 2232},
    };
    for (const auto& c : cases) {
        Handle bad;
        // The return code is the same for all four queries, so the number in the last error record
        // is what tells the cases apart.
        EXPECT_EQ(MsiDatabaseOpenViewW(db, c.query, bad.out()), ERROR_BAD_QUERY_SYNTAX);
        EXPECT_EQ(msi_test::LastErrorNumber(), c.errorNumber);
        EXPECT_EQ(msi_test::LastErrorNumber(), 0) << "reading the record clears it";
    }
}

} // namespace
