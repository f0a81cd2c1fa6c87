// Package databases on real wixl packages: opening good and broken files, lookups with hostile
// names and values, tables made, copied and merged, idt files, code pages and error messages.
#include "msi/MsiInstallerError.h"
#include "msi/MsiSummaryInfo.h"
#include "msi/WindowsError.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/host_path.h"
#include "platform/win32/path_api.h"
#include "wrapper_fixture.h"

#include <fstream>

using kovo_testing::ExportWithMsiinfo;
using wrapper_test::PackageTest;
using wrapper_test::Rows;
using wrapper_test::Text;

namespace {

using Lines = std::vector<std::wstring>;

// Tests that change a database work on a named copy or a new file in the test folder and leave the
// fixture's package as it was. Some commit and compare the file with what msiinfo exports, so that
// a reader other than the wrapper confirms the result; the others query back through the wrapper.
// Installer failures must arrive as MsiInstallerError.
class Database : public PackageTest {};

TEST_F(Database, BrokenFilesRaiseClearErrors)
{
    std::string bytes;
    {
        std::ifstream in(package, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    folder.Write("empty.msi", "");
    // The first third keeps the start of a real package, so the file looks right at first and
    // fails only when the missing rest is needed.
    folder.Write("truncated.msi", bytes.substr(0, bytes.size() / 3));
    folder.Write("text.msi", "not a database\n");
    std::filesystem::create_directories(folder.Path() / "folder.msi");
    struct Case {
        const char* name;
        int code;
    };
    // A path that cannot be opened as a file gives ERROR_OPEN_FAILED; a file that opens but holds
    // no usable database gives ERROR_INSTALL_PACKAGE_INVALID.
    const Case cases[] = {
        {"missing.msi", ERROR_OPEN_FAILED},
        {"folder.msi", ERROR_OPEN_FAILED},
        {"empty.msi", ERROR_INSTALL_PACKAGE_INVALID},
        {"text.msi", ERROR_INSTALL_PACKAGE_INVALID},
        {"truncated.msi", ERROR_INSTALL_PACKAGE_INVALID},
    };
    for (const Case& c : cases) {
        try {
            MsiDatabase::Open(folder.WindowsPath(c.name).c_str());
            ADD_FAILURE() << c.name << " opened";
        } catch (const MsiInstallerError& error) {
            EXPECT_EQ(error.GetCode(), c.code) << c.name;
            PylonString<wchar_t*> text;
            // The text is not compared; the call only has to get through without throwing.
            error.Describe(text);
            // Both return codes come with the same number in field 1 of the error record, so the
            // record must have been fetched for each case.
            EXPECT_EQ(error.GetErrorRecord()->GetInteger(1), 2203) << c.name;
        }
        EXPECT_THROW(OpenDatabaseSummaryInfo(folder.WindowsPath(c.name).c_str()), MsiInstallerError) << c.name;
    }
    // A scrambled body may open or not; whatever fails is an installer error, nothing crashes.
    std::string corrupt = bytes;
    // Starting at 512 leaves the header of the compound file whole, so the damage is met later,
    // while tables are read. Bytes 512, 609, 706 and so on change, and XOR with a nonzero value
    // alters each of them for certain.
    for (size_t i = 512; i < corrupt.size(); i += 97)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    folder.Write("corrupt.msi", corrupt);
    try {
        // The reads are inside the try as well, because damage may surface only there. An
        // exception of another type would pass the handler and fail the test.
        MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(folder.WindowsPath("corrupt.msi").c_str());
        Rows(database, L"SELECT * FROM `Property`");
        Rows(database, L"SELECT * FROM `File`");
        database->GetSummaryInfo()->GetTitle();
    } catch (const MsiInstallerError& error) {
        PylonString<wchar_t*> text;
        EXPECT_FALSE(error.Describe(text).IsEmpty());
    }
}

TEST_F(Database, PropertiesAbsentPresentAndWithQuotes)
{
    MsiSmartPtr<MsiDatabase> database = OpenCopy("props.msi");
    PylonString<wchar_t*> out(L"kept");
    // An absent property leaves the caller's text alone, which lets a caller put a default there
    // first; GetPropertyString has no such text and answers empty.
    EXPECT_EQ(Text(database->GetProperty(out, L"NOSUCH")), L"kept");
    EXPECT_EQ(Text(database->GetPropertyString(L"NOSUCH")), L"");
    // A found value replaces the text instead of being appended: "one", not "keptone".
    EXPECT_EQ(Text(database->GetProperty(out, L"ALPHA")), L"one");

    // Names and values with quotes travel as parameters: nothing is pasted into the query.
    database->SetProperty(L"O'BRIEN", L"it's ' OR '1'='1");
    database->SetIntegerProperty(L"COUNT", -42);
    // ALPHA is already in the package, so this has to change the existing row, where O'BRIEN and
    // COUNT need new ones.
    database->SetProperty(L"ALPHA", L"replaced");
    EXPECT_EQ(Text(database->GetPropertyString(L"O'BRIEN")), L"it's ' OR '1'='1");
    // Pasted between quotes, this name would make the condition true for every row and return some
    // value; as a parameter it matches no property.
    EXPECT_EQ(Text(database->GetPropertyString(L"' OR ''='")), L"");
    EXPECT_FALSE(database->TableExists(L"Property' OR '1'='1"));
    // msiinfo reads the file and not this handle, so the changes must be committed before the
    // export.
    database->Commit();

    const std::string exported = ExportWithMsiinfo(folder.Path() / "props.msi", "Property");
    EXPECT_NE(exported.find("O'BRIEN\tit's ' OR '1'='1\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("COUNT\t-42\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("ALPHA\treplaced\r\n"), std::string::npos) << exported;
}

TEST_F(Database, TablesStreamsAndEmptiness)
{
    MsiSmartPtr<MsiDatabase> database = OpenCopy("tables.msi");
    const MsiColumnDef columns[] = {{L"Key", L"s72", true}, {L"Number", L"I2", false}};
    database->CreateTable(L"Empty", columns, 2, false);
    EXPECT_TRUE(database->TableExists(L"Empty"));
    EXPECT_TRUE(database->IsTableEmpty(L"Empty"));
    EXPECT_FALSE(database->IsTableEmpty(L"Property"));
    EXPECT_FALSE(database->TableExists(L"NoSuch"));
    // The cabinet wixl embeds is a stream, not a table.
    EXPECT_FALSE(database->TableExists(L"b.cab"));
    EXPECT_FALSE(Rows(database, L"SELECT `Name` FROM `_Streams`").empty());
    // Unlike TableExists, which answers false, asking whether a missing table is empty is an
    // error.
    EXPECT_THROW(database->IsTableEmpty(L"NoSuch"), MsiInstallerError);
    try {
        // A table name cannot travel as a parameter. This one would close the quoted name and add
        // a condition of its own, so a name with a backquote must be refused with code 87.
        database->IsTableEmpty(L"Property` WHERE `Property`='ALPHA");
        FAIL() << "a backquote reached the query";
    } catch (const MsiInstallerError& error) {
        EXPECT_EQ(error.GetCode(), 87);
    }
    EXPECT_EQ(database->GetPrimaryKeyCount(L"Property"), 1u);
    PylonString<wchar_t*> keys(L"keys: ");
    // The names are appended, so the prefix survives, and the number of keys is returned.
    EXPECT_EQ(database->GetPrimaryKeysText(L"FeatureComponents", keys), 2u);
    EXPECT_EQ(Text(keys), L"keys: `Feature_`, `Component_`");
    EXPECT_THROW(database->GetPrimaryKeyCount(L"NoSuch"), MsiInstallerError);
}

TEST(ColumnTypes, DescriptorsToColumnDefinitions)
{
    struct Case {
        const wchar_t* descriptor;
        bool known;
        const wchar_t* text;
    };
    // The letter picks the type and its case the nullability: lower case adds NOT NULL. For texts
    // a length of 0, or one that is no number as in "sx", gives LONGCHAR; "l64" becomes CHAR(64)
    // with NOT NULL and LOCALIZABLE. For integers, 2 gives SHORT and 4 gives LONG.
    const Case cases[] = {
        {L"s72", true, L"CHAR(72) NOT NULL"},
        {L"S255", true, L"CHAR(255)"},
        {L"L0", true, L"LONGCHAR LOCALIZABLE"},
        {L"l64", true, L"CHAR(64) NOT NULL LOCALIZABLE"},
        {L"g0", true, L"LONGCHAR NOT NULL TEMPORARY"},
        {L"i2", true, L"SHORT NOT NULL"},
        {L"I4", true, L"LONG"},
        {L"j4", true, L"LONG NOT NULL TEMPORARY"},
        {L"V0", true, L"OBJECT"},
        {L"v0", true, L"OBJECT NOT NULL"},
        {L"sx", true, L"LONGCHAR NOT NULL"},
        {L"x5", false, L""},
        {L"", false, L""},
    };
    for (const Case& c : cases) {
        PylonString<wchar_t*> text;
        EXPECT_EQ(MsiDatabase::AppendColumnType(text, c.descriptor), c.known) << c.descriptor;
        // An unknown letter must leave the text empty as well as answer false.
        EXPECT_EQ(Text(text), c.text) << c.descriptor;
    }
}

TEST_F(Database, CreatedCopiedAndLikeTablesMatchWhatMsiinfoShows)
{
    MsiSmartPtr<MsiDatabase> database = OpenCopy("create.msi");
    // Counted to the first null name; the entry after it is never read.
    const MsiColumnDef columns[] = {{L"Name", L"s72", true},   {L"Value", L"L0", false}, {L"Size", L"I4", false},
                                    {L"Part", L"s32", true},   {nullptr, nullptr, false}, {L"Ignored", L"s1", false}};
    database->CreateTable(L"Custom", columns, -1, false);
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(L"SELECT `Name`, `Value`, `Size`, `Part` FROM `Custom`");
    // The record's fields follow the column list of the SELECT and not the order in the table, so
    // field 4 is Part although Part is stored second.
    MsiSmartPtr<MsiRecord> row = MsiRecord::Create(4);
    row->SetString(1, L"a'b");
    row->SetString(2, L"text");
    row->SetInteger(3, 7);
    row->SetString(4, L"p");
    view->Modify(MSIMODIFY_INSERT, row);
    // The first call has to make CustomCopy as well as fill it; the second finds both the table
    // and the row.
    database->CopyTable(L"Custom", L"CustomCopy");
    database->CopyTable(L"Custom", L"CustomCopy");  // rows already there are tolerated
    // Only the columns and keys are taken over: the export below ends after the header lines.
    database->CreateTableLike(L"Property", L"PropertyShape");
    MsiSmartPtr<MsiDatabase> other = MsiDatabase::Open(packagePath.c_str());
    database->CopyTable(other, L"Property", L"OtherProperty");
    database->Commit();

    // libmsi keeps the columns of a new table in its own order (keys first, then by name).
    const std::string layout = "Name\tPart\tSize\tValue\r\ns72\ts32\tI4\tL0\r\n";
    EXPECT_EQ(ExportWithMsiinfo(folder.Path() / "create.msi", "Custom"), layout + "Custom\tName\tPart\r\na'b\tp\t7\ttext\r\n");
    EXPECT_EQ(ExportWithMsiinfo(folder.Path() / "create.msi", "CustomCopy"), layout + "CustomCopy\tName\tPart\r\na'b\tp\t7\ttext\r\n");
    EXPECT_EQ(ExportWithMsiinfo(folder.Path() / "create.msi", "PropertyShape"), "Property\tValue\r\ns72\tl0\r\nPropertyShape\tProperty\r\n");
    EXPECT_EQ(Rows(database, L"SELECT `Value` FROM `OtherProperty` WHERE `Property`='BETA'"), Lines{L"two"});
    // Equal row counts show that the whole table came over, not just the row checked above.
    EXPECT_EQ(Rows(database, L"SELECT * FROM `OtherProperty`").size(), Rows(other, L"SELECT * FROM `Property`").size());

    try {
        database->CreateTableLike(L"NoSuch", L"Other");
        FAIL() << "made a table like a missing one";
    } catch (const MsiInstallerError& error) {
        EXPECT_EQ(error.GetCode(), ERROR_INVALID_TABLE);
    }
    // The second column is the faulty one. With a count of 2 the table is refused; with a count of
    // 1 the same array is valid, because the second entry is not used.
    const MsiColumnDef held[] = {{L"K", L"s10", true}, {L"T", L"x1", false}};
    // An unknown descriptor gives no type text: the installer refuses the definition.
    EXPECT_THROW(database->CreateTable(L"Broken", held, 2, false), MsiInstallerError);
    database->CreateTable(L"Held", held, 1, true);
    EXPECT_TRUE(database->TableExists(L"Held"));
}

TEST_F(Database, MergeConflictsAnswerFalseAndFillTheErrorTable)
{
    kovo_testing::PackageSpec otherSpec;
    // ALPHA exists in the target with another value and must conflict; GAMMA is new there and must
    // be added.
    otherSpec.properties = {{"ALPHA", "different"}, {"GAMMA", "three"}};
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "other.msi", otherSpec).empty());
    MsiSmartPtr<MsiDatabase> other = MsiDatabase::Open(folder.WindowsPath("other.msi").c_str());

    MsiSmartPtr<MsiDatabase> target = OpenCopy("merge.msi");
    // False reports conflicts and is not a failed merge: rows without a conflict are still merged,
    // and the target keeps its own value where the two differ. The count of 1 also shows that
    // ALPHA is the only clash in the Property table.
    EXPECT_FALSE(target->Merge(other, L"_MergeErrors"));
    EXPECT_EQ(Rows(target, L"SELECT `Table`, `NumRowMergeConflicts` FROM `_MergeErrors`"), Lines{L"Property\t1"});
    EXPECT_EQ(Rows(target, L"SELECT `Value` FROM `Property` WHERE `Property`='GAMMA'"), Lines{L"three"});
    EXPECT_EQ(Rows(target, L"SELECT `Value` FROM `Property` WHERE `Property`='ALPHA'"), Lines{L"one"});

    MsiSmartPtr<MsiDatabase> clean = OpenCopy("clean.msi");
    MsiSmartPtr<MsiDatabase> same = MsiDatabase::Open(packagePath.c_str());
    // Rows that are the same on both sides are no conflict, so merging the package into its own
    // copy answers true.
    EXPECT_TRUE(clean->Merge(same, L"_MergeErrors"));
    // An empty pointer must end in an installer error and not in a null access.
    EXPECT_THROW(clean->Merge(MsiSmartPtr<MsiDatabase>(), L"_MergeErrors"), MsiInstallerError);
}

TEST_F(Database, IdtFilesByFullPathAndInTheCurrentDirectory)
{
    MsiSmartPtr<MsiDatabase> database = OpenCopy("idt.msi");
    const std::wstring exported = folder.WindowsPath("Property.idt");
    // The installer's export call takes folder and file name separately, so both forms of path are
    // tried: a full one here, a bare name in the import below.
    database->ExportTable(L"Property", exported.c_str());
    std::string text;
    {
        std::ifstream in(folder.Path() / "Property.idt", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Both sides are compared byte for byte, which is why the file is read in binary mode: the
    // line ends count too.
    EXPECT_EQ(text, ExportWithMsiinfo(package, "Property"));

    // The third line names the table and its key, so the import creates Extra from the file alone.
    // The k2 row has an empty value, which the nullable S40 column allows.
    folder.Write("Extra.idt", "Key\tValue\r\ns20\tS40\r\nExtra\tKey\r\nk1\tv1\r\nk2\t\r\n");
    wchar_t current[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.WindowsPath("").c_str()));
    database->ImportTable(L"Extra.idt");
    // The current directory belongs to the whole process, so it is put back as soon as the bare
    // name has been used.
    SetCurrentDirectoryW(current);
    EXPECT_EQ(Rows(database, L"SELECT `Key`, `Value` FROM `Extra`"), (Lines{L"k1\tv1", L"k2\t"}));
    EXPECT_THROW(database->ImportTable(folder.WindowsPath("missing.idt").c_str()), MsiInstallerError);
    EXPECT_THROW(database->ExportTable(L"NoSuch", folder.WindowsPath("NoSuch.idt").c_str()), MsiInstallerError);
}

TEST_F(Database, CodepageReadAndForcedLeavesNoTemporaryFiles)
{
    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const std::string tempFolder = win32::ToHostPath(temp);
    // The folder must exist before it is counted, because a directory iterator throws on a missing
    // one.
    std::filesystem::create_directories(tempFolder);
    // The empty braces become the end iterator, so this counts the entries directly in the folder.
    // The comparison holds only while nothing else adds or removes files there.
    auto count = [&] { return std::distance(std::filesystem::directory_iterator(tempFolder), {}); };
    const auto before = count();

    MsiSmartPtr<MsiDatabase> database = OpenCopy("codepage.msi");
    const int original = database->GetCodepage();
    EXPECT_EQ(original, 0);  // wixl leaves the database neutral
    database->SetCodepage(65001);
    EXPECT_EQ(database->GetCodepage(), 65001);
    // One write and two reads of the code page have run by now, and the folder must hold as many
    // entries as before.
    EXPECT_EQ(count(), before);
    // A failed export or import still removes its temporary file.
    MsiSmartPtr<MsiDatabase> none = MsiDatabase::Attach(0, false);
    // A wrapper round handle 0 can be made, but the installer refuses each call on it, which
    // forces the failure in both directions.
    EXPECT_THROW(none->GetCodepage(), MsiInstallerError);
    EXPECT_THROW(none->SetCodepage(1252), MsiInstallerError);
    EXPECT_EQ(count(), before);
}

TEST_F(Database, ErrorRecordsFormattedFromTheErrorTable)
{
    // A new database has no Error table.
    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(folder.WindowsPath("errors.msi").c_str(), MSIDBOPEN_CREATE);
    ASSERT_FALSE(database->TableExists(L"Error"));
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(3);
    // Field 1 is the number looked up in the Error table; fields 2 and 3 are the values for [2]
    // and [3] in its message.
    record->SetInteger(1, 2000);
    record->SetString(2, L"copy");
    record->SetString(3, L"C:\\x");
    PylonString<wchar_t*> out;
    // Without the table the message is empty and the installer lays out the fields itself.
    EXPECT_EQ(Text(database->FormatErrorRecord(out, record)), L"1: 2000 2: copy 3: C:\\x ");

    const MsiColumnDef error[] = {{L"Error", L"i2", true}, {L"Message", L"L0", false}};
    database->CreateTable(L"Error", error, 2, false);
    MsiSmartPtr<MsiRecord> message = MsiRecord::Create(2);
    message->SetInteger(1, 2000);
    message->SetString(2, L"Failed to [2] at [3].");
    // The view's columns are Error and Message, in the order of the record's two fields.
    database->ExecuteQuery(L"SELECT * FROM `Error`")->Modify(MSIMODIFY_INSERT, message);
    // The same record now finds row 2000, whose message becomes the template: [2] gives "copy" and
    // [3] gives "C:\x".
    EXPECT_EQ(Text(database->FormatErrorRecord(out, record)), L"Failed to copy at C:\\x.");
    // The template stays in field 0, so formatting changes the caller's record.
    EXPECT_EQ(Text(record->GetString(0)), L"Failed to [2] at [3].");

    // Field 1 is never set, so there is no number to look up; that is an error even though the
    // Error table exists.
    MsiSmartPtr<MsiRecord> noNumber = MsiRecord::Create(1);
    EXPECT_THROW(database->FormatErrorRecord(out, noNumber), MsiInstallerError);
}

TEST_F(Database, DescriptionsAndAttachedHandles)
{
    MsiSmartPtr<MsiDatabase> opened = MsiDatabase::Open(packagePath.c_str());
    PylonString<wchar_t*> text(L"old");
    // Describe replaces "old" here rather than adding to it.
    EXPECT_EQ(Text(opened->Describe(text)), L"MSI Database Handle: " + std::to_wstring(opened.GetHandle()) + L" (" + packagePath + L")");

    MSIHANDLE raw = 0;
    ASSERT_EQ(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, &raw), 0u);
    {
        MsiSmartPtr<MsiDatabase> borrowed = MsiDatabase::Attach(raw, false);
        // An attached handle comes without a path, so the brackets stay empty.
        EXPECT_EQ(Text(borrowed->Describe(text)), L"MSI Database Handle: " + std::to_wstring(raw) + L" ()");
        EXPECT_EQ(Text(borrowed->GetPropertyString(L"BETA")), L"two");
    }
    // Not owned: still open after the wrapper is gone; an owning wrapper closes it.
    EXPECT_EQ(MsiGetDatabaseState(raw), MSIDBSTATE_READ);
    // The pointer is a temporary that dies at the end of this statement, and the last release
    // closes the handle; its state can then no longer be read.
    MsiDatabase::Attach(raw, true);
    EXPECT_EQ(MsiGetDatabaseState(raw), MSIDBSTATE_ERROR);

    MsiSmartPtr<MsiDatabase> none = MsiDatabase::Attach(0, true);
    // The null text depends on the handle alone, even when the wrapper was told to own it.
    EXPECT_EQ(Text(none->Describe(text)), L"<Null MSI Database Handle>");
}

TEST_F(Database, DeleteOnReleaseRemovesTheFileWhenTheLastHolderGoes)
{
    MsiSmartPtr<MsiDatabase> database = OpenCopy("scratch.msi");
    database->SetDeleteOnRelease(true);
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(L"SELECT * FROM `Property`");
    // The view still holds a reference to the database, so this release is not the last one and
    // the file must stay. Only when the view goes is the database closed and its file deleted.
    database.Reset();
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "scratch.msi"));
    view.Reset();
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "scratch.msi"));
}

TEST_F(Database, TransformErrorsAreRaised)
{
    MsiSmartPtr<MsiDatabase> database = OpenCopy("transform.msi");
    folder.Write("bogus.mst", "not a transform");
    // A file that is not there and a file that is no transform must both raise the error instead
    // of leaving the database silently unchanged.
    EXPECT_THROW(database->ApplyTransform(folder.WindowsPath("missing.mst").c_str(), 0), MsiInstallerError);
    EXPECT_THROW(database->ApplyTransform(folder.WindowsPath("bogus.mst").c_str(), 0), MsiInstallerError);
}

} // namespace
