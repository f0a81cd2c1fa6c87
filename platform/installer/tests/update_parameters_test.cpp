// UPDATE statements whose SET clause holds literal values while the WHERE clause takes parameters, on a
// package's own column and on a temporary column held in memory: each row the WHERE names changes, no other.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

using kovo_testing::ScratchFolder;
using msi_test::Handle;
using msi_test::Rows;
using Lines = std::vector<std::wstring>;

namespace {

// Each case runs one UPDATE against a newly built package and compares the whole `Notes` table
// with the rows it should then hold. SetUp makes the table, its three rows and the temporary
// `Shown` column; the test body turns the case's texts into a parameter record, runs the statement
// and selects the rows back. Untouched rows are listed too, so a WHERE clause that matches too
// much fails the comparison as surely as one that matches too little. A separate test, without the
// fixture, passes a parameter containing quotes.
struct UpdateCase {
    const char* name;
    const wchar_t* statement;
    std::vector<const wchar_t*> parameters;  // texts; "#n" an integer
    Lines rows;                              // K, Shown afterwards
};

class UpdateParameters : public ::testing::TestWithParam<UpdateCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(kovo_testing::BuildPackage(folder, "update.msi").empty());
        ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("update.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        // The key is `K` and `H` together, so two rows may share K 'a'. `C` is the one nullable
        // column, which the empty-text case relies on.
        ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Notes` (`K` CHAR(10) NOT NULL, `C` CHAR(10), `H` CHAR(20) NOT NULL "
                                    L"PRIMARY KEY `K`, `H`)"),
                  ERROR_SUCCESS);
        // The second insert leaves `C` out, so that row holds null there while the other two hold
        // '1'.
        for (const wchar_t* insert : {L"INSERT INTO `Notes` (`K`, `C`, `H`) VALUES ('a', '1', 'first')",
                                      L"INSERT INTO `Notes` (`K`, `H`) VALUES ('a', 'second')",
                                      L"INSERT INTO `Notes` (`K`, `C`, `H`) VALUES ('b', '1', 'first')"})
            ASSERT_EQ(msi_test::Run(db, insert), ERROR_SUCCESS);
        // The column is added after the rows, so `Shown` starts as null in all three. An untouched
        // row therefore reads back with nothing after its last tab, as in "b\tfirst\t".
        ASSERT_EQ(msi_test::Run(db, L"ALTER TABLE Notes ADD Shown SHORT TEMPORARY HOLD"), ERROR_SUCCESS);
    }

    // Members are destroyed in reverse order, so `db` goes before the folder that holds its file.
    ScratchFolder folder{"update-parameters"};
    Handle db;
};

TEST_P(UpdateParameters, TheWhereClauseGetsTheCallersParameters)
{
    const UpdateCase& c = GetParam();
    Handle params(MsiCreateRecord(static_cast<UINT>(c.parameters.size())));
    // Record fields count from 1, so parameter i goes into field i + 1 and answers the question
    // mark at that place in the statement.
    for (size_t i = 0; i < c.parameters.size(); ++i) {
        const std::wstring value = c.parameters[i];
        // "#5" is stored as the integer 5, which the SHORT column `Shown` needs; "a" is stored as
        // text.
        if (value.rfind(L"#", 0) == 0)
            MsiRecordSetInteger(params, static_cast<UINT>(i + 1), std::stoi(value.substr(1)));
        else
            MsiRecordSetStringW(params, static_cast<UINT>(i + 1), value.c_str());
    }
    // A case without parameters passes 0 in place of a record.
    EXPECT_EQ(msi_test::Run(db, c.statement, c.parameters.empty() ? 0 : static_cast<MSIHANDLE>(params)), ERROR_SUCCESS);
    EXPECT_EQ(Rows(db, L"SELECT `K`, `H`, `Shown` FROM `Notes` ORDER BY `K`"), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, UpdateParameters,
    ::testing::Values(
        UpdateCase{"LiteralSetThreeParameters",
                   L"UPDATE Notes SET Shown=4 WHERE K=? AND C=? AND H=?",
                   {L"a", L"1", L"first"},
                   {L"a\tfirst\t4", L"a\tsecond\t", L"b\tfirst\t"}},
        UpdateCase{"EmptyTextMatchesTheNullColumn",
                   L"UPDATE Notes SET Shown=8 WHERE K=? AND C=? AND H=?",
                   {L"a", L"", L"second"},
                   {L"a\tfirst\t", L"a\tsecond\t8", L"b\tfirst\t"}},
        UpdateCase{"OneParameter", L"UPDATE Notes SET Shown=7 WHERE H=?", {L"first"},
                   {L"a\tfirst\t7", L"a\tsecond\t", L"b\tfirst\t7"}},
        UpdateCase{"LiteralAndParameterInSet",
                   L"UPDATE `Notes` SET `C`='x', `Shown`=? WHERE `K`=? AND `H`='first'",
                   {L"#5", L"b"},
                   {L"a\tfirst\t", L"a\tsecond\t", L"b\tfirst\t5"}},
        UpdateCase{"NoParameters", L"UPDATE Notes SET Shown=2 WHERE K='b'", {},
                   {L"a\tfirst\t", L"a\tsecond\t", L"b\tfirst\t2"}},
        UpdateCase{"NoRowMatches", L"UPDATE Notes SET Shown=3 WHERE K=?", {L"z"},
                   {L"a\tfirst\t", L"a\tsecond\t", L"b\tfirst\t"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateParameterText, AQuotedParameterStaysAValue)
{
    ScratchFolder folder{"update-quote"};
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "quote.msi").empty());
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("quote.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
    Handle params(MsiCreateRecord(1));
    // Pasted into the statement, this text would close the literal and add a condition that is
    // true for every row. As a field it is one value that no property name equals.
    MsiRecordSetStringW(params, 1, L"x' OR '1'='1");
    // An UPDATE that matches no row still succeeds, so the SELECT below is what shows that nothing
    // changed.
    EXPECT_EQ(msi_test::Run(db, L"UPDATE `Property` SET `Value`='changed' WHERE `Property`=?", params), ERROR_SUCCESS);
    EXPECT_EQ(Rows(db, L"SELECT `Property` FROM `Property` WHERE `Value`='changed'"), Lines{});
}

}  // namespace
