// Records and views on real packages: fetching to the end, integer and text fields with the growing
// buffer, tolerated row changes, streams saved to files, and the descriptions that logs show.
#include "msi/MsiDatabaseRows.h"
#include "msi/MsiInstallerError.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/host_path.h"
#include "wrapper_fixture.h"

#include "msi/WindowsError.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <fstream>

using wrapper_test::PackageTest;
using wrapper_test::Rows;
using wrapper_test::Text;

namespace {

// Runs the record, view and database wrappers and the bulk row reader against a built package.
// Reading through a view and its records serves as the reference: the bulk reader's texts,
// integers and in-place comparisons must agree with it row by row, on read-only packages and on
// writable copies. Tests that change data work on a copy, so the built package stays as it was.
// Refusals are checked by exception type and usually by code, and the stream tests also check that
// no output file remains. Saved files are read back in binary mode through the host path, so their
// bytes are compared without newline conversion.
std::string HostFile(const std::wstring& windowsPath)
{
    std::ifstream in(win32::ToHostPath(windowsPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordsViews : public PackageTest {
protected:
    // The properties are added before the base SetUp runs, because that is where the package is
    // made from the spec; later additions would not reach it.
    void SetUp() override
    {
        // 703 characters with a distinct ending, so a value cut off at some buffer size cannot
        // pass for the whole.
        spec.properties["LONGVALUE"] = std::string(700, 'x') + "end";
        spec.properties["NUMBER"] = "12";
        // UTF-8 bytes. The literal is split before the "e" because a \x escape takes in every hex
        // digit that follows and would otherwise read \x9fe.
        spec.properties["WIDE"] = "Gr\xc3\xbc\xc3\x9f" "e";
        PackageTest::SetUp();
    }
};

TEST_F(RecordsViews, FetchEndsWithAnEmptyPointerAndRowsOutliveTheirView)
{
    // Declared outside the block so that it outlives the database and view pointers inside.
    MsiSmartPtr<MsiRecord> last;
    {
        MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(packagePath.c_str());
        MsiSmartPtr<MsiView> view = database->OpenView(L"SELECT `Property`, `Value` FROM `Property` WHERE `Property` = '%s'", L"BETA");
        // OpenView only prepares the query with its argument filled in; rows can be fetched only
        // after Execute.
        view->Execute();
        last = view->Fetch();
        ASSERT_TRUE(last.IsValid());
        // The query matches one row, so this fetch reaches the end. The end is an empty pointer
        // and not an exception, and asking again gives the same answer.
        EXPECT_FALSE(view->Fetch().IsValid());
        EXPECT_FALSE(view->Fetch().IsValid());
        // Converting to the other smart pointer type must keep an empty pointer empty.
        SmartPtr<MsiRecord> none = view->Fetch();
        EXPECT_FALSE(none.IsValid());
    }
    // The row holds its view and database: both are still open.
    EXPECT_EQ(Text(last->GetString(2)), L"two");
    EXPECT_EQ(last->GetKind(), MsiRecord::kViewRow);
}

TEST_F(RecordsViews, TextsGrowPastTheFirstBufferAndEmptyFieldsReadEmpty)
{
    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(packagePath.c_str());
    EXPECT_EQ(Text(database->GetPropertyString(L"LONGVALUE")), std::wstring(700, L'x') + L"end");

    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(3);
    // Field 1 is set to null and field 2 is never set; both have to read as empty text.
    record->SetString(1, nullptr);
    // Starts with other content, so a read that left the buffer untouched for an empty field would
    // show "old".
    PylonString<wchar_t*> out(L"old");
    EXPECT_EQ(Text(record->GetString(out, 1)), L"");
    EXPECT_EQ(Text(record->GetString(out, 2)), L"");
    // The buffer has just held an empty text and must now grow to 5000 characters. As they are not
    // ASCII, a mix-up of bytes and characters would show as well.
    const std::wstring big(5000, L'\x4e2d');
    record->SetString(3, big.c_str());
    EXPECT_EQ(Text(record->GetString(out, 3)), big);
}

TEST_F(RecordsViews, IntegersNullAndDefaults)
{
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(2);
    record->SetInteger(1, -17);
    EXPECT_EQ(record->GetInteger(1), -17);
    // A null field can be read in three ways: the raw read returns the marker MSI_NULL_INTEGER,
    // GetIntegerOr returns the caller's fallback, and GetInteger throws.
    EXPECT_EQ(record->GetRawInteger(2), MSI_NULL_INTEGER);
    EXPECT_EQ(record->GetIntegerOr(2, 99), 99);
    EXPECT_EQ(record->GetIntegerOr(1, 99), -17);
    try {
        record->GetInteger(2);
        FAIL() << "null read as a number";
    } catch (const MsiInstallerError& error) {
        EXPECT_EQ(error.GetCode(), 87);
    }
    EXPECT_EQ(record->GetFieldCount(), 2u);
}

TEST_F(RecordsViews, WholeReadsMatchTheRecordsRowForRow)
{
    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(packagePath.c_str());
    const wchar_t* query = L"SELECT `Property`, `Value` FROM `Property`";
    std::vector<std::wstring> read;
    int numbers = 0;
    // The callback runs once per row, and what it needs later is copied into strings that outlive
    // the row.
    MsiReadRows(*database, query, [&](MsiRowReader& row) {
        std::wstring line = row.Text(1);
        const std::wstring value = row.Text(2);
        line += L"\t" + value;
        read.push_back(line);
        // A whole decimal number reads as that integer, any other text as the fallback.
        const bool digits = !value.empty() && value.find_first_not_of(L"0123456789") == std::wstring::npos;
        // "12" must give 12, while "one" and an empty value give -1. The emptiness test in the
        // condition is needed because find_first_not_of also reports npos for an empty text, on
        // which std::stoi would throw.
        EXPECT_EQ(row.IntegerOr(2, -1), digits ? std::stoi(value) : -1) << line;
        numbers += digits;
    });
    // The long value passes the first buffer; the same rows in the same order as through records.
    EXPECT_EQ(read, Rows(database, query));
    EXPECT_NE(std::find(read.begin(), read.end(), L"LONGVALUE\t" + std::wstring(700, L'x') + L"end"), read.end());
    // Without at least one numeric value the integer check above would only ever have tested the
    // fallback.
    EXPECT_GT(numbers, 0);

    int code = 0;
    try {
        // The exception starts inside the callback and has to pass through MsiReadRows to the
        // caller.
        MsiReadRows(*database, L"SELECT `Value` FROM `Property` WHERE `Property`='BETA'",
                    [](MsiRowReader& row) { row.Integer(1); });
    } catch (const MsiInstallerError& error) {
        code = error.GetCode();
    }
    EXPECT_EQ(code, 87) << "a text read as a number";
    // Cleared so that the code from the previous query cannot pass for this one's.
    code = 0;
    try {
        MsiReadRows(*database, L"SELECT `Value` FROM `NoSuchTable`", [](MsiRowReader&) {});
    } catch (const MsiInstallerError& error) {
        code = error.GetCode();
    }
    EXPECT_EQ(code, ERROR_BAD_QUERY_SYNTAX);
}

// Every field of every row as a whole read gives it: the text, what TextInto gives, and the integer (or a mark
// for none), tab-joined.
std::vector<std::wstring> WholeReadFields(MsiDatabase& database, const wchar_t* query, UINT fields)
{
    std::vector<std::wstring> read;
    // One string serves all fields and rows, so TextInto has to replace the old content; appending
    // would show up in the comparison.
    std::wstring into;
    MsiReadRows(database, query, [&](MsiRowReader& row) {
        std::wstring line;
        for (UINT field = 1; field <= fields; ++field) {
            row.TextInto(field, into);
            // With MSI_NULL_INTEGER as the fallback, a null field and a text that is no number
            // both end up as "-". The value "12" gives "12|12|12" and "WIDE" gives "WIDE|WIDE|-".
            const int number = row.IntegerOr(field, MSI_NULL_INTEGER);
            line += row.Text(field) + L"|" + into + L"|" + (number == MSI_NULL_INTEGER ? L"-" : std::to_wstring(number)) + L"\t";
        }
        read.push_back(line);
    });
    return read;
}

// The same through a view and a record per row.
std::vector<std::wstring> RecordFields(const MsiSmartPtr<MsiDatabase>& database, const wchar_t* query, UINT fields)
{
    std::vector<std::wstring> read;
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(query);
    // The loop ends when Fetch returns the empty pointer that marks the end of the rows.
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        std::wstring line;
        for (UINT field = 1; field <= fields; ++field) {
            const std::wstring text = row->GetString(field).GetString();
            const int number = row->GetRawInteger(field);
            // The text is written twice to match the line built by the whole read, where the
            // second copy comes from TextInto.
            line += text + L"|" + text + L"|" + (number == MSI_NULL_INTEGER ? L"-" : std::to_wstring(number)) + L"\t";
        }
        read.push_back(line);
    }
    return read;
}

// A query and one past its columns.
struct QueryCase {
    const wchar_t* query;
    UINT fields;
};

// A read-only package's tables come in bulk, a writable or changed database's through views: both give what the
// records give, field by field, past the last field, for null, integer, non-ASCII and number texts.
TEST_F(RecordsViews, WholeReadsOfEveryKindOfDatabaseMatchTheRecords)
{
    // Beyond plain selects, these cover a filter on an integer column, sorting, and columns in
    // another order than the table's. The last one finds NUMBER, and in the changed database the
    // added row too.
    const QueryCase cases[] = {
        {L"SELECT * FROM `File`", 9},
        {L"SELECT `Feature`, `Feature_Parent`, `Title`, `Description`, `Display`, `Level`, `Directory_`, `Attributes` FROM `Feature`", 9},
        {L"SELECT `Component`, `Attributes`, `Condition`, `KeyPath` FROM `Component` WHERE `Attributes` >= 0", 5},
        {L"SELECT `Property`, `Value` FROM `Property` WHERE `Property` <> 'ALPHA' ORDER BY `Value`", 3},
        {L"SELECT `Value`, `Property` FROM `Property` WHERE `Value` = '12'", 3},
    };
    MsiSmartPtr<MsiDatabase> readOnly = MsiDatabase::Open(packagePath.c_str());
    MsiSmartPtr<MsiDatabase> writable = OpenCopy("writable.msi");
    MsiSmartPtr<MsiDatabase> changed = OpenCopy("changed.msi");
    // The insert is not committed, so this database differs from its file on disk, a third state
    // beside read-only and merely writable.
    changed->ExecuteQuery(L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('ADDED', '12')");
    // The explicit std::pair in the first element fixes the type of the list; the braced elements
    // after it convert to that type.
    for (const auto& [label, database] : {std::pair{"read-only", readOnly}, {"writable", writable}, {"changed", changed}}) {
        for (const QueryCase& c : cases) {
            const std::vector<std::wstring> records = RecordFields(database, c.query, c.fields);
            // Two empty results would compare equal, so the reference must have rows for the next
            // check to mean anything.
            EXPECT_FALSE(records.empty()) << label << ": " << testing::PrintToString(std::wstring(c.query));
            EXPECT_EQ(WholeReadFields(*database, c.query, c.fields), records)
                << label << ": " << testing::PrintToString(std::wstring(c.query));
        }
    }
    // The wide and number-like values are there to be compared.
    const std::vector<std::wstring> properties = RecordFields(readOnly, L"SELECT `Property`, `Value` FROM `Property`", 2);
    EXPECT_NE(std::find(properties.begin(), properties.end(), L"WIDE|WIDE|-\tGr\u00fc\u00dfe|Gr\u00fc\u00dfe|-\t"), properties.end());
    EXPECT_NE(std::find(properties.begin(), properties.end(), L"NUMBER|NUMBER|-\t12|12|12\t"), properties.end());
}

// A field compared with a text in place says what comparing the record's text says: the record's own text, and
// near misses (one character more, one fewer, the last one changed, another case, empty), for null, integer,
// non-ASCII and number fields, past the last field, on every kind of database.
TEST_F(RecordsViews, TextComparedInPlaceAgreesWithTheRecordsText)
{
    const QueryCase cases[] = {
        {L"SELECT * FROM `File`", 9},
        {L"SELECT `Feature`, `Feature_Parent`, `Title`, `Description`, `Display`, `Level`, `Directory_`, `Attributes` FROM `Feature`", 9},
        {L"SELECT `Property`, `Value` FROM `Property`", 3},
    };
    const auto nearMisses = [](const std::wstring& text) {
        std::vector<std::wstring> misses{text + L"x", std::wstring(L"\u00fc") + text};
        // An empty text has no last character to drop or change, and the empty entry would equal
        // it.
        if (!text.empty()) {
            misses.push_back(text.substr(0, text.size() - 1));
            std::wstring changed = text;
            // Picks "1" when the last character is already "0", so the changed text always
            // differs.
            changed.back() = changed.back() == L'0' ? L'1' : L'0';
            misses.push_back(changed);
            misses.push_back(L"");
        }
        std::wstring flipped = text;
        for (wchar_t& c : flipped)
            c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
        // A text without letters that change case, such as "12", flips to itself and would be a
        // match, so it is left out.
        if (flipped != text)
            misses.push_back(flipped);
        return misses;
    };
    MsiSmartPtr<MsiDatabase> readOnly = MsiDatabase::Open(packagePath.c_str());
    MsiSmartPtr<MsiDatabase> writable = OpenCopy("writable.msi");
    for (const auto& [label, database] : {std::pair{"read-only", readOnly}, {"writable", writable}}) {
        for (const QueryCase& c : cases) {
            // The inner parentheses build a std::string first; label + " " on its own would try to
            // add two pointers.
            SCOPED_TRACE(label + (" " + testing::PrintToString(std::wstring(c.query))));
            // The texts are collected before the whole read starts, so the callback can look them
            // up by row position.
            std::vector<std::vector<std::wstring>> records;
            MsiSmartPtr<MsiView> view = database->ExecuteQuery(c.query);
            while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
                records.emplace_back();
                for (UINT field = 1; field <= c.fields; ++field)
                    records.back().push_back(row->GetString(field).GetString());
            }
            ASSERT_FALSE(records.empty());
            size_t at = 0;
            MsiReadRows(*database, c.query, [&](MsiRowReader& row) {
                // Guards the index below. Inside the lambda a failed ASSERT leaves only this call,
                // so the read goes on with the next row.
                ASSERT_LT(at, records.size());
                for (UINT field = 1; field <= c.fields; ++field) {
                    // Installer fields count from 1, the vector from 0.
                    const std::wstring& text = records[at][field - 1];
                    EXPECT_TRUE(row.TextEquals(field, text)) << testing::PrintToString(text);
                    for (const std::wstring& miss : nearMisses(text))
                        EXPECT_FALSE(row.TextEquals(field, miss)) << testing::PrintToString(miss);
                }
                ++at;
            });
            // The check in the callback catches surplus rows; this one catches rows the whole read
            // left out.
            EXPECT_EQ(records.size(), at);
        }
    }
}

// A number shared by two fields read in place means the same text, within a table and across tables (a key and the
// column that refers to it); integer, null and missing fields have none, and a writable database's reads none.
TEST_F(RecordsViews, TextIdsAreSharedByEqualTextsOnly)
{
    using Field = std::pair<uint32_t, std::wstring>;
    // Returns the fields of all rows as one flat list of id and text. The File query has one row
    // of five columns, so reading up to field 6 gives six entries, with field n at index n - 1.
    const auto read = [](MsiDatabase& database, const wchar_t* query, UINT fields) {
        std::vector<Field> seen;
        MsiReadRows(database, query, [&](MsiRowReader& row) {
            for (UINT field = 1; field <= fields; ++field)
                seen.emplace_back(row.TextId(field), row.Text(field));
        });
        return seen;
    };
    const wchar_t* files = L"SELECT `File`, `Component_`, `FileName`, `FileSize`, `Version` FROM `File`";
    MsiSmartPtr<MsiDatabase> readOnly = MsiDatabase::Open(packagePath.c_str());
    const std::vector<Field> file = read(*readOnly, files, 6);
    ASSERT_EQ(file.size(), 6u);
    EXPECT_EQ(file[0].second, L"F1");
    EXPECT_EQ(file[1].second, L"C_F1");
    // Zero means that a field has no id, so these three text fields must each carry a real one.
    for (size_t field : {0, 1, 2})
        EXPECT_NE(file[field].first, 0u) << field;
    EXPECT_NE(file[1].first, file[0].first);
    EXPECT_NE(file[2].first, file[0].first);
    // The size still reads as the text "4", but an integer carries no text id.
    EXPECT_EQ(file[3], Field(0, L"4")) << "an integer";
    EXPECT_EQ(file[4], Field(0, L"")) << "a null text";
    EXPECT_EQ(file[5], Field(0, L"")) << "past the last field";
    // The component's key and its key path, the file's key: each the number the File table gave it.
    const std::vector<Field> component = read(*readOnly, L"SELECT `Component`, `Attributes`, `KeyPath` FROM `Component`", 3);
    ASSERT_EQ(component.size(), 3u);
    EXPECT_EQ(component[0].first, file[1].first);
    EXPECT_EQ(component[1].first, 0u);
    EXPECT_EQ(component[2].first, file[0].first);

    // Fields from three tables go into one list, so ids are also compared across tables and not
    // just within one.
    std::vector<Field> all = read(*readOnly, L"SELECT `Property`, `Value` FROM `Property`", 2);
    all.insert(all.end(), file.begin(), file.end());
    all.insert(all.end(), component.begin(), component.end());
    for (const Field& one : all)
        for (const Field& other : all)
            if (one.first != 0 && one.first == other.first) {
                EXPECT_EQ(one.second, other.second);
            }

    MsiSmartPtr<MsiDatabase> writable = OpenCopy("writable.msi");
    // The texts can still be read here, but zero ids say nothing about equality, so a caller has
    // to compare the texts themselves.
    for (const Field& field : read(*writable, files, 6))
        EXPECT_EQ(field.first, 0u) << testing::PrintToString(field.second);
}

TEST_F(RecordsViews, FormatExpandsFieldsWithoutASession)
{
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(3);
    // Field 0 holds the template whose [n] marks are replaced by the other fields. Field 3 is
    // never set and adds nothing, so the result is "first and 2".
    record->SetString(0, L"[1] and [2][3]");
    record->SetString(1, L"first");
    record->SetInteger(2, 2);
    PylonString<wchar_t*> out;
    EXPECT_EQ(Text(record->Format(out, MsiSmartPtr<MsiRecord>())), L"first and 2");
}

TEST_F(RecordsViews, ToleratedInsertSkipsDuplicatesOnly)
{
    MsiSmartPtr<MsiDatabase> database = OpenCopy("modify.msi");
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(L"SELECT `Property`, `Value` FROM `Property`");
    MsiSmartPtr<MsiRecord> row = MsiRecord::Create(2);
    row->SetString(1, L"ALPHA");
    row->SetString(2, L"changed");
    // The last argument asks for tolerance. The stored value is still "one" afterwards, so the
    // duplicate is skipped and does not overwrite the row.
    view->Modify(MSIMODIFY_INSERT, row, true);
    EXPECT_EQ(Rows(database, L"SELECT `Value` FROM `Property` WHERE `Property`='ALPHA'"), std::vector<std::wstring>{L"one"});
    try {
        view->Modify(MSIMODIFY_INSERT, row, false);
        FAIL() << "duplicate accepted";
    } catch (const MsiInstallerError& error) {
        // The error record tells the refusal apart: its first field holds the number on which the
        // tolerance depends.
        EXPECT_EQ(error.GetErrorRecord()->GetInteger(1), 2259);
    }
    // Every refused change carries 2259 in the stand-in, an update of a row never fetched too.
    view->Modify(MSIMODIFY_UPDATE, row, true);
    // Failures without that record are raised even when tolerated: no validation, no record.
    try {
        view->Modify(MSIMODIFY_VALIDATE, row, true);
        ADD_FAILURE() << "validation tolerated";
    } catch (const MsiInstallerError& error) {
        EXPECT_EQ(error.GetCode(), ERROR_CALL_NOT_IMPLEMENTED);
        EXPECT_EQ(error.GetErrorRecord().GetHandle(), 0u);
    }
    // An empty row pointer is refused even though tolerance was asked for.
    EXPECT_THROW(view->Modify(MSIMODIFY_INSERT, MsiSmartPtr<MsiRecord>(), true), MsiInstallerError);
}

TEST_F(RecordsViews, StreamsSavedWholeInBlocks)
{
    MsiSmartPtr<MsiDatabase> database = OpenCopy("streams.msi");
    ASSERT_TRUE(database->TableExists(L"Binary"));  // wixl always writes one
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string mixed;
    // Multiplying by 7 and keeping one byte runs through all 256 byte values before repeating,
    // zeros and line ends included, so text handling or a stop at a zero byte would be noticed.
    for (int i = 0; i < 3000; ++i)
        mixed += static_cast<char>(i * 7);
    // The sizes are nothing at all, a round 1024, and 3000, which is 2 * 1024 + 952 and so ends in
    // a partial piece.
    const Case cases[] = {{"empty", ""}, {"block", std::string(1024, 'b')}, {"mixed", mixed}};
    for (const Case& c : cases) {
        folder.Write(std::string(c.name) + ".in", c.bytes);
        // Widens the name character by character, which is enough because the names are plain
        // ASCII.
        const std::wstring name(c.name, c.name + std::strlen(c.name));
        database->AddBinary(name.c_str(), folder.WindowsPath(std::string(c.name) + ".in").c_str());
    }
    // All streams are added and committed before the first one is read back.
    database->Commit();
    for (const Case& c : cases) {
        const std::wstring name(c.name, c.name + std::strlen(c.name));
        const std::wstring out = folder.WindowsPath(std::string(c.name) + ".out");
        ASSERT_TRUE(database->SaveBinaryToFile(name.c_str(), out.c_str())) << c.name;
        EXPECT_EQ(HostFile(out), c.bytes) << c.name;
    }
    // An unknown name is answered with false and not an exception, and no empty file may be
    // created for it.
    EXPECT_FALSE(database->SaveBinaryToFile(L"none", folder.WindowsPath("none.out").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "none.out"));

    // The view is a temporary, which works because a row keeps its view and database open.
    MsiSmartPtr<MsiRecord> row = database->ExecuteQuery(L"SELECT `Data` FROM `Binary` WHERE `Name`='mixed'")->Fetch();
    // Asking for the size must not use up any of the stream, since the next line still expects all
    // 3000 bytes.
    EXPECT_EQ(row->GetStreamSize(1), 3000u);
    EXPECT_EQ(row->ReadWholeStream(1), mixed);

    // A target that cannot be created: the Windows error, nothing left behind.
    MsiSmartPtr<MsiRecord> again = database->ExecuteQuery(L"SELECT `Data` FROM `Binary` WHERE `Name`='mixed'")->Fetch();
    try {
        // Uses a newly fetched record because a stream is read forward and the earlier record's
        // has already been read to its end.
        again->SaveStreamToFile(1, folder.WindowsPath("missing\\dir\\x.out").c_str());
        FAIL() << "saved into a missing folder";
    } catch (const WindowsError& error) {
        EXPECT_EQ(error.GetCode(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    // A field that is no stream: the installer's refusal, and the half-made file removed.
    MsiSmartPtr<MsiRecord> text = database->ExecuteQuery(L"SELECT `Name` FROM `Binary` WHERE `Name`='mixed'")->Fetch();
    EXPECT_THROW(text->SaveStreamToFile(1, folder.WindowsPath("text.out").c_str()), MsiInstallerError);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "text.out"));
}

TEST_F(RecordsViews, DescriptionsOfRowsViewsAndEmptyHandles)
{
    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(packagePath.c_str());
    const wchar_t* query = L"SELECT `Property`, `Value` FROM `Property` WHERE `Property`='ALPHA'";
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(query);
    MsiSmartPtr<MsiRecord> row = view->Fetch();
    // Describe appends to the text it is given, so the prefix must still be there in the result.
    PylonString<wchar_t*> text(L"Row: ");
    row->Describe(text);
    // The descriptions nest: the row's text contains the view's, which contains the database's.
    // Handle numbers vary between runs, so the expected text is put together from the live
    // handles.
    const std::wstring databaseText = L"MSI Database Handle: " + std::to_wstring(database.GetHandle()) + L" (" + packagePath + L")";
    const std::wstring viewText = L"MSI View Handle: " + std::to_wstring(view.GetHandle()) + L" (Queried \"" + query + L"\" on " +
                                  databaseText + L")";
    EXPECT_EQ(Text(text), L"Row: MSI View Record Handle: " + std::to_wstring(row.GetHandle()) + L" ('ALPHA' 'one' ) from " + viewText);
    // A fetched row carries a template in field 0, with each field in quotes and a space after it.
    // This is where the form 'ALPHA' 'one' and the space before the bracket come from.
    EXPECT_EQ(Text(row->GetString(0)), L"'[1]' '[2]' ");

    MsiSmartPtr<MsiRecord> names = view->GetColumnNames();
    PylonString<wchar_t*> namesText;
    EXPECT_EQ(Text(names->Describe(namesText)), L"MSI ViewInfo Record Handle: " + std::to_wstring(names.GetHandle()) +
                                                    L" ('Property' 'Value' ) from " + viewText);
    MsiSmartPtr<MsiRecord> types = view->GetColumnTypes();
    // The type text is the installer's column notation: a lower-case s is a string that may not be
    // null, and 72 is its width.
    EXPECT_EQ(Text(types->GetString(1)), L"s72");

    MsiSmartPtr<MsiRecord> made = MsiRecord::Create(1);
    made->SetString(1, L"v");
    PylonString<wchar_t*> madeText;
    // A record made by hand has no template in field 0, so its fields are listed with their
    // numbers instead.
    EXPECT_EQ(Text(made->Describe(madeText)), L"MSI Record Handle: " + std::to_wstring(made.GetHandle()) + L" (1: v )");

    MsiSmartPtr<MsiRecord> null(new MsiRecord(0, MsiRecord::kError));
    // The old content disappears here: with no handle, the description replaces the text instead
    // of being appended to it. The view check below reuses the same string and relies on this too.
    PylonString<wchar_t*> nullText(L"gone");
    EXPECT_EQ(Text(null->Describe(nullText)), L"<Null Msi Record Handle>");
    MsiSmartPtr<MsiView> unopened(new MsiView);
    EXPECT_EQ(Text(unopened->Describe(nullText)), L"<Null MSI View Handle>");
    // A record without a handle answers the installer's refusal on use.
    EXPECT_THROW(null->SetString(1, L"x"), MsiInstallerError);
}

} // namespace
