// Formatting records without a session.
#include "platform/installer/msi_api.h"
#include "msi_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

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
        {L"[\\abc]x", L"ax"},             // an escape keeps the first character after the backslash
        {L"[\\]]", L"]"},
        {L"[\\x", L"[\\x"},               // an unclosed escape stands as written
        {L"[\\]", L"[\\]"},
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

TEST(FormatRecord, FieldValuesAreFormattedOnceWhereTheyGoIn)
{
    struct Case { const wchar_t* field1; const wchar_t* expected; };
    const Case cases[] = {
        {L"[2] setup", L"pkg.msi setup"},              // the value's own references are resolved
        {L"[\\[]2[\\]]", L"[2]"},                     // and its escapes
        {L"{only [4]}", L""},
        {L"[1]", L"[1]"},                               // a field naming itself goes in as it is: no loop
        {L"[[3]]", L"[T]"},                             // no resolver: a name stays as written
    };
    Handle record(MsiCreateRecord(4));
    MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 2, L"pkg.msi");
    MsiRecordSetStringW(record, 3, L"T");
    for (const auto& c : cases) {
        MsiRecordSetStringW(record, 1, c.field1);
        EXPECT_EQ(Format(record), c.expected) << c.field1;
    }
}

TEST(FormatRecord, DeepAndUnclosedNestingStaysAsWrittenInLinearTime)
{
    Handle record(MsiCreateRecord(1));
    MsiRecordSetStringW(record, 1, L"v");
    // Within the bound nested references resolve; past it the text from the outermost bracket stays.
    std::wstring within = std::wstring(60, L'{') + L"[1]" + std::wstring(60, L'}');
    MsiRecordSetStringW(record, 0, within.c_str());
    EXPECT_EQ(Format(record), L"v");
    for (wchar_t opener : {L'[', L'{'}) {
        std::wstring deep = L"a[1]" + std::wstring(30000, opener) + L"[1]" + std::wstring(30000, opener == L'[' ? L']' : L'}');
        MsiRecordSetStringW(record, 0, deep.c_str());
        EXPECT_EQ(Format(record), L"av" + deep.substr(4)) << "opener " << static_cast<char>(opener);
    }
    // Unclosed brackets and escapes, each of which once re-scanned the rest of the text.
    auto start = std::chrono::steady_clock::now();
    for (const wchar_t* unit : {L"[", L"[\\x", L"{[", L"[a"}) {
        std::wstring text;
        for (int i = 0; i < 25000; ++i)
            text += unit;
        MsiRecordSetStringW(record, 0, text.c_str());
        EXPECT_EQ(Format(record), text) << testing::PrintToString(std::wstring(unit));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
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
