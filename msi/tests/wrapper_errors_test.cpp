// Wrapper errors: the texts of Windows and installer failures, the error record they carry, and the
// standard message of the whole family.
#include "msi/MsiInstallerError.h"
#include "msi/WindowsError.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/error_text.h"
#include "wrapper_fixture.h"

#include <gtest/gtest.h>

using wrapper_test::Text;

namespace {

// WindowsError::Describe appends to the text it is given, so "before: " must survive.
// MsiInstallerError replaces the text instead.
TEST(WindowsErrorText, SystemTextBlankAndContext)
{
    struct Case {
        DWORD code;
        const wchar_t* context;
        std::wstring expected;
    };
    // The text for code 2 is fetched from the system function, so the test does not depend on its
    // wording. The code 0xDEAD has no system text and is shown in decimal, 57005. With a null
    // context the space after the number stays.
    const Case cases[] = {
        {2, L"Unable to open temporary file", std::wstring(win32::SystemErrorText(2)) + L" Unable to open temporary file"},
        {0xDEAD, L"while deleting database C:\\x.msi", L"Windows Error 57005 while deleting database C:\\x.msi"},
        {0xDEAD, nullptr, L"Windows Error 57005 "},
    };
    for (const Case& c : cases) {
        PylonString<wchar_t*> text(L"before: ");
        WindowsError(c.code, c.context).Describe(text);
        EXPECT_EQ(Text(text), L"before: " + c.expected) << c.code;
    }
}

// An error made with a context is described by the system text, a new line and the context. It
// carries no record, and GetErrorRecord gives an invalid pointer.
TEST(MsiInstallerErrorText, ContextKindGivesSystemTextAndContext)
{
    MsiInstallerError error(5, L"copying the package");
    PylonString<wchar_t*> text(L"replaced");
    error.Describe(text);
    EXPECT_EQ(Text(text), std::wstring(win32::SystemErrorText(5)) + L"\noccured while copying the package");
    EXPECT_EQ(error.GetKind(), MsiInstallerError::kContext);
    EXPECT_FALSE(error.GetErrorRecord().IsValid());
}

class FailedCall : public wrapper_test::PackageTest {};

TEST_F(FailedCall, IsDescribedByTheInstallersRecord)
{
    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(packagePath.c_str());
    try {
        database->OpenView(L"SELECT * FROM `NoSuchTable`");
        FAIL() << "no error";
    } catch (const std::exception& any) {
        // Caught as std::exception, the error shows only the fixed family message. The code and
        // the record need the cast to the wrapper's own type.
        EXPECT_STREQ(any.what(), "InstallerError");
        const auto* error = dynamic_cast<const MsiInstallerError*>(&any);
        // Ends the test if the cast fails, because the lines below use the pointer.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->GetCode(), ERROR_BAD_QUERY_SYNTAX);
        MsiSmartPtr<MsiRecord> record = error->GetErrorRecord();
        ASSERT_NE(record.GetHandle(), 0u);
        EXPECT_EQ(record->GetInteger(1), 2228);
        PylonString<wchar_t*> text;
        error->Describe(text);
        // The record has no format text in field 0, so formatting lists each field as its number,
        // a colon, the value and a space. That is where the space at the end comes from.
        EXPECT_EQ(Text(text), L"1: 2228 2: " + packagePath + L" 3: NoSuchTable 4: SELECT * FROM `NoSuchTable` ");
    }
}

TEST(MsiInstallerErrorText, NoRecordCannotBeFormatted)
{
    MsiGetLastErrorRecord();  // nothing left over from elsewhere
    MsiInstallerError error(ERROR_FUNCTION_FAILED);
    MsiSmartPtr<MsiRecord> record = error.GetErrorRecord();
    // Here the pointer is valid but its handle is 0, unlike the error with a context, whose
    // pointer is itself invalid. Code that wants to use the record has to check the handle as
    // well.
    ASSERT_TRUE(record.IsValid());
    EXPECT_EQ(record.GetHandle(), 0u);
    PylonString<wchar_t*> text;
    EXPECT_EQ(Text(error.Describe(text)), L"<Unable to format error record.>");
}

// Follows the reference count of one record: 1 for mine, 2 once the error holds it, 3 while the
// thrown copy lives, and 2 again when the handler has ended.
TEST(MsiInstallerErrorText, CopiesShareTheRecordAndSetReplacesIt)
{
    MsiInstallerError error(87);
    MsiSmartPtr<MsiRecord> mine = MsiRecord::Create(1);
    // Field 0 is the format text and [1] stands for field 1, so the description becomes "custom
    // 7".
    mine->SetString(0, L"custom [1]");
    mine->SetInteger(1, 7);
    error.SetErrorRecord(mine);
    EXPECT_EQ(mine->GetRefCount(), 2);
    try {
        // Raise throws a copy of the error, which shares the record and does not duplicate it.
        error.Raise();
    } catch (const MsiInstallerError& thrown) {
        // The handler catches by reference; catching by value would make another copy and raise
        // the count to 4.
        EXPECT_EQ(mine->GetRefCount(), 3);
        EXPECT_EQ(thrown.GetCode(), 87);
        PylonString<wchar_t*> text;
        EXPECT_EQ(Text(thrown.Describe(text)), L"custom 7");
    }
    EXPECT_EQ(mine->GetRefCount(), 2);
}

} // namespace
