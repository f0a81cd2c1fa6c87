// Plain SELECTs on a package opened read-only are answered from the file without opening libmsi, and answer
// exactly as libmsi does: the same rows in the same order, the same field kinds and values, the same column names
// and types, the same errors. Whatever the file reader does not take on is still libmsi's, with the same answers.
#include "platform/installer/tests/msi_test_support.h"

#include "platform/installer/database_object.h"
#include "platform/installer/msi_text.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace stored_views_test {

using msi_test::Handle;
using msi_service::DatabaseObject;
using msi_service::RecordField;
using msi_service::RecordObject;
namespace fs = std::filesystem;

// Rows out of key order, ties and nulls for ORDER BY, the extremes of each integer size, an empty table, and one
// column holding a text beyond ASCII.
fs::path BuildSamplePackage(const kovo_testing::ScratchFolder& folder)
{
    const fs::path package = kovo_testing::BuildPackage(folder, "sample.msi");
    if (package.empty())
        return {};
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder.Path() / name, std::ios::binary) << text;
    };
    // Rows come in the order k3, k1, k2, k0, k4. Short ties at 7 for k3 and k2 and at -32767 for
    // k1 and k4, so sorting by it shows how ties are ordered. Text holds "same" and "Same" to
    // catch a comparison that ignores case, and only k1 has a Wide text beyond ASCII.
    write("Sample.idt", "Key\tName\tText\tLocal\tShort\tShortNull\tLong\tLongNull\tWide\r\n"
                        "s16\tS32\tS64\tL64\ti2\tI2\ti4\tI4\tS32\r\nSample\tKey\r\n"
                        "k3\tbeta\t\tLocal three\t7\t\t-2147483647\t\tplain\r\n"
                        "k1\talpha\tsame\tLocal one\t-32767\t5\t2147483647\t0\tB\xC3\xBC" "cher\r\n"
                        "k2\tbeta\tsame\t\t7\t-1\t0\t\tplain\r\n"
                        "k0\t\tit's\tx\t0\t32767\t1\t-5\t\r\n"
                        "k4\tgamma\tSame\tLocal four\t-32767\t\t-1\t2147483647\tplain\r\n");
    // Both Left and Right form the key. Weight is null once and 3 twice, giving ORDER BY a null
    // and a tie.
    write("Pair.idt", "Left\tRight\tWeight\r\ns16\ts16\tI4\r\nPair\tLeft\tRight\r\n"
                      "b\ta\t\r\na\tb\t3\r\na\ta\t3\r\n");
    // The three header lines alone define a table without rows.
    write("Empty.idt", "Id\tValue\r\ns8\tI2\r\nEmpty\tId\r\n");
    int status = 0;
    kovo_testing::RunTool("cd " + kovo_testing::ShellQuote(folder.Path().string()) +
                              " && msibuild sample.msi -i Sample.idt -i Pair.idt -i Empty.idt 2>&1",
                          &status);
    EXPECT_EQ(status, 0);
    return status == 0 ? package : fs::path();
}

// A field as text that tells its kind apart: N (null), I<value>, T<text>.
std::string Show(const RecordField& field)
{
    switch (field.kind) {
    case RecordField::Kind::Null: return "N";
    case RecordField::Kind::Integer: return "I" + std::to_string(field.integer);
    case RecordField::Kind::Text: return "T" + msi_service::ToUtf8(field.text);
    // Other kinds show no content, so a difference inside such a field would not appear in a
    // transcript.
    default: return "S";
    }
}

// Puts the field count in front, so records of different width differ even where their fields
// agree: two fields give "2:Tnew|I-32000|". A handle that is no record gives a fixed text, which
// lets callers show the result of a failed call too.
std::string ShowRecord(MSIHANDLE handle)
{
    auto record = msi_service::LookupMsiHandleAs<RecordObject>(handle);
    if (!record)
        return "<no record>";
    std::string line = std::to_string(record->FieldCount()) + ":";
    for (size_t i = 1; i < record->fields.size(); ++i)
        line += Show(record->fields[i]) + "|";
    return line;
}

// integer and text count only for their own kind; a null uses neither.
struct Parameter {
    enum class Kind { Null, Integer, Text } kind;
    int integer = 0;
    std::wstring text;
};
Parameter Null() { return {Parameter::Kind::Null, 0, {}}; }
Parameter Int(int value) { return {Parameter::Kind::Integer, value, {}}; }
Parameter Str(std::wstring value) { return {Parameter::Kind::Text, 0, std::move(value)}; }

// parameters[0] becomes field 1. A null needs no call, as the fields of a new record start out
// null. The caller owns the handle returned.
MSIHANDLE MakeRecord(const std::vector<Parameter>& parameters)
{
    const MSIHANDLE record = MsiCreateRecord(static_cast<UINT>(parameters.size()));
    for (size_t i = 0; i < parameters.size(); ++i) {
        const UINT field = static_cast<UINT>(i + 1);
        if (parameters[i].kind == Parameter::Kind::Integer)
            MsiRecordSetInteger(record, field, parameters[i].integer);
        else if (parameters[i].kind == Parameter::Kind::Text)
            MsiRecordSetStringW(record, field, parameters[i].text.c_str());
    }
    return record;
}

// Everything a caller can see of one query: the answers of open, execute and the last fetch, the last error
// record's number, the column names and types, and every row.
std::vector<std::string> Transcript(MSIHANDLE database, const std::wstring& query, const std::vector<Parameter>* parameters)
{
    std::vector<std::string> out;
    // An error record left by an earlier call on this thread would show up as this query's.
    msi_test::LastErrorNumber();
    Handle view;
    UINT answer = MsiDatabaseOpenViewW(database, query.c_str(), view.out());
    out.push_back("open " + std::to_string(answer) + " error " + std::to_string(msi_test::LastErrorNumber()));
    // Without a view there is nothing more to ask, so a refused query is compared by its answer
    // and error number alone.
    if (answer != ERROR_SUCCESS)
        return out;
    // Columns are asked for before the view is executed, so names and types have to be known from
    // the open alone.
    for (MSICOLINFO kind : {MSICOLINFO_NAMES, MSICOLINFO_TYPES}) {
        Handle info;
        answer = MsiViewGetColumnInfo(view, kind, info.out());
        out.push_back("columns " + std::to_string(answer) + " " + ShowRecord(info));
    }
    // A null pointer means that no record is passed at all, which is a different call from passing
    // a record whose fields are null.
    Handle record(parameters ? MakeRecord(*parameters) : 0);
    answer = MsiViewExecute(view, parameters ? static_cast<MSIHANDLE>(record) : 0);
    out.push_back("execute " + std::to_string(answer));
    if (answer != ERROR_SUCCESS)
        return out;
    for (;;) {
        Handle row;
        answer = MsiViewFetch(view, row.out());
        if (answer != ERROR_SUCCESS)
            break;
        out.push_back(ShowRecord(row));
    }
    // The answer that ended the loop is kept, so running out of rows is not mistaken for a fetch
    // that failed.
    out.push_back("end " + std::to_string(answer));
    return out;
}

// eager_ is the reference handle, open for the whole test; the tests open a second, lazy handle on
// the same file and compare what both answer.
class StoredViewsTest : public ::testing::Test {
protected:
    // The package has to be built first, because OpenDatabase takes its path from package_.
    void SetUp() override
    {
        package_ = BuildSamplePackage(folder_);
        ASSERT_FALSE(package_.empty());
        ASSERT_TRUE(OpenDatabase(eager_, true));
    }
    // A read-only handle; `eager` has libmsi open before anything is asked.
    std::shared_ptr<DatabaseObject> OpenDatabase(Handle& handle, bool eager)
    {
        const std::wstring path = folder_.WindowsPath(package_.filename().string());
        EXPECT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, handle.out()), static_cast<UINT>(ERROR_SUCCESS));
        auto db = msi_service::LookupMsiHandleAs<DatabaseObject>(handle);
        // Opening alone must leave libmsi shut, for the eager handle as well; otherwise the flag
        // checked by the tests would tell nothing about the query.
        EXPECT_TRUE(db && !db->LibmsiOpened());
        if (db && eager) {
            // Asking for the libmsi database is what opens it, so this handle no longer starts
            // with libmsi shut.
            EXPECT_NE(db->Libmsi(), nullptr);
        }
        return db;
    }
    kovo_testing::ScratchFolder folder_{"stored-views"};
    fs::path package_;
    Handle eager_;
};

// Without a value in parameters the view is executed with no record. The flag records who has to
// answer, while the answers themselves come from the reference handle and are not written out
// here.
struct QueryCase {
    std::wstring query;
    std::optional<std::vector<Parameter>> parameters;
    bool libmsiShut;  // answered, or refused, without opening libmsi
};

TEST_F(StoredViewsTest, PlainSelectsAnswerFromTheFileAsLibmsiDoes)
{
    // The flag is true for refusals as well: `NoSuchTable` fails without libmsi being opened. Near
    // the limits it pins the exact border: `Long` = 2147483647 is answered from the file, while
    // 2147483648 and -2147483648 go to libmsi. A changed flag with equal transcripts means only
    // that the work moved from one side to the other.
    const QueryCase cases[] = {
        {L"SELECT * FROM `Sample`", {}, false},  // the column beyond ASCII is libmsi's
        {L"SELECT `Key`, `Name`, `Text`, `Local`, `Short`, `ShortNull`, `Long`, `LongNull` FROM `Sample`", {}, true},
        {L"select Name, `Short`, Name from Sample", {}, true},
        {L"select Name, Short from Sample", {}, false},
        {L"SELECT\t`Key`\n FROM `Sample`  WHERE `Name`='beta'", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Text` = ''", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Text` = 'same' AND `Short` = 7", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Short`=-32767", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Long` = -2147483647 AND `Name` = 'beta' AND `Short` = 7", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = 'nobody'", {}, true},
        {L"SELECT `Key`, `Short` FROM `Sample` ORDER BY `Short`", {}, true},
        {L"SELECT `Key` FROM `Sample` ORDER BY `Name`", {}, true},
        {L"SELECT `Key` FROM `Sample` ORDER BY `ShortNull`, `LongNull`", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Short` = 7 ORDER BY `Text`, `Key`", {}, true},
        {L"SELECT * FROM `Pair` ORDER BY `Weight`", {}, true},
        {L"SELECT `Right`, `Left` FROM `Pair` WHERE `Left` = ? AND `Weight` = ?", std::vector{Str(L"a"), Int(3)}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = ?", std::vector{Str(L"beta")}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = ?", std::vector{Null()}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `ShortNull` = ?", std::vector{Null()}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `LongNull` = ?", std::vector{Null()}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Short` = ?", std::vector{Int(-32767), Str(L"unused")}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Text` <> 'same'", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` != ''", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `ShortNull` < 0", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `LongNull` <= -5 AND `Short`>=-32767", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `ShortNull`<>5 AND `Long` > ?", std::vector{Int(-1)}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` IS NULL", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Text` IS NOT NULL AND `LongNull` IS NULL", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` < 'beta'", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` > ?", std::vector{Str(L"alpha")}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Short` ! 3", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Short` => 3", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` IS 'beta'", {}, false},
        {L"SELECT * FROM `Empty`", {}, true},
        {L"SELECT `Value` FROM `Empty` WHERE `Id` = 'x'", {}, true},
        {L"SELECT * FROM `Property` WHERE `Property` = 'ProductCode'", {}, true},
        // Parameters the file reader leaves to libmsi: a number for a text, a text for a number, one missing, a
        // text beyond ASCII.
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = ?", std::vector{Int(5)}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Short` = ?", std::vector{Str(L"7")}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = ? AND `Short` = ?", std::vector{Str(L"beta")}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = ?", std::vector{Str(L"b\u00fcta")}, false},
        // Queries it leaves to libmsi whole.
        {L"SELECT `Wide` FROM `Sample`", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Wide` = 'plain'", {}, false},
        {L"SELECT DISTINCT `Name` FROM `Sample`", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = 'beta' OR `Short` = 0", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = 5", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Short` = 'seven'", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = `Text`", {}, false},
        {L"SELECT `Sample`.`Key` FROM `Sample`", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE Sample.Name = ? AND `Sample`.`Short`=7", std::vector{Str(L"beta")}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Pair`.`Left` = 'a'", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Sample`.5 = 'a'", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Sample`. = 'a'", {}, false},
        {L"SELECT * FROM `Sample`, `Pair`", {}, false},
        {L"SELECT `Name` FROM `_Tables`", {}, true},
        {L"SELECT * FROM `_Tables` WHERE `Name` = ?", std::vector{Str(L"Sample")}, true},
        {L"SELECT `Name` FROM `_Tables` WHERE `Name` = 'NoSuchTable' ORDER BY `Name`", {}, true},
        {L"SELECT `Name`, `Number` FROM `_Columns` WHERE `Table` = 'Sample'", {}, false},
        {L"SELECT `Nothing` FROM `Sample`", {}, false},
        {L"SELECT `Key` FROM `Sample` ORDER BY `Nothing`", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Nothing` = 1", {}, false},
        {L"SELECT Key FROM Sample", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE", {}, false},
        {L"SELECT `Key` FROM `Sample` ORDER `Key`", {}, false},
        {L"SELECT `Key` `Name` FROM `Sample`", {}, false},
        {L"SELECT * FROM `NoSuchTable`", {}, true},
        // Hostile texts: huge numbers, long names, quotes inside and unclosed, odd bytes. What does not tokenise, or
        // names no table, is refused before libmsi is asked.
        {L"SELECT `Key` FROM `Sample` WHERE `Short` = 99999999999999999999", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Long` = 4294967303", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Long` = 2147483647", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Long` = 2147483648", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Long` = -2147483648", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Long` = 12345678901", {}, false},
        {L"SELECT `" + std::wstring(5000, L'K') + L"` FROM `Sample`", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Name` = '" + std::wstring(100000, L'b') + L"'", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Text` = 'it''s'", {}, false},
        {L"SELECT `Key` FROM `Sample` WHERE `Text` = 'it's'", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Text` = 'it", {}, true},
        {L"SELECT `Key FROM `Sample`", {}, true},
        {L"SELECT aName`, `", {}, true},
        {L"SELECT `Key` FROM `Sample` WHERE `Short` = -", {}, true},
        {L"SELECT Name`Key` FROM `Sample`", {}, true},
        {L"SELECT`Key`FROM`Sample`WHERE`Name`='beta'", {}, true},
        {L"SELECT `Key` FROM `Sample`\r", {}, false},
        {L"SELECT `K\u00e9y` FROM `Sample`", {}, false},
    };
    for (const QueryCase& c : cases) {
        // Some queries run to 100000 characters, so the trace shows just the start.
        SCOPED_TRACE(msi_service::ToUtf8(c.query.substr(0, 200)));
        const std::vector<Parameter>* parameters = c.parameters ? &*c.parameters : nullptr;
        // Each case gets a fresh handle: a query that opened libmsi would otherwise leave the flag
        // set for the cases after it.
        Handle lazyHandle;
        auto lazy = OpenDatabase(lazyHandle, false);
        ASSERT_TRUE(lazy);
        const auto fromFile = Transcript(lazyHandle, c.query, parameters);
        // Read after the whole transcript, so opening, column info, execution and fetching all
        // count, not just the open.
        EXPECT_EQ(!lazy->LibmsiOpened(), c.libmsiShut);
        EXPECT_EQ(fromFile, Transcript(eager_, c.query, parameters));
    }
}

// One view executed again with other parameters, closed part-way and fetched after the close: every answer and
// row as libmsi gives them.
std::vector<std::string> ReexecuteTranscript(MSIHANDLE database)
{
    // The answers are recorded as plain numbers and compared between two handles, so the misuse
    // below needs no expected codes here.
    std::vector<std::string> out;
    Handle view;
    out.push_back(std::to_string(MsiDatabaseOpenViewW(database, L"SELECT `Key`, `Long` FROM `Sample` WHERE `Name` = ?", view.out())));
    Handle row;
    out.push_back("fetch before execute " + std::to_string(MsiViewFetch(view, row.out())));
    // "beta" matches k3 and k2, yet one row is fetched per round, so the view is executed again
    // while a row is still waiting. The later rounds have to start from the first row of the new
    // parameter.
    for (const wchar_t* name : {L"beta", L"alpha", L"beta"}) {
        Handle parameters(MakeRecord({Str(name)}));
        out.push_back("execute " + std::to_string(MsiViewExecute(view, parameters)));
        out.push_back(std::to_string(MsiViewFetch(view, row.out())) + " " + ShowRecord(row));
    }
    out.push_back("close " + std::to_string(MsiViewClose(view)));
    out.push_back("close again " + std::to_string(MsiViewClose(view)));
    out.push_back("fetch after close " + std::to_string(MsiViewFetch(view, row.out())));
    // The record's one field is unset, so Name is compared with null. The temporary handle lives
    // until the end of the statement, which covers the call.
    out.push_back("execute " + std::to_string(MsiViewExecute(view, Handle(MsiCreateRecord(1)))));
    // No more than one row of Sample has a null Name, so four fetches run past the end and also
    // record what repeated fetches after it answer.
    for (int i = 0; i < 4; ++i)
        out.push_back(std::to_string(MsiViewFetch(view, row.out())));
    return out;
}

TEST_F(StoredViewsTest, ViewsExecutedAgainAndClosedAnswerAsLibmsiViews)
{
    Handle lazyHandle;
    auto lazy = OpenDatabase(lazyHandle, false);
    ASSERT_TRUE(lazy);
    EXPECT_EQ(ReexecuteTranscript(lazyHandle), ReexecuteTranscript(eager_));
    EXPECT_FALSE(lazy->LibmsiOpened());
    // Pair and FeatureComponents have keys of two columns, Empty has no rows to go by, and _Tables
    // is a system table. The answers are compared first, then the key records.
    for (const wchar_t* table : {L"Sample", L"Pair", L"Empty", L"Property", L"File", L"FeatureComponents", L"_Tables"}) {
        SCOPED_TRACE(msi_service::ToUtf8(table));
        Handle lazyKeys, eagerKeys;
        ASSERT_EQ(MsiDatabaseGetPrimaryKeysW(lazyHandle, table, lazyKeys.out()), MsiDatabaseGetPrimaryKeysW(eager_, table, eagerKeys.out()));
        EXPECT_EQ(ShowRecord(lazyKeys), ShowRecord(eagerKeys));
    }
    // Asking for primary keys must leave libmsi shut as well.
    EXPECT_FALSE(lazy->LibmsiOpened());
}

// A view opened while the file still held the tables, executed after a change: libmsi answers, change included.
TEST_F(StoredViewsTest, AViewExecutedAfterAChangeSeesTheChange)
{
    // The query sorts by Short so that the new row has to be placed among the stored ones, not
    // merely added at the end.
    const wchar_t* const query = L"SELECT `Key`, `Short` FROM `Sample` ORDER BY `Short`";
    // Runs the same steps on either handle: execute, fetch one row, insert while the view is still
    // open, then execute that view again and read it to the end.
    auto run = [&](MSIHANDLE database) {
        std::vector<std::string> out;
        Handle view;
        out.push_back(std::to_string(MsiDatabaseOpenViewW(database, query, view.out())));
        Handle row;
        out.push_back(std::to_string(MsiViewExecute(view, 0)));
        out.push_back(std::to_string(MsiViewFetch(view, row.out())) + ShowRecord(row));
        // Key, Short and Long are the columns of Sample that forbid null, so the insert has to
        // name all three. The row is temporary and does not reach the file, so the run on the
        // other handle starts without it.
        out.push_back(std::to_string(msi_test::Run(
            database, L"INSERT INTO `Sample` (`Key`, `Short`, `Long`) VALUES ('new', -32000, 1) TEMPORARY")));
        out.push_back(std::to_string(MsiViewExecute(view, 0)));
        // The failing fetch is recorded too before the loop ends, so both handles have to stop at
        // the same point with the same answer.
        for (;;) {
            const UINT answer = MsiViewFetch(view, row.out());
            out.push_back(std::to_string(answer) + ShowRecord(row));
            if (answer != ERROR_SUCCESS)
                break;
        }
        return out;
    };
    Handle lazyHandle;
    auto lazy = OpenDatabase(lazyHandle, false);
    ASSERT_TRUE(lazy);
    const auto changed = run(lazyHandle);
    EXPECT_EQ(changed, run(eager_));
    // Equal transcripts alone would also pass if both missed the row. The leading 0 is the fetch's
    // success and the 2 is the field count. With -32000 the row sorts behind the two at -32767.
    EXPECT_NE(std::find(changed.begin(), changed.end(), "02:Tnew|I-32000|"), changed.end());
}

// Rows read and changed through a view the file answered: the keys it fetched find the row libmsi holds.
TEST_F(StoredViewsTest, RowsFetchedFromTheFileCanBeChangedThroughTheirView)
{
    // Each answer is recorded, not asserted, so the handles have to agree on what a read-only
    // database lets a view change, whichever way that goes.
    auto run = [&](MSIHANDLE database) {
        std::vector<std::string> out;
        Handle view, row;
        // Key k2 has the Text "same" before the change.
        out.push_back(std::to_string(MsiDatabaseOpenViewW(database, L"SELECT `Key`, `Text` FROM `Sample` WHERE `Key` = 'k2'", view.out())));
        out.push_back(std::to_string(MsiViewExecute(view, 0)));
        out.push_back(std::to_string(MsiViewFetch(view, row.out())));
        out.push_back(std::to_string(MsiRecordSetStringW(row, 2, L"changed")));
        out.push_back(std::to_string(MsiViewModify(view, MSIMODIFY_UPDATE, row)));
        // The refresh fills the record from the database again, so the text shown tells what was
        // really stored by the update.
        out.push_back(std::to_string(MsiViewModify(view, MSIMODIFY_REFRESH, row)) + ShowRecord(row));
        // Reads all rows through a new query, which would show a change that landed on a row other
        // than k2.
        for (const auto& line : msi_test::Rows(database, L"SELECT `Key`, `Text` FROM `Sample` ORDER BY `Key`"))
            out.push_back(msi_service::ToUtf8(line));
        return out;
    };
    Handle lazyHandle;
    ASSERT_TRUE(OpenDatabase(lazyHandle, false));
    EXPECT_EQ(run(lazyHandle), run(eager_));
}

} // namespace stored_views_test
