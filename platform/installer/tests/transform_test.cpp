// Transforms between packages built with wixl: generated, summarised, applied back with libmsi, and
// refused when they meet an error condition the caller did not ask to be ignored.
#include "platform/installer/compound_file.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/transform_format.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using kovo_testing::ScratchFolder;
using msi_test::Handle;
using msi_test::Rows;


namespace {

// Sorted so that two databases can be compared by their tables, whatever order the query gives
// them in.
std::vector<std::wstring> TableNames(MSIHANDLE db)
{
    auto names = Rows(db, L"SELECT `Name` FROM `_Tables`");
    std::sort(names.begin(), names.end());
    return names;
}

// A table's archive text with its rows sorted: a transform carries rows, not their order in the file.
std::string ExportSorted(const ScratchFolder& folder, MSIHANDLE db, const std::wstring& table)
{
    // A failed export is only noted below and does not end the function, so an older export left
    // here would be read as if it were this table's.
    std::filesystem::remove(folder.Path() / "export.idt");
    // The database library writes a table's streams into a folder named after the table under the working
    // folder, not the export folder: both are the scratch folder here, so that nothing stays behind.
    const kovo_testing::WorkingDirectoryGuard back;
    std::filesystem::current_path(folder.Path());
    EXPECT_EQ(MsiDatabaseExportW(db, table.c_str(), folder.WindowsPath("").c_str(), L"export.idt"), ERROR_SUCCESS);
    std::ifstream in(folder.Path() / "export.idt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The first three lines of an archive are the column names, the column types and the table
    // name with its keys. They must stay in place, so sorting starts at the fourth; with five
    // lines only the last two can swap. The check also keeps `begin() + 3` inside the list when
    // the export is short or missing.
    if (lines.size() > 3)
        std::sort(lines.begin() + 3, lines.end());
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Builds the pair of packages that the tests generate their transforms from, and leaves both
// untouched afterwards: tests open them read-only or work on copies in the scratch folder.
class TransformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kovo_testing::PackageSpec base;
        // Against the list for the changed package below, ALPHA stays the same, BETA gets a new
        // value, GAMMA goes and DELTA is new. One transform thus has to update, delete and add
        // rows. DELTA also holds a character outside ASCII, which the tests on texts look for.
        base.properties = {{"ALPHA", "one"}, {"BETA", "two"}, {"GAMMA", "three"}};
        basePackage = kovo_testing::BuildPackage(folder, "base.msi", base);
        kovo_testing::PackageSpec changed = base;
        changed.version = "1.1.0";
        changed.properties = {{"ALPHA", "one"}, {"BETA", "zwei"}, {"DELTA", "four \xc3\xa4"}};
        changed.files.push_back({"F2", "two.txt", "two\n"});
        changedPackage = kovo_testing::BuildPackage(folder, "changed.msi", changed);
        ASSERT_FALSE(basePackage.empty());
        ASSERT_FALSE(changedPackage.empty());
        // A table wixl does not make, with a binary cell, in the changed package only.
        folder.Write("blob.bin", std::string("\x00\x01binary\xff", 9));
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("changed.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Notes` (`Id` SHORT NOT NULL, `Text` LONGCHAR LOCALIZABLE, `Data` OBJECT PRIMARY KEY `Id`)"),
                  ERROR_SUCCESS);
        // The record has one field for each question mark of the INSERT that uses it, numbered
        // from 1: the id, the text and the stream.
        Handle record(MsiCreateRecord(3));
        MsiRecordSetInteger(record, 1, 7);
        MsiRecordSetStringW(record, 2, L"seven");
        ASSERT_EQ(MsiRecordSetStreamW(record, 3, folder.WindowsPath("blob.bin").c_str()), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Notes` (`Id`, `Text`, `Data`) VALUES (?, ?, ?)", record), ERROR_SUCCESS);
        // A negative key and a row without a stream, so that the transform has to carry a signed
        // number and an empty binary cell as well.
        ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Notes` (`Id`, `Text`) VALUES (-3, 'minus three')"), ERROR_SUCCESS);
        // The tests open changed.msi again by its path, so the new table has to be in the file and
        // not just in this handle.
        ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    }

    // Opens base.msi copied to `name` for changing.
    MSIHANDLE OpenBaseCopy(const std::string& name)
    {
        // Loops ask for the same name again and again; overwriting gives each round a base package
        // that no earlier round has touched.
        std::filesystem::copy_file(basePackage, folder.Path() / name, std::filesystem::copy_options::overwrite_existing);
        MSIHANDLE db = 0;
        // A fatal check cannot be used in a function that returns a value. A failed open is noted
        // here and the caller gets 0. On success the caller owns the handle, and the tests put it
        // in a Handle at once.
        EXPECT_EQ(MsiOpenDatabaseW(folder.WindowsPath(name).c_str(), MSIDBOPEN_TRANSACT, &db), ERROR_SUCCESS);
        return db;
    }

    MSIHANDLE OpenReadOnly(const std::string& name)
    {
        MSIHANDLE db = 0;
        EXPECT_EQ(MsiOpenDatabaseW(folder.WindowsPath(name).c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
        return db;
    }

    // Writes the transform that turns base.msi into changed.msi. The order of the two handles
    // matters: the changed database comes first and the one it is compared with second. Swapped,
    // the transform would lead the other way.
    UINT Generate(const std::string& transform)
    {
        Handle changed(OpenReadOnly("changed.msi")), base(OpenReadOnly("base.msi"));
        return MsiDatabaseGenerateTransformW(changed, base, folder.WindowsPath(transform).c_str(), 0, 0);
    }

    ScratchFolder folder{"transform"};
    std::filesystem::path basePackage, changedPackage;
};

} // namespace

TEST_F(TransformTest, AppliedTransformReproducesTheChangedPackage)
{
    ASSERT_EQ(Generate("change.mst"), ERROR_SUCCESS);
    {
        // The inner scope closes the database after the commit, so the comparison below reads what
        // was written to the file.
        Handle db(OpenBaseCopy("result.msi"));
        ASSERT_EQ(MsiDatabaseApplyTransformW(db, folder.WindowsPath("change.mst").c_str(), 0), ERROR_SUCCESS);
        ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    }
    Handle db(OpenReadOnly("result.msi")), changed(OpenReadOnly("changed.msi"));
    auto tables = TableNames(changed);
    // Fatal, because the loop below exports every table of the changed package from both databases
    // and needs each to exist in both.
    ASSERT_EQ(TableNames(db), tables);
    // Keeps the comparison from passing on two databases that both lack the table added by hand.
    ASSERT_TRUE(std::find(tables.begin(), tables.end(), L"Notes") != tables.end());
    // Both exports go through the same export.idt. That works because each call removes the old
    // file and returns its text before the other call starts.
    for (const auto& table : tables)
        EXPECT_EQ(ExportSorted(folder, db, table), ExportSorted(folder, changed, table)) << std::string(table.begin(), table.end());
    // The rows the transform touched, read through the database functions.
    auto touched = Rows(db, L"SELECT `Property`, `Value` FROM `Property` WHERE `Property`='BETA' OR `Property`='DELTA' OR "
                            L"`Property`='GAMMA' OR `Property`='ProductVersion'");
    std::sort(touched.begin(), touched.end());
    // The query also asks for GAMMA, and its absence from the three rows shows that the transform
    // deleted it.
    EXPECT_EQ(touched, (std::vector<std::wstring>{L"BETA\tzwei", L"DELTA\tfour \u00e4", L"ProductVersion\t1.1.0"}));
    // An export keeps stream contents out of the table's text, so the binary cell is read and
    // compared by itself.
    Handle view, row;
    ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT `Data` FROM `Notes` WHERE `Id`=7", view.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewFetch(view, row.out()), ERROR_SUCCESS);
    char bytes[32] = {};
    // Goes in as the room in the buffer and comes back as the number of bytes read. The text is
    // built with that length because the data starts with a zero byte, which would otherwise end
    // it.
    DWORD length = sizeof bytes;
    ASSERT_EQ(MsiRecordReadStream(row, 1, bytes, &length), ERROR_SUCCESS);
    EXPECT_EQ(std::string(bytes, length), std::string("\x00\x01binary\xff", 9));
}

TEST_F(TransformTest, GenerationAnswersWhetherDatabasesDiffer)
{
    // `again` is a second handle on the same file as `base`, so equality is tested both between
    // two handles and for one handle given twice.
    Handle changed(OpenReadOnly("changed.msi")), base(OpenReadOnly("base.msi")), again(OpenReadOnly("base.msi"));
    std::wstring path = folder.WindowsPath("none.mst");
    EXPECT_EQ(MsiDatabaseGenerateTransformW(base, again, path.c_str(), 0, 0), ERROR_NO_DATA);
    EXPECT_EQ(MsiDatabaseGenerateTransformW(base, base, path.c_str(), 0, 0), ERROR_NO_DATA);
    // Checked before any call that could create the file: finding no difference must not leave an
    // empty transform behind.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "none.mst"));
    // Without a file name only the answer comes back.
    EXPECT_EQ(MsiDatabaseGenerateTransformW(changed, base, nullptr, 0, 0), ERROR_SUCCESS);
    EXPECT_EQ(MsiDatabaseGenerateTransformW(base, again, nullptr, 0, 0), ERROR_NO_DATA);

    // Each case has a single wrong argument and valid ones otherwise, so the expected code can
    // come from that argument only.
    struct Case { MSIHANDLE database, reference; int reserved1, reserved2; UINT expected; };
    const Case cases[] = {
        {0, base, 0, 0, ERROR_INVALID_HANDLE},
        {changed, 0, 0, 0, ERROR_INVALID_HANDLE},
        {changed, 0xdead, 0, 0, ERROR_INVALID_HANDLE},
        {changed, base, 1, 0, ERROR_INVALID_PARAMETER},
        {changed, base, 0, 1, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MsiDatabaseGenerateTransformW(c.database, c.reference, path.c_str(), c.reserved1, c.reserved2), c.expected)
            << c.database << " " << c.reference << " " << c.reserved1 << " " << c.reserved2;
    // A folder that does not exist leaves no file behind.
    EXPECT_EQ(MsiDatabaseGenerateTransformW(changed, base, folder.WindowsPath("no/such/dir/t.mst").c_str(), 0, 0),
              ERROR_INSTALL_TRANSFORM_FAILURE);
    // Looks for the topmost missing folder, so this also fails if the call creates part of the
    // path.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "no"));
}

TEST_F(TransformTest, SummaryInformationCarriesConditionsAndValidation)
{
    // The transform has to exist first: the summary is added to a file already there, as the
    // refusal of missing.mst below shows.
    ASSERT_EQ(Generate("change.mst"), ERROR_SUCCESS);
    std::wstring path = folder.WindowsPath("change.mst");
    const int conditions = MSITRANSFORM_ERROR_ADDEXISTINGROW | MSITRANSFORM_ERROR_UPDATEMISSINGROW;
    const int validation = MSITRANSFORM_VALIDATE_PRODUCT | MSITRANSFORM_VALIDATE_NEWGREATERBASEVERSION;
    {
        Handle changed(OpenReadOnly("changed.msi")), base(OpenReadOnly("base.msi"));
        // The refused calls come before the accepted one, and the summary read afterwards must be
        // that of the accepted call.
        EXPECT_EQ(MsiCreateTransformSummaryInfoW(changed, base, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(MsiCreateTransformSummaryInfoW(0, base, path.c_str(), 0, 0), ERROR_INVALID_HANDLE);
        EXPECT_EQ(MsiCreateTransformSummaryInfoW(changed, base, folder.WindowsPath("missing.mst").c_str(), 0, 0), ERROR_OPEN_FAILED);
        ASSERT_EQ(MsiCreateTransformSummaryInfoW(changed, base, path.c_str(), conditions, validation), ERROR_SUCCESS);
    }
    Handle summary;
    ASSERT_EQ(MsiGetSummaryInformationW(0, path.c_str(), 0, summary.out()), ERROR_SUCCESS);
    // Every property asked for here must be stored as an integer; the type is checked before the
    // value is compared, with the property id in the message.
    auto integer = [&summary](UINT property) {
        UINT type = 0;
        INT value = 0;
        FILETIME time{};
        DWORD length = 0;
        EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary, property, &type, &value, &time, nullptr, &length), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<UINT>(VT_I4)) << property;
        return value;
    };
    auto text = [&summary](UINT property) {
        UINT type = 0;
        INT value = 0;
        FILETIME time{};
        wchar_t buffer[256] = {};
        // 256 characters including the terminator. The call replaces it with the length of the
        // text, which then cuts the buffer to size.
        DWORD length = 256;
        EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary, property, &type, &value, &time, buffer, &length), ERROR_SUCCESS);
        return std::wstring(buffer, length);
    };
    // One integer holds both sets of flags, validation in the upper 16 bits and error conditions
    // in the lower. Here validation is 0x402 and the conditions are 0x11, so the stored value is
    // 0x04020011.
    EXPECT_EQ(integer(PID_CHARCOUNT), (validation << 16) | conditions);
    EXPECT_EQ(integer(PID_PAGECOUNT), 200);
    EXPECT_EQ(text(PID_TITLE), L"Transform");
    EXPECT_EQ(text(PID_TEMPLATE), L"Intel;1033");
    EXPECT_EQ(text(PID_LASTAUTHOR), L"Intel;1033");
    // Product code and version of the base come first, then those of the changed package, then the
    // upgrade code. The versions 1.0.0 and 1.1.0 show the order, since the product code is the
    // same in both.
    EXPECT_EQ(text(PID_REVNUMBER),
              L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}1.0.0;{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}1.1.0;"
              L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1002}");
    summary.out();
    // The summary stream does not disturb applying.
    Handle db(OpenBaseCopy("result.msi"));
    // A mask of 0 suppresses nothing. The conditions written into the summary are not needed, as a
    // fresh copy of the base meets none.
    ASSERT_EQ(MsiDatabaseApplyTransformW(db, path.c_str(), 0), ERROR_SUCCESS);
    EXPECT_EQ(Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property`='BETA'"), std::vector<std::wstring>{L"zwei"});
}

namespace {

// Export text of the Property table and the table list: what a refused transform must leave alone.
std::string Fingerprint(const ScratchFolder& folder, MSIHANDLE db)
{
    // Covers the rows of Property and the names of all tables, but not the rows of the other
    // tables. Comparing it before and after a refused transform shows changed properties and added
    // or dropped tables.
    std::string text = ExportSorted(folder, db, L"Property");
    for (const auto& table : TableNames(db))
        text += std::string(table.begin(), table.end()) + "\n";
    return text;
}

} // namespace

TEST_F(TransformTest, ConditionsOutsideTheMaskRefuseTheWholeTransform)
{
    ASSERT_EQ(Generate("change.mst"), ERROR_SUCCESS);
    std::wstring path = folder.WindowsPath("change.mst");
    // An archive that carries no rows: two empty lines and then the code page with the name
    // _ForceCodepage. Importing it changes just the code page of the database.
    folder.Write("codepage/cp.idt", "\r\n\r\n1250\t_ForceCodepage\r\n");
    // `conditions` must be the exact set that the copy meets. A flag too many would make the loop
    // below expect a refusal that does not come, and a missing one would make the final apply
    // fail.
    struct Case {
        const char* name;
        const char* copyOf;
        const wchar_t* prepare;  // a statement run on the copy first, or an archive imported
        int conditions;          // what applying then meets
    };
    // Applying to changed.msi meets three conditions at once: DELTA is already there, GAMMA is
    // already gone and the table Notes exists. BETA still has its row, so the update finds what it
    // needs.
    const Case cases[] = {
        {"fresh copy", "base.msi", nullptr, 0},
        {"applied twice", "changed.msi", nullptr,
         MSITRANSFORM_ERROR_ADDEXISTINGROW | MSITRANSFORM_ERROR_DELMISSINGROW | MSITRANSFORM_ERROR_ADDEXISTINGTABLE},
        {"changed row gone", "base.msi", L"DELETE FROM `Property` WHERE `Property`='BETA'", MSITRANSFORM_ERROR_UPDATEMISSINGROW},
        {"deleted row gone", "base.msi", L"DELETE FROM `Property` WHERE `Property`='GAMMA'", MSITRANSFORM_ERROR_DELMISSINGROW},
        {"other codepage", "base.msi", L"cp.idt", MSITRANSFORM_ERROR_CHANGECODEPAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(folder.Path() / c.copyOf, folder.Path() / "target.msi", std::filesystem::copy_options::overwrite_existing);
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("target.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        // The ending decides how the text is used: an .idt name is imported from the codepage
        // folder, any other text is run as a statement, and null leaves the copy as it is.
        if (c.prepare && std::wstring(c.prepare).ends_with(L".idt")) {
            ASSERT_EQ(MsiDatabaseImportW(db, folder.WindowsPath("codepage").c_str(), c.prepare), ERROR_SUCCESS);
        } else if (c.prepare) {
            ASSERT_EQ(msi_test::Run(db, c.prepare), ERROR_SUCCESS);
        }
        // Taken after the preparation, so that the prepared change itself does not count as a
        // difference.
        std::string before = Fingerprint(folder, db);
        // Each condition left out of the mask alone refuses the transform, and nothing changes.
        for (int bit = 1; bit <= MSITRANSFORM_ERROR_CHANGECODEPAGE; bit <<= 1) {
            if (!(c.conditions & bit))
                continue;
            EXPECT_EQ(MsiDatabaseApplyTransformW(db, path.c_str(), c.conditions & ~bit), ERROR_INSTALL_TRANSFORM_FAILURE) << bit;
            EXPECT_EQ(Fingerprint(folder, db), before) << bit;
        }
        // Runs on the same handle that has just refused the transform, so success also shows that
        // the refusals left the database fit for use.
        ASSERT_EQ(MsiDatabaseApplyTransformW(db, path.c_str(), c.conditions), ERROR_SUCCESS);
        auto values = Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property`='BETA' OR `Property`='DELTA'");
        // Sorted to match the expected lists, where "four" comes before "zwei".
        std::sort(values.begin(), values.end());
        // A suppressed "add existing row" replaces the row; a suppressed "update missing row" adds nothing.
        EXPECT_EQ(values, c.conditions & MSITRANSFORM_ERROR_UPDATEMISSINGROW ? std::vector<std::wstring>{L"four \u00e4"}
                                                                             : (std::vector<std::wstring>{L"four \u00e4", L"zwei"}));
    }
}

TEST_F(TransformTest, TablesDroppedWidenedAndChangedPastTheMask)
{
    // Reference: base plus a table of 17 columns and a table to drop; database: the wide table with
    // one more column and a change in its 17th column, the other table gone.
    std::wstring create = L"CREATE TABLE `Wide` (`Id` CHAR(10) NOT NULL";
    // With `Id` in front, the loop makes 17 columns, and `C16` is the seventeenth.
    for (int i = 1; i <= 16; ++i)
        create += L", `C" + std::to_wstring(i) + L"` SHORT";
    create += L" PRIMARY KEY `Id`)";
    // A fatal check inside this lambda leaves only the lambda, not the test, so after a failed
    // build the lines below still run and fail on their own.
    auto build = [&](const std::string& name, bool changed) {
        std::filesystem::copy_file(basePackage, folder.Path() / name, std::filesystem::copy_options::overwrite_existing);
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath(name).c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, create.c_str()), ERROR_SUCCESS);
        // Most cells are left empty on purpose: the transform has to tell an empty cell from one
        // that holds a number, in both rows.
        ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Wide` (`Id`, `C1`, `C16`) VALUES ('a', 1, 16)"), ERROR_SUCCESS);
        ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Wide` (`Id`, `C2`) VALUES ('b', 2)"), ERROR_SUCCESS);
        if (changed) {
            // The column has to be added before the updates, as the next statement already fills
            // it.
            ASSERT_EQ(msi_test::Run(db, L"ALTER TABLE `Wide` ADD `Extra` CHAR(20)"), ERROR_SUCCESS);
            // Changes the seventeenth column and the new eighteenth in one row, and the negative
            // value tests signed numbers as well. Row 'b' gets a change near the front, in a cell
            // that was empty before.
            ASSERT_EQ(msi_test::Run(db, L"UPDATE `Wide` SET `C16`=-16, `Extra`='more' WHERE `Id`='a'"), ERROR_SUCCESS);
            ASSERT_EQ(msi_test::Run(db, L"UPDATE `Wide` SET `C3`=3 WHERE `Id`='b'"), ERROR_SUCCESS);
        } else {
            // Only the reference gets this table, so the transform has to drop it along with its
            // row.
            ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Gone` (`Key` SHORT NOT NULL PRIMARY KEY `Key`)"), ERROR_SUCCESS);
            ASSERT_EQ(msi_test::Run(db, L"INSERT INTO `Gone` (`Key`) VALUES (5)"), ERROR_SUCCESS);
        }
        ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    };
    build("old.msi", false);
    build("new.msi", true);
    // Copies without leave to overwrite, so result.msi must not exist yet; the scratch folder is
    // new for each test.
    std::filesystem::copy_file(folder.Path() / "old.msi", folder.Path() / "result.msi");
    std::wstring path = folder.WindowsPath("schema.mst");
    {
        Handle changed(OpenReadOnly("new.msi")), original(OpenReadOnly("old.msi"));
        ASSERT_EQ(MsiDatabaseGenerateTransformW(changed, original, path.c_str(), 0, 0), ERROR_SUCCESS);
    }
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("result.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseApplyTransformW(db, path.c_str(), 0), ERROR_SUCCESS);
    Handle expected(OpenReadOnly("new.msi"));
    ASSERT_EQ(TableNames(db), TableNames(expected));
    EXPECT_EQ(ExportSorted(folder, db, L"Wide"), ExportSorted(folder, expected, L"Wide"));
    // _Columns lists every column of every table, so this compares the layout itself: the added
    // column must be there and those of the dropped table gone.
    EXPECT_EQ(ExportSorted(folder, db, L"_Columns"), ExportSorted(folder, expected, L"_Columns"));
    // Again: the dropped table is missing now.
    EXPECT_EQ(MsiDatabaseApplyTransformW(db, path.c_str(), MSITRANSFORM_ERROR_UPDATEMISSINGROW), ERROR_INSTALL_TRANSFORM_FAILURE);
    // The same transform on the same database now passes, because the mask names the missing table
    // together with the rows that already exist or are already gone.
    EXPECT_EQ(MsiDatabaseApplyTransformW(db, path.c_str(),
                                         MSITRANSFORM_ERROR_DELMISSINGTABLE | MSITRANSFORM_ERROR_ADDEXISTINGROW |
                                             MSITRANSFORM_ERROR_DELMISSINGROW),
              ERROR_SUCCESS);
}

TEST_F(TransformTest, DamagedTransformsAreRefusedWithoutChanges)
{
    ASSERT_EQ(Generate("change.mst"), ERROR_SUCCESS);
    std::string bytes;
    {
        std::ifstream in(folder.Path() / "change.mst", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Damage spread over the sectors behind the header: streams, pool and directory.
    for (size_t step : {7u, 31u, 101u}) {
        std::string damaged = bytes;
        // Starts at 512 to leave the header of the compound file whole, so the damage lies in its
        // contents. XOR with a value other than zero changes every byte it touches.
        for (size_t i = 512; i < damaged.size(); i += step)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        folder.Write("damaged.mst", damaged);
        // Each round starts from a fresh copy of the base, so a change let through in one round
        // cannot hide in the next.
        Handle db(OpenBaseCopy("target.msi"));
        std::string before = Fingerprint(folder, db);
        EXPECT_EQ(MsiDatabaseApplyTransformW(db, folder.WindowsPath("damaged.mst").c_str(), 0), ERROR_INSTALL_TRANSFORM_FAILURE) << step;
        EXPECT_EQ(Fingerprint(folder, db), before) << step;
    }
}

TEST_F(TransformTest, InconsistentStreamsAreRefusedWithoutChanges)
{
    using namespace msi_service::transform_format;
    ASSERT_EQ(Generate("change.mst"), ERROR_SUCCESS);
    // Here the file is taken apart into streams and written again, so the container stays well
    // formed and only the contents of one stream are wrong.
    auto original = msi_service::ReadCompoundFile((folder.Path() / "change.mst").string());
    ASSERT_TRUE(original.has_value());
    // Streams are stored under encoded names, so the plain table names would not be found in the
    // map.
    const std::string pool = EncodeTableStreamName(kStringPoolTable), data = EncodeTableStreamName(kStringDataTable);
    const std::string property = EncodeTableStreamName("Property"), columns = EncodeTableStreamName("_Columns");
    // Both streams must exist before they are damaged: `[]` would create an absent one as an empty
    // text, and taking the last byte off an empty text is undefined.
    ASSERT_TRUE(original->streams.count(property) && original->streams.count(columns));
    struct Case {
        const char* name;
        // A plain function pointer, which is enough because the three lambdas below capture
        // nothing and get the stream by name.
        void (*damage)(msi_service::CompoundFile&, const std::string& stream);
        std::string stream;
    };
    auto drop = [](msi_service::CompoundFile& file, const std::string& stream) { file.streams.erase(stream); };
    // One byte less is enough to break a stream made of fixed-size entries or rows, and also the
    // match between the string data and the lengths in the pool.
    auto cut = [](msi_service::CompoundFile& file, const std::string& stream) { file.streams[stream].pop_back(); };
    auto grow = [](msi_service::CompoundFile& file, const std::string& stream) { file.streams[stream] += "xyz"; };
    const Case cases[] = {
        {"no string pool", drop, pool},
        {"no string data", drop, data},
        {"pool of a broken length", cut, pool},
        {"string data shorter than the pool says", cut, data},
        {"string data longer than the pool says", grow, data},
        {"row cut short", cut, property},
        {"column rows cut short", cut, columns},
    };
    for (const auto& c : cases) {
        // The damage goes to a copy, as each case needs the whole file and the last check writes
        // the original back unchanged.
        auto file = *original;
        c.damage(file, c.stream);
        ASSERT_TRUE(msi_service::WriteCompoundFile((folder.Path() / "broken.mst").string(), file)) << c.name;
        Handle db(OpenBaseCopy("target.msi"));
        std::string before = Fingerprint(folder, db);
        EXPECT_EQ(MsiDatabaseApplyTransformW(db, folder.WindowsPath("broken.mst").c_str(), 0), ERROR_INSTALL_TRANSFORM_FAILURE) << c.name;
        EXPECT_EQ(Fingerprint(folder, db), before) << c.name;
    }
    // The file as read and written again still applies.
    ASSERT_TRUE(msi_service::WriteCompoundFile((folder.Path() / "again.mst").string(), *original));
    Handle db(OpenBaseCopy("target.msi"));
    // Shows that taking the file apart and writing it again does no harm, so the refusals above
    // come from the damage.
    EXPECT_EQ(MsiDatabaseApplyTransformW(db, folder.WindowsPath("again.mst").c_str(), 0), ERROR_SUCCESS);
}

TEST_F(TransformTest, ATransformIsNoDatabase)
{
    ASSERT_EQ(Generate("change.mst"), ERROR_SUCCESS);
    Handle db;
    // A transform is a compound file too, so it must be recognised by its contents and refused as
    // a package.
    EXPECT_EQ(MsiOpenDatabaseW(folder.WindowsPath("change.mst").c_str(), MSIDBOPEN_READONLY, db.out()), ERROR_INSTALL_PACKAGE_INVALID);
    std::ifstream log(folder.Path() / "machine" / "machine.log");
    std::string line, last;
    while (std::getline(log, line))
        last = line;
    // The text behind the first "] " has to give the reason as well as the path, so a refusal for
    // some other fault would not pass.
    EXPECT_EQ(last.substr(last.find("] ") + 2), "installer: refused " + (folder.Path() / "change.mst").string() + ": a transform, not a database");
}

// The transform's pool holds "four ä" in UTF-8; its two bytes for "ä" are replaced by others of the same length.
TEST_F(TransformTest, TextsThePoolOrTheDatabaseCannotHoldAreRefusedBeforeAnyChange)
{
    using namespace msi_service::transform_format;
    ASSERT_EQ(Generate("change.mst"), ERROR_SUCCESS);
    auto original = msi_service::ReadCompoundFile((folder.Path() / "change.mst").string());
    ASSERT_TRUE(original.has_value());
    const std::string data = EncodeTableStreamName(kStringDataTable);
    size_t at = original->streams[data].find("four \xc3\xa4");
    // Fatal because replacing at a position that was not found would throw.
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* name;
        const char* bytes;
    };
    // The first pair can never occur in UTF-8. The second is valid UTF-8 for U+0416, so it passes
    // the check of the pool and must be caught by the code page of the database.
    const Case cases[] = {
        {"not UTF-8 in a UTF-8 pool", "\xff\xfe"},
        {"Cyrillic for a code-page-0 database", "\xd0\x96"},
    };
    for (const Case& c : cases) {
        auto file = *original;
        // Skips the five characters of "four " and swaps the two bytes behind them. As the length
        // stays the same, the pool's lengths still match the data and only the text itself can be
        // the cause.
        file.streams[data].replace(at + 5, 2, c.bytes);
        ASSERT_TRUE(msi_service::WriteCompoundFile((folder.Path() / "texts.mst").string(), file)) << c.name;
        Handle db(OpenBaseCopy("target.msi"));
        std::string before = Fingerprint(folder, db);
        EXPECT_EQ(MsiDatabaseApplyTransformW(db, folder.WindowsPath("texts.mst").c_str(), 0), ERROR_INSTALL_TRANSFORM_FAILURE) << c.name;
        EXPECT_EQ(Fingerprint(folder, db), before) << c.name;
        // Committing after the refusal must still work, so the handle has to stay usable.
        EXPECT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS) << c.name;
    }
}
