// Table information: column layouts read from real tables, unique keys looked up with parameters,
// identifiers made valid.
#include "msi/MsiInstallerError.h"
#include "msi/MsiTableInformation.h"
#include "wrapper_fixture.h"

#include <regex>

using wrapper_test::PackageTest;
using wrapper_test::Text;

namespace {

// Gives each test a copy of the package with a small table, Keys, whose rows collide with keys the
// tests ask for. The database stays open as a member because the lookups query it.
class TableInformation : public PackageTest {
protected:
    void SetUp() override
    {
        PackageTest::SetUp();
        database = OpenCopy("keys.msi");
        // Upper-case type letters mark columns that may be null. Count and Note use them, so rows
        // can be inserted with the key alone.
        const MsiColumnDef columns[] = {{L"Key", L"s72", true}, {L"Count", L"I2", false}, {L"Note", L"L0", false}};
        database->CreateTable(L"Keys", columns, 3, false);
        // The view selects just the key column, so a record with one field is enough for each
        // insert.
        MsiSmartPtr<MsiView> view = database->ExecuteQuery(L"SELECT `Key` FROM `Keys`");
        // Comp and Comp2 are both taken, which forces the search for a free key past its first
        // number. The last key holds a quote, which would end a string literal if it were pasted
        // into a query.
        for (const wchar_t* key : {L"Comp", L"Comp2", L"Other", L"it's"}) {
            MsiSmartPtr<MsiRecord> row = MsiRecord::Create(1);
            row->SetString(1, key);
            view->Modify(MSIMODIFY_INSERT, row);
        }
    }

    MsiSmartPtr<MsiDatabase> database;
};

// Column numbers start at 1, as in installer records, and names are compared with their case:
// "Count" exists, "count" does not.
TEST_F(TableInformation, ColumnsByNameAndNumber)
{
    MsiTableInformation info(database, L"Keys");
    EXPECT_EQ(info.GetColumnCount(), 3u);
    EXPECT_EQ(info.GetColumnIndex(L"Note"), 3u);
    EXPECT_TRUE(info.HasColumn(L"Count"));
    EXPECT_FALSE(info.HasColumn(L"count"));
    EXPECT_STREQ(info.GetColumnName(2), L"Count");
    EXPECT_STREQ(info.GetColumnType(1), L"s72");
    EXPECT_STREQ(info.GetColumnType(2), L"I2");
    EXPECT_STREQ(info.GetColumnType(3), L"L0");
    PylonString<wchar_t*> text(L"old");
    EXPECT_EQ(Text(info.Describe(text)), L"MsiTableInformation Object for table Keys");

    using Probe = void (*)(MsiTableInformation&);
    // Lambdas without captures convert to plain function pointers, so the failing calls fit in one
    // array. They try a name in the wrong case, a number below the first column and one above the
    // third. HasColumn answers false for such a name, while GetColumnIndex throws.
    const Probe probes[] = {[](MsiTableInformation& i) { i.GetColumnIndex(L"key"); },
                            [](MsiTableInformation& i) { i.GetColumnName(0); },
                            [](MsiTableInformation& i) { i.GetColumnType(4); }};
    for (Probe bad : probes) {
        try {
            bad(info);
            // Records the failure and goes on, so the remaining probes still run; FAIL would leave
            // the test.
            ADD_FAILURE() << "no error";
        } catch (const MsiInstallerError& error) {
            EXPECT_EQ(error.GetCode(), 87);
        }
    }
    try {
        // The constructor itself reports a table that is not there, so an object that exists has a
        // known layout.
        MsiTableInformation missing(database, L"NoSuch");
        FAIL() << "no error";
    } catch (const MsiInstallerError& error) {
        EXPECT_EQ(error.GetCode(), ERROR_INVALID_TABLE);
    }
}

// The number added to a taken key belongs to the object and is not reset between calls, so the
// order of these lines matters. Comp and Comp2 exist, giving Comp3; Other exists and goes on with
// 4; Fresh is free, comes back unchanged and uses no number; it's then gets 5.
TEST_F(TableInformation, UniqueKeysCountOnAcrossCalls)
{
    MsiSmartPtr<MsiTableInformation> info(new MsiTableInformation(database, L"Keys"));
    EXPECT_STREQ(info->GenerateUniqueKey(database, L"Key", L"Comp"), L"Comp3");
    EXPECT_STREQ(info->GenerateUniqueKey(database, L"Key", L"Other"), L"Other4");
    EXPECT_STREQ(info->GenerateUniqueKey(database, L"Key", L"Fresh"), L"Fresh");
    // A quote in the key is a value like any other.
    EXPECT_STREQ(info->GenerateUniqueKey(database, L"Key", L"it's"), L"it's5");
    // An empty key asks for a GUID in identifier form: upper-case digits, underscores for hyphens
    // and no braces. It is copied to a narrow string because the pattern is narrow, which loses
    // nothing for these characters.
    const std::wstring guid = info->GenerateUniqueKey(database, L"Key", L"");
    EXPECT_TRUE(std::regex_match(std::string(guid.begin(), guid.end()),
                                 std::regex("[0-9A-F]{8}_[0-9A-F]{4}_[0-9A-F]{4}_[0-9A-F]{4}_[0-9A-F]{12}")))
        << std::string(guid.begin(), guid.end());
    // A key value can be a query parameter, but a column name has to stand in the query text,
    // where a backquote ends it. The call is expected to throw.
    EXPECT_THROW(info->GenerateUniqueKey(database, L"Ke`y", L"Comp"), MsiInstallerError);
}

TEST_F(TableInformation, UniqueIdentifierFromPrefixAndProductCode)
{
    MsiTableInformation info(database, L"Keys");
    // The prefix is put in upper case and its hyphen becomes an underscore. A dot joins it to the
    // product code, which loses its braces. Without a prefix, an underscore goes in front because
    // an identifier may not start with the digit 6.
    EXPECT_STREQ(info.GenerateUniqueIdentifier(database, L"Key", L"comp-x"), L"COMP_X.6F1C7C7E_1B7A_4E2B_9C1E_0C2B9D3A1001");
    EXPECT_STREQ(info.GenerateUniqueIdentifier(database, L"Key", L""), L"_6F1C7C7E_1B7A_4E2B_9C1E_0C2B9D3A1001");
}

TEST(MakeIdentifier, InvalidCharactersBecomeUnderscores)
{
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // Letters, digits, underscores and dots stay, and anything else turns into an underscore. If
    // the first character is neither a letter nor an underscore, one more goes in front: the
    // non-ASCII letter in the fifth case is replaced and also preceded by one, giving "__q_".
    // Empty text becomes "_".
    const Case cases[] = {
        {L"9a-b", L"_9a_b"}, {L"Abc_1.x", L"Abc_1.x"}, {L"_x y", L"_x_y"}, {L"", L"_"}, {L"\x00c4q!", L"__q_"}, {L".a", L"_.a"},
    };
    for (const Case& c : cases) {
        PylonString<wchar_t*> text(c.in);
        MsiTableInformation::MakeIdentifier(text);
        EXPECT_EQ(Text(text), c.out) << c.in;
    }
}

TEST(SplitIntoRecord, PiecesAtCharacterOne)
{
    // The text before the first separator goes into field 0, which GetFieldCount leaves out, so
    // three separators make three fields. Two separators in a row give an empty field. A
    // hexadecimal escape takes in every hex digit after it, so a piece written right behind one
    // must not begin with 0 to 9 or a to f.
    MsiSmartPtr<MsiRecord> record = MsiTableInformation::SplitIntoRecord(L"head\x01one\x01\x01three");
    ASSERT_EQ(record->GetFieldCount(), 3u);
    EXPECT_EQ(Text(record->GetString(0)), L"head");
    EXPECT_EQ(Text(record->GetString(1)), L"one");
    EXPECT_EQ(Text(record->GetString(2)), L"");
    EXPECT_EQ(Text(record->GetString(3)), L"three");
}

} // namespace
