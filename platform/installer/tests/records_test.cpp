// Records built by the program: field kinds, the text buffer protocol, streams read in chunks; rows fetched from
// views, read back cell by cell.
#include "platform/installer/database_object.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/tests/msi_test_support.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Owns one record handle and closes it at the end of the scope, also when a failed ASSERT leaves
// the test early.
class Record {
public:
    explicit Record(UINT fields) : handle(MsiCreateRecord(fields)) {}
    ~Record() { MsiCloseHandle(handle); }
    MSIHANDLE handle;
};

TEST(RecordFields, NullIntegerAndTextAnswers)
{
    Record r(3);
    ASSERT_NE(r.handle, 0u);
    EXPECT_EQ(MsiRecordGetFieldCount(r.handle), 3u);
    // Fields of a new record start as null, and a null field read as an integer gives
    // MSI_NULL_INTEGER.
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 1));
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 1), MSI_NULL_INTEGER);

    EXPECT_EQ(MsiRecordSetInteger(r.handle, 1, -42), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 2, L"17"), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 3, L"seventeen"), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 1), -42);
    // Text made of digits converts to a number on reading. Other text, like a null field, gives
    // MSI_NULL_INTEGER.
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 2), 17);
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 3), MSI_NULL_INTEGER);
    // The size depends on the kind of field: the bytes of an int, but the characters of a text, 9
    // for "seventeen".
    EXPECT_EQ(MsiRecordDataSize(r.handle, 1), sizeof(int));
    EXPECT_EQ(MsiRecordDataSize(r.handle, 3), 9u);

    wchar_t text[16];
    // On the way in the length is the room in characters with the terminator; on the way out it is
    // the text without it, 3 for "-42".
    DWORD length = 16;
    EXPECT_EQ(MsiRecordGetStringW(r.handle, 1, text, &length), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"-42");
    EXPECT_EQ(length, 3u);

    // An empty text is stored as null, as the installer does.
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 3, L""), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 3));
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 2, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 2));

    // Field 1 still holds -42 at this point, while 2 and 3 are null already, so only field 1 can
    // show that clearing works.
    EXPECT_EQ(MsiRecordClearData(r.handle), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 1));
}

TEST(RecordFields, OutOfRangeFieldsAndBadHandles)
{
    Record r(1);
    // Setters report a field beyond the count as an error, while the getters below answer as they
    // would for a null field.
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 2, L"x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiRecordSetInteger(r.handle, 2, 1), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 9));
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 9), MSI_NULL_INTEGER);

    // A raw handle instead of a Record, because the test closes it by hand and goes on using the
    // stale number.
    MSIHANDLE closed = MsiCreateRecord(1);
    EXPECT_EQ(MsiCloseHandle(closed), ERROR_SUCCESS);
    EXPECT_EQ(MsiCloseHandle(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiRecordSetInteger(closed, 1, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiRecordGetFieldCount(closed), static_cast<UINT>(-1));
    DWORD length = 0;
    EXPECT_EQ(MsiRecordGetStringW(closed, 1, nullptr, &length), ERROR_INVALID_HANDLE);
}

// The two-call protocol: a probe of size 0, a buffer too small, and the exact size.
TEST(RecordFields, TextBufferGrowth)
{
    // firstSize is the room announced to the call, counted in characters with the terminator.
    struct Case {
        std::wstring value;
        DWORD firstSize;
        UINT firstAnswer;
        std::wstring firstText;  // what the too-small buffer holds
    };
    // For "abcdef", 4 leaves room for three characters, 6 is one short because of the terminator,
    // and 7 is the exact fit. Even the empty text needs one element, so size 0 gets
    // ERROR_MORE_DATA.
    const Case cases[] = {
        {L"", 0, ERROR_MORE_DATA, L""},
        {L"", 1, ERROR_SUCCESS, L""},
        {L"abcdef", 0, ERROR_MORE_DATA, L""},
        {L"abcdef", 4, ERROR_MORE_DATA, L"abc"},
        {L"abcdef", 6, ERROR_MORE_DATA, L"abcde"},
        {L"abcdef", 7, ERROR_SUCCESS, L"abcdef"},
        {std::wstring(300, L'\x00E9'), 256, ERROR_MORE_DATA, std::wstring(255, L'\x00E9')},
    };
    for (const auto& c : cases) {
        Record r(1);
        MsiRecordSetStringW(r.handle, 1, c.value.c_str());
        // The extra element gives a size-0 call a real, non-null buffer, and its '#' shows whether
        // anything was written there.
        std::vector<wchar_t> buffer(c.firstSize + 1, L'#');
        DWORD length = c.firstSize;
        EXPECT_EQ(MsiRecordGetStringW(r.handle, 1, buffer.data(), &length), c.firstAnswer);
        EXPECT_EQ(length, c.value.size()) << "needed length, terminator not counted";
        if (c.firstSize > 0)
            EXPECT_EQ(std::wstring(buffer.data()), c.firstText);
        else
            EXPECT_EQ(buffer[0], L'#') << "a size-0 buffer is not written";

        // The second call uses the length learned from the first plus one for the terminator, for
        // example 301 for the 300-character text.
        length = static_cast<DWORD>(c.value.size() + 1);
        buffer.assign(length, L'#');
        EXPECT_EQ(MsiRecordGetStringW(r.handle, 1, buffer.data(), &length), ERROR_SUCCESS);
        EXPECT_EQ(std::wstring(buffer.data()), c.value);
        EXPECT_EQ(length, c.value.size());
    }
}

TEST(RecordStreams, ReadInChunksFromAFile)
{
    kovo_testing::ScratchFolder folder("records");
    std::string bytes;
    // The cast keeps the low eight bits, so i = 37 gives 259 and is stored as 3. The data
    // therefore holds zero and high bytes, which a read that stopped at a terminator would lose.
    for (int i = 0; i < 2500; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    folder.Write("blob.bin", bytes);
    folder.Write("empty.bin", "");

    Record r(2);
    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 1, folder.WindowsPath("blob.bin").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordDataSize(r.handle, 1), 2500u);
    DWORD available = 0;
    // With a null buffer the call tells how many bytes remain and does not move the position: the
    // loop below still starts at the first byte.
    EXPECT_EQ(MsiRecordReadStream(r.handle, 1, nullptr, &available), ERROR_SUCCESS);
    EXPECT_EQ(available, 2500u);

    std::string read;
    char chunk[1024];
    // The count goes in as the room and comes out as the bytes read. The 2500 bytes arrive as
    // 1024, 1024 and 452, and the short chunk ends the loop. A stream that was an exact multiple
    // would end with a read of 0 bytes.
    for (;;) {
        DWORD n = sizeof chunk;
        ASSERT_EQ(MsiRecordReadStream(r.handle, 1, chunk, &n), ERROR_SUCCESS);
        read.append(chunk, n);
        if (n < sizeof chunk)
            break;
    }
    EXPECT_EQ(read, bytes);

    // A null path rewinds the stream.
    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 1, nullptr), ERROR_SUCCESS);
    DWORD n = 3;
    EXPECT_EQ(MsiRecordReadStream(r.handle, 1, chunk, &n), ERROR_SUCCESS);
    EXPECT_EQ(std::string(chunk, n), bytes.substr(0, 3));

    // An empty file is a valid stream: reading it succeeds with 0 bytes.
    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 2, folder.WindowsPath("empty.bin").c_str()), ERROR_SUCCESS);
    n = sizeof chunk;
    EXPECT_EQ(MsiRecordReadStream(r.handle, 2, chunk, &n), ERROR_SUCCESS);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 2, folder.WindowsPath("missing.bin").c_str()), ERROR_BAD_PATHNAME);
    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 2, folder.WindowsPath("").c_str()), ERROR_BAD_PATHNAME) << "a folder is no stream";
    // Setting a text replaces the stream in the field, and a text field cannot be read as a
    // stream.
    MsiRecordSetStringW(r.handle, 2, L"text");
    n = sizeof chunk;
    EXPECT_EQ(MsiRecordReadStream(r.handle, 2, chunk, &n), ERROR_INVALID_DATATYPE);
}

} // namespace

// Rows read back through the record getters, cell by cell: texts beyond ASCII (two-, three- and four-byte UTF-8),
// long and one-letter texts, nulls, integers at their extremes and streams, from a database open for changes and
// from a read-only one, whose plain tables are read from the file. Rows are closed one by one, so each fills the
// storage of the one before; every getter must still answer for its own row only.
namespace record_cells_test {

using msi_test::FieldText;
using msi_test::Handle;
namespace fs = std::filesystem;

// The expected content of one field. Only the member that belongs to kind counts; the others keep
// their empty values.
struct Cell {
    enum class Kind { Null, Integer, Text, Stream } kind;
    int integer = 0;
    std::wstring text;
    std::string bytes;
};
Cell Null() { return {Cell::Kind::Null, 0, {}, {}}; }
Cell Int(int value) { return {Cell::Kind::Integer, value, {}, {}}; }
Cell Str(std::wstring text) { return {Cell::Kind::Text, 0, std::move(text), {}}; }
// Takes a std::string rather than a char pointer, so that zero bytes inside the data survive.
Cell Bytes(std::string bytes) { return {Cell::Kind::Stream, 0, {}, std::move(bytes)}; }

using Row = std::vector<Cell>;

// Has to stay above kMixedRows, which copies it: objects at namespace scope in one file are
// initialized in the order they are written.
const std::wstring kLong(300, L'q');

// Key, text, short, long; the plain table is the same without the non-ASCII rows.
const std::vector<Row> kMixedRows = {
    {Str(L"a"), Str(L"plain"), Int(1), Int(100000)},
    {Str(L"b"), Str(L"\u00fcber \u2013 \u20ac"), Int(-32767), Int(2147483647)},
    {Str(L"c"), Str(L"smile \U0001F600 end"), Int(32767), Int(-2147483647)},
    {Str(L"d"), Null(), Null(), Null()},
    {Str(L"e"), Str(kLong), Int(0), Int(-1)},
    {Str(L"f"), Str(L"x"), Int(-1), Int(0)},
};

// What one getter after another answers for a field, in a form that tells kinds apart.
std::wstring Answers(MSIHANDLE row, UINT field)
{
    // Int(1) gives "set int 1 size 4 text [1] stream 1804/0", so one comparison covers all five
    // getters. The stream is only asked for its size with a null buffer, which leaves it unread
    // for StreamOf.
    std::wstring line = MsiRecordIsNull(row, field) ? L"null" : L"set";
    line += L" int " + std::to_wstring(MsiRecordGetInteger(row, field));
    line += L" size " + std::to_wstring(MsiRecordDataSize(row, field));
    line += L" text [" + FieldText(row, field) + L"]";
    DWORD length = 0;
    const UINT answer = MsiRecordReadStream(row, field, nullptr, &length);
    line += L" stream " + std::to_wstring(answer) + L"/" + std::to_wstring(length);
    return line;
}

// Builds the line that Answers should give for the cell, so the wording and order of the two must
// change together. 1804 is ERROR_INVALID_DATATYPE, the answer to reading a number or text as a
// stream, or a stream as text. A null field gives an empty stream without an error.
std::wstring Expected(const Cell& cell)
{
    switch (cell.kind) {
    case Cell::Kind::Null: return L"null int " + std::to_wstring(MSI_NULL_INTEGER) + L" size 0 text [] stream 0/0";
    case Cell::Kind::Integer:
        return L"set int " + std::to_wstring(cell.integer) + L" size 4 text [" + std::to_wstring(cell.integer) +
               L"] stream 1804/0";
    case Cell::Kind::Text:
        // The size counts wchar_t elements and not the bytes stored in the file: the text of row b
        // has 8 characters but takes 13 bytes in UTF-8.
        return L"set int " + std::to_wstring(MSI_NULL_INTEGER) + L" size " + std::to_wstring(cell.text.size()) +
               L" text [" + cell.text + L"] stream 1804/0";
    default:
        return L"set int " + std::to_wstring(MSI_NULL_INTEGER) + L" size " + std::to_wstring(cell.bytes.size()) +
               L" text [<error 1804>] stream 0/" + std::to_wstring(cell.bytes.size());
    }
}

// Reads on from the current position until a read gives no bytes. The chunk is smaller than the
// shortest blob, so its 8 bytes come as 7 and 1. An error also ends the loop, and the shortened
// result then fails the comparison in the caller.
std::string StreamOf(MSIHANDLE row, UINT field)
{
    std::string bytes;
    char chunk[7];
    for (;;) {
        DWORD length = sizeof chunk;
        if (MsiRecordReadStream(row, field, chunk, &length) != ERROR_SUCCESS || length == 0)
            return bytes;
        bytes.append(chunk, length);
    }
}

// Every row of `query`, closed one after another, checked against `rows` field by field.
void ExpectRows(MSIHANDLE database, const wchar_t* query, const std::vector<Row>& rows, const char* where)
{
    // The trace names the way the database was opened in each failure below. A failed ASSERT
    // leaves only this helper, so the calling test goes on with its next query.
    SCOPED_TRACE(where);
    Handle view;
    ASSERT_EQ(MsiDatabaseOpenViewW(database, query, view.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    for (size_t r = 0; r < rows.size(); ++r) {
        // Declared inside the loop so that the row is closed before the next one is fetched.
        Handle row;
        ASSERT_EQ(MsiViewFetch(view, row.out()), ERROR_SUCCESS) << "row " << r;
        ASSERT_EQ(MsiRecordGetFieldCount(row), rows[r].size());
        for (UINT f = 1; f <= rows[r].size(); ++f) {
            // Record fields count from 1, the cells of a row from 0.
            const Cell& cell = rows[r][f - 1];
            EXPECT_EQ(Answers(row, f), Expected(cell)) << "row " << r << " field " << f;
            // Answers compares only the size of a stream, so its bytes are checked here.
            if (cell.kind == Cell::Kind::Stream) {
                EXPECT_EQ(StreamOf(row, f), cell.bytes) << "row " << r << " field " << f;
            }
        }
        // One field past the end, for example field 5 of a four-column row, looks like null to
        // every getter except the stream read, which gives 87, ERROR_INVALID_PARAMETER.
        EXPECT_EQ(Answers(row, static_cast<UINT>(rows[r].size() + 1)),
                  L"null int " + std::to_wstring(MSI_NULL_INTEGER) + L" size 0 text [] stream 87/0")
            << "beyond the last field";
    }
    // Missing rows fail in the loop above; this last fetch catches a query that returns too many.
    Handle end;
    EXPECT_EQ(MsiViewFetch(view, end.out()), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
}

// SetUp fills and commits a package with the tables Mixed, Plain and Blobs; the test then opens
// that file again in both modes and compares it with the row lists.
class RecordCellsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path package = kovo_testing::BuildPackage(folder_, "cells.msi");
        ASSERT_FALSE(package.empty());
        // The length 8 is given because the literal contains a zero byte and would otherwise end
        // after "one". The temporary stream closes at the end of the statement, so the file is
        // complete before it is used.
        std::ofstream(folder_.Path() / "one.bin", std::ios::binary) << std::string("one\0two\xff", 8);
        std::ofstream(folder_.Path() / "long.bin", std::ios::binary) << std::string(5000, '\x7f');
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(Path().c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        // A pool in UTF-8 stores characters beyond the basic plane.
        std::ofstream(folder_.Path() / "cp.idt", std::ios::binary) << "\r\n\r\n65001\t_ForceCodepage\r\n";
        // Imported before any row is inserted, so that the texts beyond ASCII can be stored. The
        // folder and the file name are separate arguments, and the empty name stands for the
        // scratch folder itself.
        ASSERT_EQ(MsiDatabaseImportW(db, folder_.WindowsPath("").c_str(), L"cp.idt"), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Mixed` (`K` CHAR(8) NOT NULL, `T` CHAR(0), `S` SHORT, `L` LONG "
                                    L"PRIMARY KEY `K`)"),
                  ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Plain` (`K` CHAR(8) NOT NULL, `T` CHAR(0), `S` SHORT, `L` LONG "
                                    L"PRIMARY KEY `K`)"),
                  ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Blobs` (`K` CHAR(8) NOT NULL, `B` OBJECT PRIMARY KEY `K`)"),
                  ERROR_SUCCESS);
        for (const Row& row : kMixedRows) {
            Handle values(MsiCreateRecord(4));
            // Null cells need no call, because the fields of a new record are null already.
            for (UINT f = 1; f <= 4; ++f) {
                const Cell& cell = row[f - 1];
                if (cell.kind == Cell::Kind::Text)
                    MsiRecordSetStringW(values, f, cell.text.c_str());
                else if (cell.kind == Cell::Kind::Integer)
                    MsiRecordSetInteger(values, f, cell.integer);
            }
            const wchar_t* insert = L"INSERT INTO `Mixed` (`K`, `T`, `S`, `L`) VALUES (?, ?, ?, ?)";
            ASSERT_EQ(msi_test::Run(db, insert, values), ERROR_SUCCESS) << "row " << row[0].text;
            // Rows b and c hold characters beyond ASCII and go into Mixed only, so Plain receives
            // a, d, e and f. The same record serves both inserts.
            if (PlainRow(row)) {
                const wchar_t* plain = L"INSERT INTO `Plain` (`K`, `T`, `S`, `L`) VALUES (?, ?, ?, ?)";
                ASSERT_EQ(msi_test::Run(db, plain, values), ERROR_SUCCESS);
            }
        }
        // The empty file name for key b leaves field 2 unset, which stores a null instead of a
        // stream.
        for (const auto& [key, file] : {std::pair{L"a", "one.bin"}, std::pair{L"b", ""}, std::pair{L"c", "long.bin"}}) {
            Handle values(MsiCreateRecord(2));
            MsiRecordSetStringW(values, 1, key);
            if (*file) {
                ASSERT_EQ(MsiRecordSetStreamW(values, 2, folder_.WindowsPath(file).c_str()), ERROR_SUCCESS);
            }
            ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Blobs` (`K`, `B`) VALUES (?, ?)", values), ERROR_SUCCESS);
        }
        // The test opens the file anew, so the rows must be committed before this handle goes
        // away.
        ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    }

    // Integer and null cells have an empty text and so pass; one character from 0x80 up rules out
    // the whole row.
    static bool PlainRow(const Row& row)
    {
        for (const Cell& cell : row)
            for (wchar_t c : cell.text)
                if (c >= 0x80)
                    return false;
        return true;
    }

    // Uses the same test as SetUp does when filling Plain, so the expected rows follow the
    // inserted ones when kMixedRows changes.
    std::vector<Row> PlainRows() const
    {
        std::vector<Row> rows;
        for (const Row& row : kMixedRows)
            if (PlainRow(row))
                rows.push_back(row);
        return rows;
    }

    std::wstring Path() const { return folder_.WindowsPath("cells.msi"); }

    kovo_testing::ScratchFolder folder_{"record-cells"};
};

// Repeats by hand what SetUp puts into Blobs, so both must change together.
const std::vector<Row> kBlobRows = {
    {Str(L"a"), Bytes(std::string("one\0two\xff", 8))},
    {Str(L"b"), Null()},
    {Str(L"c"), Bytes(std::string(5000, '\x7f'))},
};

TEST_F(RecordCellsTest, EveryGetterAnswersForItsOwnRowAndField)
{
    for (const bool readOnly : {true, false}) {
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(Path().c_str(), readOnly ? MSIDBOPEN_READONLY : MSIDBOPEN_TRANSACT, db.out()),
                  ERROR_SUCCESS);
        const char* where = readOnly ? "read-only" : "open for changes";
        ExpectRows(db, L"SELECT `K`, `T`, `S`, `L` FROM `Plain` ORDER BY `K`", PlainRows(), where);
        if (readOnly) {
            // Checked right after the Plain query and before the other tables are read, so the
            // answer speaks for that query alone.
            auto opened = msi_service::LookupMsiHandleAs<msi_service::DatabaseObject>(db);
            ASSERT_TRUE(opened);
            EXPECT_FALSE(opened->LibmsiOpened()) << "the plain table was not read from the file";
        }
        ExpectRows(db, L"SELECT `K`, `T`, `S`, `L` FROM `Mixed` ORDER BY `K`", kMixedRows, where);
        ExpectRows(db, L"SELECT `K`, `B` FROM `Blobs` ORDER BY `K`", kBlobRows, where);
        // Fewer columns than the table, in another order: fields hold the picked columns only.
        std::vector<Row> picked;
        for (const Row& row : PlainRows())
            picked.push_back({row[3], row[0]});
        // Row a, for example, is expected as 100000 and then "a". A getter that used the table's
        // column positions instead of the query's would fail here.
        ExpectRows(db, L"SELECT `L`, `K` FROM `Plain` ORDER BY `K`", picked, where);
    }
}

} // namespace record_cells_test
