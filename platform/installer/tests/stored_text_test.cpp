// Texts a database cannot store whole are refused where they are bound or set: outside the string
// pool's code page, lone surrogates, longer than a pool string can be. The call fails and the file stays
// byte for byte as it was, with no scratch file beside it.
#include "platform/installer/tests/msi_test_support.h"

#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using msi_test::Handle;
namespace fs = std::filesystem;

// Stream buffer iterators copy the raw bytes, whitespace included. A file that cannot be opened
// gives an empty string.
std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because a directory iterator promises no order, and two listings are compared as a whole.
std::vector<std::string> FolderListing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class StoredText : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a package that was not built.
    void SetUp() override
    {
        kovo_testing::PackageSpec spec;
        spec.properties = {{"ALPHA", "one"}};
        package_ = kovo_testing::BuildPackage(folder_, "cp0.msi", spec);
        ASSERT_FALSE(package_.empty());
    }

    kovo_testing::ScratchFolder folder_{"stored-text"};
    fs::path package_;
};

TEST_F(StoredText, ValuesOutsideTheCodePageAreRefusedAndTheFileStaysAsItWas)
{
    const std::wstring loneSurrogate = std::wstring(L"x") + static_cast<wchar_t>(0xD800);
    // 0x20000 is 131072 characters, one more than the 131071 that the round-trip test below
    // stores.
    const std::wstring tooLong(0x20000, L'a');
    // path selects the call that receives the value; a name other than "execute", "modify" or
    // "statement" takes the summary branch.
    struct Case {
        const char* path;
        std::wstring value;
    };
    const Case cases[] = {
        {"execute", L"\u65E5\u672C"},
        {"execute", loneSurrogate},
        {"execute", tooLong},
        {"execute", L"\u0081"},  // a hole of code page 1252
        {"modify", L"\u0416"},
        {"statement", L"\u0416"},
        {"summary", L"\u65E5\u672C"},
    };
    const auto listing = FolderListing(folder_.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " of " + std::to_string(c.value.size()) + " characters");
        {
            // The handles live in this inner scope, so they are gone before the file is opened
            // again and the folder listed.
            Handle db;
            ASSERT_EQ(MsiOpenDatabaseW(folder_.WindowsPath("cp0.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
            // Serves as parameter list for the execute case and as new row for the modify case;
            // both expect Property first and Value second.
            Handle record(MsiCreateRecord(2));
            MsiRecordSetStringW(record, 1, L"NEWPROP");
            MsiRecordSetStringW(record, 2, c.value.c_str());
            std::string path = c.path;
            if (path == "execute") {
                EXPECT_EQ(msi_test::Run(db, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", record), ERROR_FUNCTION_FAILED);
            } else if (path == "modify") {
                Handle view;
                ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT `Property`, `Value` FROM `Property`", view.out()), ERROR_SUCCESS);
                ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
                EXPECT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, record), ERROR_FUNCTION_FAILED);
            } else if (path == "statement") {
                // Here the value is part of the SQL text, so the refusal has to come when the view
                // is opened, with nothing executed.
                std::wstring sql = L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('NEWPROP', '" + c.value + L"')";
                Handle view;
                EXPECT_EQ(MsiDatabaseOpenViewW(db, sql.c_str(), view.out()), ERROR_FUNCTION_FAILED);
            } else {
                Handle summary;
                // The count of 5 reserves room for changes, so the set call fails because of the
                // value and not for want of update slots. Persisting afterwards still succeeds.
                ASSERT_EQ(MsiGetSummaryInformationW(db, nullptr, 5, summary.out()), ERROR_SUCCESS);
                EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary, 6, VT_LPSTR, 0, nullptr, c.value.c_str()), ERROR_FUNCTION_FAILED);
                EXPECT_EQ(MsiSummaryInfoPersist(summary), ERROR_SUCCESS);
            }
            EXPECT_EQ(msi_test::Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property`='NEWPROP'").size(), 0u);
            // A refused value must not spoil the transaction: the commit still has to succeed.
            EXPECT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
        }
        // Nothing was pending: the commit rewrote the file with the same tables.
        Handle reopened;
        ASSERT_EQ(MsiOpenDatabaseW(folder_.WindowsPath("cp0.msi").c_str(), MSIDBOPEN_READONLY, reopened.out()), ERROR_SUCCESS);
        EXPECT_EQ(msi_test::Rows(reopened, L"SELECT `Property`, `Value` FROM `Property` WHERE `Property`='ALPHA'"),
                  std::vector<std::wstring>{L"ALPHA\tone"});
        EXPECT_EQ(FolderListing(folder_.Path()), listing);
    }
}

// Nothing is committed here, unlike in the test above, so the file can be compared byte for byte.
// The value is tried both as a bound parameter and as a literal.
TEST_F(StoredText, ARefusedValueLeavesTheFileBytesUnchanged)
{
    const std::string before = FileBytes(package_);
    const auto listing = FolderListing(folder_.Path());
    {
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(folder_.WindowsPath("cp0.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        Handle record(MsiCreateRecord(1));
        MsiRecordSetStringW(record, 1, L"\u65E5\u672C");
        EXPECT_EQ(msi_test::Run(db, L"UPDATE `Property` SET `Value`=? WHERE `Property`='ALPHA'", record), ERROR_FUNCTION_FAILED);
        EXPECT_EQ(msi_test::Run(db, L"UPDATE `Property` SET `Value`='\u65E5\u672C' WHERE `Property`='ALPHA'"), ERROR_FUNCTION_FAILED);
    }
    // A plain comparison keeps a failure from printing both packages in full.
    EXPECT_TRUE(FileBytes(package_) == before) << "the package changed";
    EXPECT_EQ(FolderListing(folder_.Path()), listing);
}

TEST_F(StoredText, LatinTextAndTheLongestStringRoundTrip)
{
    // 0x1FFFF is 131071, the length just below the refused 0x20000.
    const std::wstring longest(0x1FFFF, L'b');
    {
        Handle db;
        ASSERT_EQ(MsiOpenDatabaseW(folder_.WindowsPath("cp0.msi").c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record, 1, L"LATIN");
        MsiRecordSetStringW(record, 2, L"\u00E4\u00F6\u00FC \u00DF");
        EXPECT_EQ(msi_test::Run(db, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", record), ERROR_SUCCESS);
        // The same record is filled again; both fields are overwritten before the second insert.
        MsiRecordSetStringW(record, 1, L"LONGEST");
        MsiRecordSetStringW(record, 2, longest.c_str());
        EXPECT_EQ(msi_test::Run(db, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", record), ERROR_SUCCESS);
        // Without the commit the two inserts would be dropped with the handle, and the read below
        // goes through a new one.
        ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    }
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseW(folder_.WindowsPath("cp0.msi").c_str(), MSIDBOPEN_READONLY, db.out()), ERROR_SUCCESS);
    EXPECT_EQ(msi_test::Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property`='LATIN'"), std::vector<std::wstring>{L"\u00E4\u00F6\u00FC \u00DF"});
    EXPECT_EQ(msi_test::Rows(db, L"SELECT `Value` FROM `Property` WHERE `Property`='LONGEST'"), std::vector<std::wstring>{longest});
}

} // namespace
