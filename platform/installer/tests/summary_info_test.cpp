// Summary information by handle and by path, cross-checked with msiinfo suminfo.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

using kovo_testing::ScratchFolder;
using msi_test::Handle;

namespace {

// Reads a text in two calls, the first to learn its type and length, the second to fetch it. The
// checks inside do not stop the caller's test, so a failed read shows up both here and as an
// unequal text there.
std::wstring StringProperty(MSIHANDLE summary, UINT property)
{
    UINT type = 0;
    DWORD length = 0;
    wchar_t probe[1];
    // With a length of 0 there is no room even for the terminator, so ERROR_MORE_DATA is the
    // normal answer and `length` comes back as the number of characters needed.
    UINT answer = MsiSummaryInfoGetPropertyW(summary, property, &type, nullptr, nullptr, probe, &length);
    EXPECT_TRUE(answer == ERROR_MORE_DATA || answer == ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<UINT>(VT_LPSTR));
    std::wstring text(length + 1, L'\0');
    // The length passed in counts the terminator, the one handed back does not. A text of 15
    // characters therefore needs 16 here, and the resize below cuts the buffer to the 15 returned.
    ++length;
    EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary, property, &type, nullptr, nullptr, text.data(), &length), ERROR_SUCCESS);
    text.resize(length);
    return text;
}

class SummaryTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so the tests can rely on a package
    // that was built. Each test gets its own fixture object and with it a newly built package.
    void SetUp() override
    {
        spec.comments = "summary fixture";
        package = kovo_testing::BuildPackage(folder, "s.msi", spec);
        ASSERT_FALSE(package.empty());
        path = folder.WindowsPath("s.msi");
    }

    ScratchFolder folder{"summary"};
    kovo_testing::PackageSpec spec;
    std::filesystem::path package;
    std::wstring path;
};

TEST_F(SummaryTest, ReadsTypedProperties)
{
    Handle summary;
    // The third argument is the number of properties that may be changed. Zero opens the summary
    // for reading, which is why the write at the end of this test must fail.
    ASSERT_EQ(MsiGetSummaryInformationW(0, path.c_str(), 0, summary.out()), ERROR_SUCCESS);
    EXPECT_EQ(StringProperty(summary, PID_COMMENTS), L"summary fixture");
    EXPECT_EQ(StringProperty(summary, PID_TEMPLATE), L"Intel;1033");

    UINT type = 0;
    INT value = 0;
    // Each type comes back through its own output argument, so the arguments for the other types
    // may be null once the type is known.
    ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_PAGECOUNT, &type, &value, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<UINT>(VT_I4));
    EXPECT_EQ(value, 200);
    FILETIME created{};
    ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_CREATE_DTM, &type, nullptr, &created, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<UINT>(VT_FILETIME));
    // The high half of a FILETIME stays zero only for the first seven minutes or so of 1601, so
    // this tells a stored time from an empty one without fixing the date.
    EXPECT_NE(created.dwHighDateTime, 0u);
    // A known property that the package does not carry is answered with success and VT_EMPTY,
    // while an id outside the known ones, such as 42 below, is an error.
    ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_THUMBNAIL, &type, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<UINT>(VT_EMPTY));
    EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary, 42, &type, nullptr, nullptr, nullptr, nullptr), ERROR_UNKNOWN_PROPERTY);

    UINT count = 0;
    ASSERT_EQ(MsiSummaryInfoGetPropertyCount(summary, &count), ERROR_SUCCESS);
    EXPECT_GE(count, 8u);

    // Opened for reading: no changes.
    EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary, PID_TITLE, VT_LPSTR, 0, nullptr, L"x"), ERROR_FUNCTION_FAILED);
}

TEST_F(SummaryTest, WritesByPathAndByHandle)
{
    {
        // The inner scope ends this handle before msiinfo reads the file and before the database
        // is opened for writing.
        Handle summary;
        ASSERT_EQ(MsiGetSummaryInformationW(0, path.c_str(), 3, summary.out()), ERROR_SUCCESS);
        // The title is a text, so an integer is refused by its type; 99 is refused by its id. The
        // two accepted changes that follow fit in the limit of 3.
        EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary, PID_TITLE, VT_I4, 1, nullptr, nullptr), ERROR_DATATYPE_MISMATCH);
        EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary, 99, VT_I4, 1, nullptr, nullptr), ERROR_UNKNOWN_PROPERTY);
        ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary, PID_TITLE, VT_LPSTR, 0, nullptr, L"Neuer Titel \x00FC"), ERROR_SUCCESS);
        ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary, PID_WORDCOUNT, VT_I4, 3, nullptr, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(MsiSummaryInfoPersist(summary), ERROR_SUCCESS);
    }
    // An outside tool reads the file itself, which shows that the values reached the disk and not
    // just the handle. It prints UTF-8, so the character FC is expected as C3 BC.
    std::string info = kovo_testing::RunTool("msiinfo suminfo " + kovo_testing::ShellQuote(package.string()));
    EXPECT_NE(info.find("Title: Neuer Titel \xC3\xBC\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Source: 3 (3)\n"), std::string::npos) << info;

    Handle db;
    ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_TRANSACT, db.out()), ERROR_SUCCESS);
    Handle summary;
    // With a database handle the path is null, and a single change is allowed because only the
    // author is set.
    ASSERT_EQ(MsiGetSummaryInformationW(db, nullptr, 1, summary.out()), ERROR_SUCCESS);
    EXPECT_EQ(StringProperty(summary, PID_TITLE), L"Neuer Titel \x00FC");
    ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary, PID_AUTHOR, VT_LPSTR, 0, nullptr, L"Kovo QA"), ERROR_SUCCESS);
    ASSERT_EQ(MsiSummaryInfoPersist(summary), ERROR_SUCCESS);
    // Persist hands the summary to the open database and the commit writes that to the file, so
    // both must come before msiinfo looks at it.
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    info = kovo_testing::RunTool("msiinfo suminfo " + kovo_testing::ShellQuote(package.string()));
    EXPECT_NE(info.find("Author: Kovo QA\n"), std::string::npos) << info;
}

TEST_F(SummaryTest, BrokenPathsAndHandles)
{
    Handle summary;
    folder.Write("empty.msi", "");
    // A file that exists but holds nothing is an invalid package, whereas a path with no file at
    // all fails on opening.
    EXPECT_EQ(MsiGetSummaryInformationW(0, folder.WindowsPath("empty.msi").c_str(), 0, summary.out()), ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_EQ(MsiGetSummaryInformationW(0, folder.WindowsPath("none.msi").c_str(), 0, summary.out()), ERROR_OPEN_FAILED);
    EXPECT_EQ(MsiGetSummaryInformationW(777777, nullptr, 0, summary.out()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiSummaryInfoPersist(777777), ERROR_INVALID_HANDLE);
}

} // namespace
