// Formatting with a session: properties, file and component paths, environment, escapes, groups.
#include "platform/installer/tests/msi_test_support.h"
#include "platform/installer/tests/session_test_support.h"

#include "platform/installer/product_store.h"
#include "platform/win32/environment.h"

namespace {

using msi_test::Handle;

// Asks twice: a call with a zero-length buffer learns the size, a second one fetches the text. The
// pattern is field 0 of the record and field1 is what [1] refers to. A failure comes back as text
// such as <error 6>, so callers compare it like a result.
std::wstring Format(MSIHANDLE session, const wchar_t* pattern, const wchar_t* field1 = L"field")
{
    Handle record(MsiCreateRecord(1));
    MsiRecordSetStringW(record, 0, pattern);
    MsiRecordSetStringW(record, 1, field1);
    DWORD length = 0;
    wchar_t probe[1] = {};
    UINT answer = MsiFormatRecordW(session, record, probe, &length);
    // A buffer of size zero cannot hold even the terminator, so an empty result must answer
    // ERROR_MORE_DATA too. ERROR_SUCCESS here would show up as <error 0>.
    if (answer != ERROR_MORE_DATA)
        return L"<error " + std::to_wstring(answer) + L">";
    std::wstring text(length + 1, L'\0');
    // The length goes in counting the terminator and comes back without it: for a[~]b the probe
    // gives 3, the call passes 4 and gets 3 again. Resizing by that count keeps a null character
    // inside the text.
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
    // Set after the package is opened, so a copy of the environment taken at opening would miss
    // it.
    SetEnvironmentVariableW(L"KOVO_FORMAT", L"from-env");

    // File and component paths are known once costing has resolved the folders.
    EXPECT_EQ(Format(session, L"<[#FileA]>"), L"<>");
    session_test::RunCosting(session);
    // A group in braces disappears when a reference in it is empty, loses only its braces when the
    // references have values, and keeps them when it holds no reference.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"plain text", L"plain text"},
        {L"[MYPROP]!", L"Hello World!"},
        {L"[1] and [MYPROP]", L"field and Hello World"},
        {L"[UNSET]<", L"<"},
        {L"[#FileA]", L"C:\\Program Files (x86)\\Costing\\bin\\a.txt"},
        {L"[!FileB]", L"C:\\Program Files (x86)\\Costing\\b.bin"},
        {L"[$CompB]", L"C:\\Program Files (x86)\\Costing\\"},
        {L"[#NoSuchFile]|", L"|"},
        {L"[%KOVO_FORMAT]", L"from-env"},
        {L"[\\[]x[\\]]", L"[x]"},
        {L"{a [MYPROP] b}", L"a Hello World b"},
        {L"{a [UNSET] b}", L""},
        {L"{no references}", L"{no references}"},
        {L"[[NAMEOF]]", L"Hello World"},
    };
    // [[NAMEOF]] resolves from the inside out: the inner reference gives MYPROP, and [MYPROP] then
    // gives Hello World.
    MsiSetPropertyW(session, L"NAMEOF", L"MYPROP");
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(Format(session, pattern), expected) << testing::PrintToString(std::wstring(pattern));

    // [~] is a null character inside the text.
    EXPECT_EQ(Format(session, L"a[~]b"), std::wstring(L"a\0b", 3));
    // No open session has this handle, and 6 is ERROR_INVALID_HANDLE.
    EXPECT_EQ(Format(12345, L"[MYPROP]"), L"<error 6>");
}

TEST(FormatSession, FieldsGoInFirstAndTheirTextIsFormatted)
{
    kovo_testing::ScratchFolder folder("format-fields");
    session_test::BuildCostingPackage(folder);
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(folder.WindowsPath("costing.msi").c_str(), session.out()), ERROR_SUCCESS);
    MsiSetPropertyW(session, L"NAMEOF", L"MYPROP");
    // The template is [1] throughout, so whatever gets resolved was in the field's own text. These
    // cases use properties, groups and escapes only, which need no costing.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"[ProductName] setup", L"Costing setup"},
        {L"[[NAMEOF]]", L"Hello World"},
        {L"{[UNSET] gone}kept", L"kept"},
        {L"[\\[]x", L"[x"},
        {L"[MYPROP", L"[MYPROP"},
    };
    for (const auto& [field, expected] : cases)
        EXPECT_EQ(Format(session, L"[1]", field), expected) << testing::PrintToString(std::wstring(field));
}

// [$Component] follows the component's action only; [#File] its action, else its installed state.
TEST(FormatSession, ComponentAndFileReferencesFollowTheStates)
{
    kovo_testing::ScratchFolder folder("format-states");
    session_test::BuildCostingPackage(folder);
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(folder.WindowsPath("costing.msi").c_str(), session.out()), ERROR_SUCCESS);
    session_test::RunCosting(session);
    std::wstring binSource(MAX_PATH, L'\0');
    DWORD length = MAX_PATH;
    ASSERT_EQ(MsiGetSourcePathW(session, L"BINDIR", binSource.data(), &length), ERROR_SUCCESS);
    binSource.resize(length);
    // With an empty source path the [$CompA] source case would expect an empty text and pass for a
    // formatter that resolves nothing.
    ASSERT_FALSE(binSource.empty());

    const std::wstring binTarget = L"C:\\Program Files (x86)\\Costing\\bin\\";
    struct Case { INSTALLSTATE request; const wchar_t* pattern; std::wstring expected; };
    const Case cases[] = {
        {INSTALLSTATE_LOCAL, L"[$CompA]", binTarget},
        {INSTALLSTATE_LOCAL, L"[#FileA]", binTarget + L"a.txt"},
        {INSTALLSTATE_SOURCE, L"[$CompA]", binSource},
        {INSTALLSTATE_SOURCE, L"[#FileA]", binSource + L"a.txt"},
        {INSTALLSTATE_ABSENT, L"<[$CompA]>", L"<>"},   // absent and not installed: a null action
        {INSTALLSTATE_ABSENT, L"<[#FileA]>", L"<>"},
    };
    for (const auto& c : cases) {
        // The new request replaces the one of the case before and takes effect without another
        // costing run, so the cases share one session.
        ASSERT_EQ(MsiSetComponentStateW(session, L"CompA", c.request), ERROR_SUCCESS);
        EXPECT_EQ(Format(session, c.pattern), c.expected) << c.request << " " << testing::PrintToString(std::wstring(c.pattern));
    }
    // Extras is above the install level: CompC has no action and is not installed.
    EXPECT_EQ(Format(session, L"<[$CompC]|[#FileC]>"), L"<|>");
}

TEST(FormatSession, AnInstalledComponentWithoutActionGivesItsFileButNoFolder)
{
    kovo_testing::ScratchFolder folder("format-installed");
    session_test::BuildCostingPackage(folder);
    const std::wstring product = L"{11111111-2222-3333-4444-555555555555}";
    msi_service::ProductEntry entry;
    entry.productCode = product;
    entry.name = L"Costing";
    entry.version = L"2.1.0";
    entry.installDate = L"20260101";
    // The store is filled before the package is opened and costed, so that costing finds the
    // product already installed.
    msi_service::ProductStore::PutProduct(entry);
    msi_service::ProductStore::PutFeature(product, {L"Main", L"", INSTALLSTATE_LOCAL});
    msi_service::ProductStore::PutFeature(product, {L"Tools", L"Main", INSTALLSTATE_LOCAL});
    // This is the only component recorded, which is why FileA below has a path and FileB has none.
    msi_service::ProductStore::PutComponent(product, {L"{AAAAAAAA-0000-0000-0000-000000000001}", L"", INSTALLSTATE_LOCAL});
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(folder.WindowsPath("costing.msi").c_str(), session.out()), ERROR_SUCCESS);
    session_test::RunCosting(session);
    // One pattern shows both rules: without an action the folder reference is empty, while the
    // file reference falls back on the installed state.
    EXPECT_EQ(Format(session, L"<[$CompA]>[#FileA]"), L"<>C:\\Program Files (x86)\\Costing\\bin\\a.txt");
    EXPECT_EQ(Format(session, L"<[#FileB]>"), L"<>");
}

} // namespace
