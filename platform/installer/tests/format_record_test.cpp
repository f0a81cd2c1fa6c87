// Formatting records without a session.
#include "platform/installer/msi_api.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

using msi_test::Handle;

namespace {

std::wstring Format(MSIHANDLE record)
{
    DWORD length = 0;
    wchar_t probe[1];
    UINT answer = MsiFormatRecordW(0, record, probe, &length);
    EXPECT_TRUE(answer == ERROR_MORE_DATA || answer == ERROR_SUCCESS);
    std::wstring text(length + 1, L'#');
    ++length;
    EXPECT_EQ(MsiFormatRecordW(0, record, text.data(), &length), ERROR_SUCCESS);
    text.resize(length);
    return text;
}

TEST(FormatRecord, TemplatesWithoutASession)
{
    struct Case { const wchar_t* pattern; const wchar_t* expected; };
    const Case cases[] = {
        {L"Database: [2]. Unknown table '[3]' in SQL query: [4].", L"Database: pkg.msi. Unknown table 'T' in SQL query: ."},
        {L"[1][1]", L"22592259"},
        {L"[9] beyond the fields", L" beyond the fields"},
        {L"[\\[]1[\\]]", L"[1]"},
        {L"{group [2]}", L"group pkg.msi"},
        {L"{group [4]}", L""},
        {L"{plain}", L"{plain}"},
        {L"[ProductName] stays", L"[ProductName] stays"},
        {L"[[1]", L"[[1]"},  // an unclosed outer bracket keeps the whole text as written
        {L"unclosed [2", L"unclosed [2"},
    };
    Handle record(MsiCreateRecord(4));
    MsiRecordSetInteger(record, 1, 2259);
    MsiRecordSetStringW(record, 2, L"pkg.msi");
    MsiRecordSetStringW(record, 3, L"T");
    for (const auto& c : cases) {
        MsiRecordSetStringW(record, 0, c.pattern);
        EXPECT_EQ(Format(record), c.expected) << c.pattern;
    }
}

TEST(FormatRecord, NullTemplateListsTheFields)
{
    Handle record(MsiCreateRecord(3));
    MsiRecordSetInteger(record, 1, 5);
    MsiRecordSetStringW(record, 3, L"c");
    EXPECT_EQ(Format(record), L"1: 5 2:  3: c ");
}

TEST(FormatRecord, BufferProtocolAndErrors)
{
    Handle record(MsiCreateRecord(1));
    MsiRecordSetStringW(record, 0, L"abcdef");
    wchar_t small[4];
    DWORD length = 4;
    EXPECT_EQ(MsiFormatRecordW(0, record, small, &length), ERROR_MORE_DATA);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::wstring(small), L"abc");
    length = 0;
    EXPECT_EQ(MsiFormatRecordW(0, record, nullptr, &length), ERROR_SUCCESS);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(MsiFormatRecordW(0, 0, small, &length), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiFormatRecordW(4242, record, small, &length), ERROR_INVALID_HANDLE) << "no session formatter here";
}

} // namespace
