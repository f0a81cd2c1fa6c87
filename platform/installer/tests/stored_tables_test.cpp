// Whole tables read straight from the package file, and rows read in place, give the rows libmsi gives for the
// same SELECT, field by field; what the file reader leaves alone (texts beyond ASCII) and anything changed since
// the open come through libmsi.
#include "platform/installer/tests/msi_test_support.h"

#include "platform/installer/database_object.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/stored_rows.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using msi_test::Handle;
using msi_service::DatabaseObject;
using msi_service::RecordField;
namespace fs = std::filesystem;

// A field as text that tells its kind apart: N (null), I<value>, T<text>.
std::string Show(const RecordField& field)
{
    switch (field.kind) {
    case RecordField::Kind::Null: return "N";
    case RecordField::Kind::Integer: return "I" + std::to_string(field.integer);
    case RecordField::Kind::Text: return "T" + msi_service::ToUtf8(field.text);
    // Kinds other than the three above show no content, so two such fields compare equal whatever
    // they hold.
    default: return "S";
    }
}

using StoredRows = std::vector<std::string>;

// The returned callback keeps a reference to rows, which therefore has to outlive it. Each row
// becomes one string with a bar after every field, so a trailing null still shows: a text, a null
// and a 4 give "Tx|N|I4|".
std::function<void(std::vector<RecordField>&)> Collect(StoredRows& rows)
{
    return [&rows](std::vector<RecordField>& fields) {
        std::string line;
        // Index 0 is skipped because the fields of a record are numbered from 1.
        for (size_t i = 1; i < fields.size(); ++i)
            line += Show(fields[i]) + "|";
        rows.push_back(line);
    };
}

// The first column gets the SELECT keyword and later ones a comma: {"Name", "Data"} of Binary
// gives SELECT `Name`, `Data` FROM `Binary`. Names are pasted in unescaped, and at least one
// column is needed for a valid statement.
std::string Select(const std::vector<std::string>& columns, const std::string& table)
{
    std::string sql;
    for (const auto& column : columns)
        sql += (sql.empty() ? "SELECT `" : ", `") + column + "`";
    return sql + " FROM `" + table + "`";
}

// A wixl package whose Directory, Feature, Component, FeatureComponents and File tables are replaced with rows
// out of key order, nulls in nullable columns, negative and extreme integers; `extra` adds one Feature row.
fs::path BuildTablesPackage(const kovo_testing::ScratchFolder& folder, const std::string& extraFeature = {})
{
    const fs::path package = kovo_testing::BuildPackage(folder, "tables.msi");
    if (package.empty())
        return {};
    // Binary mode writes the CR LF pairs as they stand. The stream is a temporary, so the file is
    // flushed and closed by the end of the statement, before msibuild reads it.
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder.Path() / name, std::ios::binary) << text;
    };
    // An .idt file starts with three lines: column names, column types, then the table name with
    // its key columns. A lower-case type letter forbids null and an upper-case one allows it. Here
    // zeta comes before INSTALLDIR, so row order and key order differ.
    write("Directory.idt", "Directory\tDirectory_Parent\tDefaultDir\r\ns72\tS72\tl255\r\nDirectory\tDirectory\r\n"
                           "TARGETDIR\t\tSourceDir\r\nzeta\tTARGETDIR\tZETA~1|Zeta Folder\r\nINSTALLDIR\tTARGETDIR\tApp\r\n"
                           "alpha\tINSTALLDIR\t.:SRC\r\n");
    // Level and Attributes cover both ends of a two-byte integer, -32767 and 32767. An extra row
    // is appended as it is, so it has to bring all eight tab-separated fields and its own CR LF.
    write("Feature.idt", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
                         "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\n"
                         "Zed\t\tZed\t\t3\t-7\tzeta\t32767\r\nMain\t\tMain\t\t\t1\t\t0\r\nChild\tMain\tChild\t\t5\t32767\tINSTALLDIR\t-32767\r\n" +
                             extraFeature);
    // B has neither ComponentId nor KeyPath but does have a condition, while the other two rows
    // have it the other way round. Nulls thus fall in the middle and at the end of a row.
    write("Component.idt", "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\r\n"
                           "s72\tS38\ts72\ti2\tS255\tS72\r\nComponent\tComponent\r\n"
                           "F1\t{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A0100}\tINSTALLDIR\t0\t\tF1\r\n"
                           "B\t\tzeta\t4\tVersionNT >= 600 AND NOT Installed\t\r\nA\t{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A0102}\talpha\t-2\t\tfa\r\n");
    // The key spans both columns, which lets component A appear under Child as well as Main.
    write("FeatureComponents.idt", "Feature_\tComponent_\r\ns38\ts72\r\nFeatureComponents\tFeature_\tComponent_\r\n"
                                   "Zed\tB\r\nMain\tF1\r\nChild\tA\r\nMain\tA\r\n");
    // FileSize takes the four-byte extremes 2147483647 and -2147483647 as well as 0, which must
    // stay distinct from null. Attributes is null for fz and -1 for fn.
    write("File.idt", "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\r\n"
                      "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4\r\nFile\tFile\r\n"
                      "fz\tB\tZ.DAT|zed file.dat\t2147483647\t\t\t\t3\r\nF1\tF1\tone.txt\t4\t1.2.3.4\t1033\t512\t1\r\n"
                      "fa\tA\tA.DAT\t-2147483647\t\t\t16384\t2\r\nfn\tA\tN.DAT\t0\t\t\t-1\t4\r\n");
    int status = 0;
    kovo_testing::RunTool("cd " + kovo_testing::ShellQuote(folder.Path().string()) +
                              " && msibuild tables.msi -i Directory.idt -i Feature.idt -i Component.idt"
                              " -i FeatureComponents.idt -i File.idt 2>&1",
                          &status);
    EXPECT_EQ(status, 0);
    // An empty path tells the caller that the import failed; the tests stop on it before they open
    // anything.
    return status == 0 ? package : fs::path();
}

// One projection of one table; the columns are asked for in the order given here, which need not
// be the table's own.
struct TableCase {
    const char* table;
    std::vector<std::string> columns;
};

// Tests pick entries by position: 0 is Directory, 1 is Feature and 4 is the first File entry, so
// new entries belong at the end. The Feature entry leaves out Title, which lets it be read from
// the file even when a title goes beyond ASCII. The second File entry asks for columns out of
// table order.
const TableCase kSessionTables[] = {
    {"Directory", {"Directory", "Directory_Parent", "DefaultDir"}},
    {"Feature", {"Feature", "Feature_Parent", "Level", "Directory_", "Attributes"}},
    {"Component", {"Component", "ComponentId", "Directory_", "Attributes", "Condition", "KeyPath"}},
    {"FeatureComponents", {"Feature_", "Component_"}},
    {"File", {"File", "Component_", "FileName", "FileSize", "Attributes"}},
    {"File", {"Sequence", "Version", "File", "Language"}},
    {"Property", {"Property", "Value"}},
};

// Members are destroyed in reverse order, so db_ goes before the folder that holds its package.
class StoredTablesTest : public ::testing::Test {
protected:
    std::shared_ptr<DatabaseObject> Open(const fs::path& package)
    {
        // Only the file name is taken from package, so the package has to lie in folder_. A failed
        // open is recorded without stopping here; callers test the returned pointer.
        const std::wstring path = folder_.WindowsPath(package.filename().string());
        EXPECT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, db_.out()), static_cast<UINT>(ERROR_SUCCESS));
        return msi_service::LookupMsiHandleAs<DatabaseObject>(db_);
    }
    // Gives the reference answer by running the projection as SQL, with no parameters, through the
    // database object's EachRow.
    static StoredRows ThroughLibmsi(DatabaseObject& db, const TableCase& c)
    {
        StoredRows rows;
        EXPECT_EQ(db.EachRow(Select(c.columns, c.table), {}, {}, Collect(rows)), static_cast<UINT>(ERROR_SUCCESS));
        return rows;
    }
    // Asks the file reader directly, with no fallback. read becomes false when the database has no
    // stored tables or the reader declines, which keeps "declined" apart from "read, but no rows".
    static StoredRows FromFile(DatabaseObject& db, const TableCase& c, bool* read)
    {
        StoredRows rows;
        *read = db.storedTables && db.storedTables->EachRow(c.table, c.columns, Collect(rows));
        return rows;
    }
    kovo_testing::ScratchFolder folder_{"stored-tables"};
    Handle db_;
};

// The bytes this thread's read calls have brought in so far.
long long ThreadReadBytes()
{
    // Linux counts rchar for the calling thread at the read call, so bytes served from the page
    // cache count too. The result is -1 when the entry is not found.
    std::ifstream io("/proc/thread-self/io");
    // The file alternates names and numbers, and a name read this way keeps its colon.
    for (std::string name; io >> name;) {
        long long value = 0;
        io >> value;
        if (name == "rchar:")
            return value;
    }
    return -1;
}

// The rows come from what the check read when the package was opened: no table is read from the file again, read
// once, again straight after, or again after another table.
TEST_F(StoredTablesTest, ATableTheCheckReadIsNotReadAgain)
{
    const fs::path package = BuildTablesPackage(folder_);
    ASSERT_FALSE(package.empty());
    auto db = Open(package);
    ASSERT_TRUE(db && db->storedTables);
    const TableCase& file = kSessionTables[4];
    const TableCase& directory = kSessionTables[0];
    bool read = false;
    // File twice in a row, then Directory, then File again: this covers a repeated read and a
    // return after another table was asked for.
    const TableCase* const steps[] = {&file, &file, &directory, &file};
    // Reading the counters is itself a read: what it adds is taken out.
    const long long counted = ThreadReadBytes();
    // Two calls in a row differ by what one counter read costs; the same amount is subtracted from
    // each step below.
    const long long ownRead = ThreadReadBytes() - counted;
    for (const TableCase* step : steps) {
        SCOPED_TRACE(step->table);
        const long long before = ThreadReadBytes();
        const StoredRows rows = FromFile(*db, *step, &read);
        const long long readBytes = ThreadReadBytes() - before - ownRead;
        EXPECT_TRUE(read);
        EXPECT_EQ(readBytes, 0);
        // The libmsi answer is fetched only after the byte count has been taken, as its own reads
        // must not count towards the step.
        EXPECT_EQ(rows, ThroughLibmsi(*db, *step));
    }
}

// Compares three routes for each table: the file reader alone, SQL through libmsi, and
// EachTableRow, which callers use without knowing who answers.
TEST_F(StoredTablesTest, EveryTableTheSessionLoadsReadsAsLibmsiGivesIt)
{
    const fs::path package = BuildTablesPackage(folder_);
    ASSERT_FALSE(package.empty());
    auto db = Open(package);
    ASSERT_TRUE(db);
    for (const TableCase& c : kSessionTables) {
        SCOPED_TRACE(Select(c.columns, c.table));
        bool read = false;
        const StoredRows fromFile = FromFile(*db, c, &read);
        EXPECT_TRUE(read);
        const StoredRows expected = ThroughLibmsi(*db, c);
        // Without this check, two empty lists would pass as equal.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(fromFile, expected);
        StoredRows answered;
        EXPECT_EQ(db->EachTableRow(c.table, c.columns, Collect(answered)), static_cast<UINT>(ERROR_SUCCESS));
        EXPECT_EQ(answered, expected);
    }
    // The four rows are fz, F1, fa and fn. An unknown table counts as 0 rows.
    EXPECT_EQ(db->storedTables->RowCount("File"), 4u);
    EXPECT_EQ(db->storedTables->RowCount("NoSuchTable"), 0u);
}

TEST_F(StoredTablesTest, WhatTheFileReaderLeavesAloneComesThroughLibmsi)
{
    // A text beyond ASCII, an unknown column and an unknown table: the reader declines before any row.
    const fs::path package = BuildTablesPackage(folder_, "Extra\tMain\tB\xC3\xBC" "cher\t\t1\t1\tzeta\t0\r\n");
    ASSERT_FALSE(package.empty());
    auto db = Open(package);
    ASSERT_TRUE(db);
    const TableCase cases[] = {{"Feature", {"Feature", "Title"}}, {"Feature", {"Feature", "NoColumn"}},
                               {"NoTable", {"A"}}, {"Binary", {"Name", "Data"}}};
    for (const TableCase& c : cases) {
        SCOPED_TRACE(Select(c.columns, c.table));
        // Starts as true so that the check below proves FromFile cleared it.
        bool read = true;
        EXPECT_TRUE(FromFile(*db, c, &read).empty());
        EXPECT_FALSE(read);
    }
    StoredRows titles;
    ASSERT_EQ(db->EachTableRow("Feature", {"Feature", "Title"}, Collect(titles)), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(titles, ThroughLibmsi(*db, cases[0]));
    // The literal is split after \xBC because the c of "cher" is a hex digit and would be taken
    // into the escape.
    EXPECT_NE(std::find(titles.begin(), titles.end(), "TExtra|TB\xC3\xBC" "cher|"), titles.end());
    // Columns that are all ASCII in the same table still read from the file.
    bool read = false;
    // Zed, Main and Child plus the added Extra make 4.
    EXPECT_EQ(FromFile(*db, kSessionTables[1], &read).size(), 4u);
    EXPECT_TRUE(read);
    StoredRows none;
    EXPECT_NE(db->EachTableRow("NoTable", {"A"}, Collect(none)), static_cast<UINT>(ERROR_SUCCESS));
    // This column name carries its own backticks. Pasted into a SELECT it would read as two valid
    // columns, Feature and Title, so it has to be refused as a name.
    EXPECT_NE(db->EachTableRow("Feature", {"Feature`, `Title"}, Collect(none)), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_TRUE(none.empty());
}

TEST_F(StoredTablesTest, RowsChangedSinceTheOpenComeThroughLibmsi)
{
    const fs::path package = BuildTablesPackage(folder_);
    ASSERT_FALSE(package.empty());
    auto db = Open(package);
    ASSERT_TRUE(db);
    // A row a view adds by itself is a change.
    const TableCase& folders = kSessionTables[0];
    // Three fields, in the order of the view's three columns, since the insert matches them by
    // position.
    Handle view, record(MsiCreateRecord(3));
    ASSERT_EQ(MsiDatabaseOpenViewW(db_, L"SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`", view.out()),
              static_cast<UINT>(ERROR_SUCCESS));
    ASSERT_EQ(MsiViewExecute(view, 0), static_cast<UINT>(ERROR_SUCCESS));
    MsiRecordSetStringW(record, 1, L"extra");
    MsiRecordSetStringW(record, 2, L"TARGETDIR");
    MsiRecordSetStringW(record, 3, L"Extra");
    // A temporary row lives only in the open database, which is why a read-only handle can take
    // one.
    ASSERT_EQ(MsiViewModify(view, MSIMODIFY_INSERT_TEMPORARY, record), static_cast<UINT>(ERROR_SUCCESS));
    StoredRows withFolder;
    ASSERT_EQ(db->EachTableRow(folders.table, folders.columns, Collect(withFolder)), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_NE(std::find(withFolder.begin(), withFolder.end(), "Textra|TTARGETDIR|TExtra|"), withFolder.end());

    // So is a statement, on a database opened afresh.
    db = Open(package);
    ASSERT_TRUE(db);
    const TableCase& features = kSessionTables[1];
    StoredRows before;
    // The count is taken on the same handle before the insert, so the table has already been read
    // once when the change comes.
    ASSERT_EQ(db->EachTableRow(features.table, features.columns, Collect(before)), static_cast<UINT>(ERROR_SUCCESS));
    ASSERT_EQ(msi_test::Run(db_, L"INSERT INTO `Feature` (`Feature`, `Level`, `Attributes`) VALUES ('Temp', 4, 0) TEMPORARY"),
              static_cast<UINT>(ERROR_SUCCESS));
    StoredRows after;
    ASSERT_EQ(db->EachTableRow(features.table, features.columns, Collect(after)), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(after.size(), before.size() + 1);
    // The statement sets three columns. Feature_Parent and Directory_ stay null, which gives N in
    // the second and fourth place, next to level 4 and attributes 0.
    EXPECT_NE(std::find(after.begin(), after.end(), "TTemp|N|I4|N|I0|"), after.end());
    EXPECT_EQ(after, ThroughLibmsi(*db, features));

    // A session opened on the changed database costs the temporary rows too.
    Handle session;
    // MsiOpenPackage takes "#" and a decimal handle in place of a path, so the session works on
    // this very database, temporary row included.
    const std::wstring handle = L"#" + std::to_wstring(static_cast<MSIHANDLE>(db_));
    ASSERT_EQ(MsiOpenPackageW(handle.c_str(), session.out()), static_cast<UINT>(ERROR_SUCCESS));
    ASSERT_EQ(MsiDoActionW(session, L"CostInitialize"), static_cast<UINT>(ERROR_SUCCESS));
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    // The lookup can succeed only if costing loaded the Temp feature; the two states themselves
    // are not compared.
    EXPECT_EQ(MsiGetFeatureStateW(session, L"Temp", &installed, &action), static_cast<UINT>(ERROR_SUCCESS));
}

// Rows read in place, field by field and one past the last, against libmsi's own answer on a writable copy.
TEST_F(StoredTablesTest, RowsReadInPlaceAreTheRowsLibmsiGives)
{
    const fs::path package = BuildTablesPackage(folder_);
    ASSERT_FALSE(package.empty());
    // The reference runs on its own copy, opened for transactions. As checked further down, such a
    // handle is not read in place, so its rows do not come from the code under test.
    fs::copy_file(package, folder_.Path() / "writable.msi");
    Handle writable;
    ASSERT_EQ(MsiOpenDatabaseW(folder_.WindowsPath("writable.msi").c_str(), MSIDBOPEN_TRANSACT, writable.out()),
              static_cast<UINT>(ERROR_SUCCESS));
    auto libmsi = msi_service::LookupMsiHandleAs<DatabaseObject>(writable);
    auto db = Open(package);
    ASSERT_TRUE(db && libmsi);
    std::vector<std::string> queries;
    for (const TableCase& c : kSessionTables)
        queries.push_back(Select(c.columns, c.table));
    // Three rows pass the filter: F1 with 4, fa with -2147483647 and fn with 0. Sorted by Sequence
    // they come as 1, 2, 4, while fz is left out.
    queries.push_back("SELECT `File`, `FileSize`, `Version` FROM `File` WHERE `FileSize` < 5 ORDER BY `Sequence`");
    queries.push_back("SELECT * FROM `Feature` WHERE `Feature_Parent` IS NULL");
    // Builds the same line format as Collect, but from the row's accessors. The loop goes one
    // field past the last, which has to read as a null. For an integer, the text accessor has to
    // give the same number in decimal digits.
    const auto inPlace = [](StoredRows& rows) {
        return [&rows](const msi_service::StoredRow& row) {
            std::string line;
            for (size_t field = 1; field <= row.FieldCount() + 1; ++field) {
                RecordField value;
                value.kind = row.KindOf(field);
                row.TextInto(field, value.text);
                if (value.kind == RecordField::Kind::Integer) {
                    value.integer = row.IntegerOf(field);
                    EXPECT_EQ(value.text, std::to_wstring(value.integer));
                }
                line += Show(value) + "|";
            }
            rows.push_back(line);
        };
    };
    for (const std::string& sql : queries) {
        SCOPED_TRACE(sql);
        StoredRows expected;
        ASSERT_EQ(libmsi->EachRow(sql, {}, {}, Collect(expected)), static_cast<UINT>(ERROR_SUCCESS));
        EXPECT_FALSE(expected.empty());
        for (std::string& line : expected)
            line += "N|";  // past the last field
        StoredRows read;
        EXPECT_TRUE(msi_service::ReadStoredRows(db_, msi_service::FromUtf8(sql).c_str(), nullptr, inPlace(read)));
        EXPECT_EQ(read, expected);
    }
    // A parameter as a view's execute takes it.
    std::vector<RecordField> parameters{RecordField{}, RecordField::Str(L"A")};
    // Slot 0 of the parameter list is left blank, since parameters count from 1 like record
    // fields; "A" therefore fills the single question mark.
    const std::string byComponent = "SELECT `File`, `Sequence` FROM `File` WHERE `Component_` = ?";
    StoredRows byKey, expected;
    EXPECT_TRUE(msi_service::ReadStoredRows(db_, msi_service::FromUtf8(byComponent).c_str(), &parameters, inPlace(byKey)));
    ASSERT_EQ(libmsi->EachRow(byComponent, parameters, "s", Collect(expected)), static_cast<UINT>(ERROR_SUCCESS));
    // Component A owns fa and fn.
    ASSERT_EQ(expected.size(), 2u);
    for (std::string& line : expected)
        line += "N|";
    EXPECT_EQ(byKey, expected);

    // What only a view answers, and everything after a change, is left to the caller's view.
    StoredRows none;
    // An unknown table, a statement that is no SELECT and a join of two tables: in each case the
    // answer is false and the callback is not called, so the caller can start its own view without
    // rows already delivered.
    for (const wchar_t* sql : {L"SELECT `Title` FROM `NoSuchTable`", L"DELETE FROM `File`", L"SELECT `File` FROM `File`, `Component`"})
        EXPECT_FALSE(msi_service::ReadStoredRows(db_, sql, nullptr, inPlace(none))) << msi_service::ToUtf8(sql);
    EXPECT_FALSE(msi_service::ReadStoredRows(writable, L"SELECT `File` FROM `File`", nullptr, inPlace(none)));
    ASSERT_EQ(msi_test::Run(db_, L"INSERT INTO `Feature` (`Feature`, `Level`, `Attributes`) VALUES ('Temp', 4, 0) TEMPORARY"),
              static_cast<UINT>(ERROR_SUCCESS));
    // The same handle answered in place above; after the temporary insert it has to decline, or
    // the new row would be missing.
    EXPECT_FALSE(msi_service::ReadStoredRows(db_, L"SELECT `Feature` FROM `Feature`", nullptr, inPlace(none)));
    EXPECT_TRUE(none.empty());
}

} // namespace
