// Idt archives, code pages and merging on wixl-built packages, cross-checked with msiinfo.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using kovo_testing::ScratchFolder;
using msi_test::Handle;
using msi_test::Rows;
using Lines = std::vector<std::wstring>;

namespace {

// Binary mode keeps the CR LF line ends that the archive comparisons depend on. A missing file
// reads as an empty string.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts from a fresh package with the property ALPHA set to "one", open for changes in
// `db`. Its edits reach a.msi only through MsiDatabaseCommit, which has to come before any look at
// the file from outside.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        spec.properties = {{"ALPHA", "one"}};
        package = kovo_testing::BuildPackage(folder, "a.msi", spec);
        ASSERT_FALSE(package.empty());
        ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("a.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
    }

    // Declared before `db`, so it is destroyed after it and the folder outlives the handle on the
    // package inside.
    ScratchFolder folder{"archives"};
    // Kept as a member so that the merge tests can build a second package that differs only where
    // they want it to.
    kovo_testing::PackageSpec spec;
    std::filesystem::path package;
    Handle db;
};

TEST_F(ArchiveTest, ExportMatchesMsiinfoAndImportRoundTrips)
{
    std::wstring dir = folder.WindowsPath("");
    ASSERT_EQ(MsiDatabaseExportW(db, L"Property", dir.c_str(), L"Property.idt"), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(folder.Path() / "Property.idt"), kovo_testing::ExportWithMsiinfo(package, "Property"));

    // A capital type letter marks a column that may be null. `Count` is I2, so the empty cell of
    // the second row is allowed and reads back as null.
    folder.Write("Things.idt", "Key\tCount\r\ns20\tI2\r\nThings\tKey\r\nfirst\t1\r\nsecond\t\r\n");
    ASSERT_EQ(MsiDatabaseImportW(db, dir.c_str(), L"Things.idt"), ERROR_SUCCESS);
    EXPECT_EQ(Rows(db, L"SELECT `Key`, `Count` FROM `Things`"), (Lines{L"first\t1", L"second\t"}));
    // msiinfo reads the package file, which does not have the new table before this.
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    EXPECT_EQ(kovo_testing::ExportWithMsiinfo(package, "Things"), ReadFile(folder.Path() / "Things.idt"));

    // A missing archive and a missing folder both answer as a bad path, while an unknown table in
    // a good folder is a failed function.
    EXPECT_EQ(MsiDatabaseImportW(db, dir.c_str(), L"missing.idt"), ERROR_BAD_PATHNAME);
    EXPECT_EQ(MsiDatabaseExportW(db, L"NoSuchTable", dir.c_str(), L"x.idt"), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(MsiDatabaseExportW(db, L"Property", folder.WindowsPath("no-folder").c_str(), L"x.idt"), ERROR_BAD_PATHNAME);
}

// _ForceCodepage is no stored table but a way to read and set the database's code page. Its
// archive has two empty lines and then the number with the name; a fresh package gives 0.
TEST_F(ArchiveTest, ForcedCodepage)
{
    std::wstring dir = folder.WindowsPath("");
    ASSERT_EQ(MsiDatabaseExportW(db, L"_ForceCodepage", dir.c_str(), L"cp.idt"), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(folder.Path() / "cp.idt"), "\r\n\r\n0\t_ForceCodepage\r\n");

    folder.Write("cp1252.idt", "\r\n\r\n1252\t_ForceCodepage\r\n");
    ASSERT_EQ(MsiDatabaseImportW(db, dir.c_str(), L"cp1252.idt"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseExportW(db, L"_ForceCodepage", dir.c_str(), L"cp.idt"), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(folder.Path() / "cp.idt"), "\r\n\r\n1252\t_ForceCodepage\r\n");
}

TEST_F(ArchiveTest, MergeAddsRowsAndTablesAndCountsConflicts)
{
    // ALPHA exists on both sides with different values and so conflicts; EXTRA is a new row, and
    // `Notes` below a new table.
    kovo_testing::PackageSpec otherSpec = spec;
    otherSpec.properties = {{"ALPHA", "different"}, {"EXTRA", "new"}};
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "b.msi", otherSpec).empty());
    Handle other;
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("b.msi").c_str(), MSIDBOPEN_TRANSACT, other.out()), ERROR_SUCCESS);
    ASSERT_EQ(msi_test::Run(other, L"CREATE TABLE `Notes` (`Id` SHORT NOT NULL, `Text` LONGCHAR LOCALIZABLE PRIMARY KEY `Id`)"), ERROR_SUCCESS);
    ASSERT_EQ(msi_test::Run(other, L"INSERT INTO `Notes` (`Id`, `Text`) VALUES (1, 'hello')"), ERROR_SUCCESS);

    // A conflict makes the call answer with failure, but the rest of the merge is still done. The
    // error table gets a row per table with conflicts, here one for `Property` with a count of 1.
    EXPECT_EQ(MsiDatabaseMergeW(db, other, L"_MergeErrors"), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(Rows(db, L"SELECT `Table`, `NumRowMergeConflicts` FROM `_MergeErrors`"), Lines{L"Property\t1"});
    // The conflicting row keeps the target's value; the table's other new rows and new tables arrive.
    EXPECT_EQ(Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ALPHA'"), Lines{L"one"});
    EXPECT_EQ(Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property` = 'EXTRA'"), Lines{L"new"});
    EXPECT_EQ(Rows(db, L"SELECT `Id`, `Text` FROM `Notes`"), Lines{L"1\thello"});

    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    EXPECT_EQ(kovo_testing::ExportWithMsiinfo(package, "_MergeErrors"),
              "Table\tNumRowMergeConflicts\r\ns255\ti2\r\n_MergeErrors\tTable\r\nProperty\t1\r\n");
    // L0 is the archive's form of a nullable, localizable text column without a length limit, so
    // the column definition came over along with the row.
    EXPECT_EQ(kovo_testing::ExportWithMsiinfo(package, "Notes"), "Id\tText\r\ni2\tL0\r\nNotes\tId\r\n1\thello\r\n");

    // Merging the same again: nothing new, the same conflict.
    EXPECT_EQ(MsiDatabaseMergeW(db, other, nullptr), ERROR_FUNCTION_FAILED);
    // Without conflicts: success.
    Handle third;
    // A second handle on the same file sees its last committed state, which already holds the
    // first merge. Rows present on both sides with equal values are no conflict.
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("a.msi").c_str(), MSIDBOPEN_READONLY, third.out()), ERROR_SUCCESS);
    EXPECT_EQ(MsiDatabaseMergeW(db, third, L"_MergeErrors"), ERROR_SUCCESS);
    // A database cannot be merged into itself; that is refused as a bad argument, not counted as a
    // merge without conflicts.
    EXPECT_EQ(MsiDatabaseMergeW(db, db, nullptr), ERROR_INVALID_PARAMETER);
}

// Both tables have the same name and the same key column, but one `Id` is a number and the other a
// text. This answers with an error of its own, distinct from the one for row conflicts.
TEST_F(ArchiveTest, MergeRefusesADifferentTableLayout)
{
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "b.msi", spec).empty());
    Handle other;
    ASSERT_EQ(MsiOpenDatabaseW(folder.WindowsPath("b.msi").c_str(), MSIDBOPEN_TRANSACT, other.out()), ERROR_SUCCESS);
    ASSERT_EQ(msi_test::Run(db, L"CREATE TABLE `Notes` (`Id` SHORT NOT NULL PRIMARY KEY `Id`)"), ERROR_SUCCESS);
    ASSERT_EQ(msi_test::Run(other, L"CREATE TABLE `Notes` (`Id` CHAR(10) NOT NULL PRIMARY KEY `Id`)"), ERROR_SUCCESS);
    EXPECT_EQ(MsiDatabaseMergeW(db, other, L"_MergeErrors"), ERROR_DATATYPE_MISMATCH);
}

} // namespace

namespace {

// A file that is not there fails to open; one that is there but holds no transform, even an empty
// one, is a transform failure. With a null handle the handle's error is the one reported, although
// the file is bad as well.
TEST_F(ArchiveTest, TransformsThatAreNoTransforms)
{
    folder.Write("garbage.mst", std::string(4096, 'x'));
    folder.Write("empty.mst", "");
    EXPECT_EQ(MsiDatabaseApplyTransformW(db, folder.WindowsPath("missing.mst").c_str(), 0), ERROR_OPEN_FAILED);
    EXPECT_EQ(MsiDatabaseApplyTransformW(db, folder.WindowsPath("garbage.mst").c_str(), 0), ERROR_INSTALL_TRANSFORM_FAILURE);
    EXPECT_EQ(MsiDatabaseApplyTransformW(db, folder.WindowsPath("empty.mst").c_str(), 0), ERROR_INSTALL_TRANSFORM_FAILURE);
    EXPECT_EQ(MsiDatabaseApplyTransformW(0, folder.WindowsPath("empty.mst").c_str(), 0), ERROR_INVALID_HANDLE);
    // None of the failed calls may have altered the database.
    EXPECT_EQ(Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ALPHA'"), Lines{L"one"});
}

} // namespace
