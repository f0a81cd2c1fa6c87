// Formatting with a session: properties, file and component paths, environment, escapes, groups.
#include "platform/installer/tests/msi_test_support.h"
#include "platform/installer/tests/session_test_support.h"

#include "platform/win32/environment.h"

namespace {

using msi_test::Handle;

std::wstring Format(MSIHANDLE session, const wchar_t* pattern)
{
    Handle record(MsiCreateRecord(1));
    MsiRecordSetStringW(record, 0, pattern);
    MsiRecordSetStringW(record, 1, L"field");
    DWORD length = 0;
    wchar_t probe[1] = {};
    UINT answer = MsiFormatRecordW(session, record, probe, &length);
    if (answer != ERROR_MORE_DATA)
        return L"<error " + std::to_wstring(answer) + L">";
    std::wstring text(length + 1, L'\0');
    ++length;
    answer = MsiFormatRecordW(session, record, text.data(), &length);
    text.resize(length);
    return answer == ERROR_SUCCESS ? text : L"<error " + std::to_wstring(answer) + L">";
}

TEST(FormatSession, ReferencesOfEveryKind)
{
    kovo_testing::ScratchFolder folder("format-session");
    session_test::BuildCostingPackage(folder);
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(folder.WindowsPath("costing.msi").c_str(), session.out()), ERROR_SUCCESS);
    SetEnvironmentVariableW(L"KOVO_FORMAT", L"from-env");

    // File and component paths are known once costing has resolved the folders.
    EXPECT_EQ(Format(session, L"<[#FileA]>"), L"<>");
    session_test::RunCosting(session);
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"plain text", L"plain text"},
        {L"[MYPROP]!", L"Hello World!"},
        {L"[1] and [MYPROP]", L"field and Hello World"},
        {L"[UNSET]<", L"<"},
        {L"[#FileA]", L"C:\\Program Files (x86)\\Costing\\bin\\a.txt"},
        {L"[!FileC]", L"C:\\ProgramData\\CostingData\\c.bin"},
        {L"[$CompB]", L"C:\\Program Files (x86)\\Costing\\"},
        {L"[#NoSuchFile]|", L"|"},
        {L"[%KOVO_FORMAT]", L"from-env"},
        {L"[\\[]x[\\]]", L"[x]"},
        {L"{a [MYPROP] b}", L"a Hello World b"},
        {L"{a [UNSET] b}", L""},
        {L"{no references}", L"{no references}"},
        {L"[[NAMEOF]]", L"Hello World"},
    };
    MsiSetPropertyW(session, L"NAMEOF", L"MYPROP");
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(Format(session, pattern), expected) << testing::PrintToString(std::wstring(pattern));

    // [~] is a null character inside the text.
    EXPECT_EQ(Format(session, L"a[~]b"), std::wstring(L"a\0b", 3));
    EXPECT_EQ(Format(12345, L"[MYPROP]"), L"<error 6>");
}

} // namespace
