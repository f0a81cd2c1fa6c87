// Sessions: opening on a path, a database handle or an installed product; the properties the service
// sets; property buffers; the UI settings, messages through the external handler and the log.
#include "platform/installer/tests/msi_test_support.h"
#include "platform/installer/tests/session_test_support.h"

#include "platform/installer/product_store.h"
#include "platform/win32/machine_settings.h"

#include <fstream>
#include <sstream>

namespace {

using msi_test::Handle;
using session_test::Property;

// GoogleTest builds a new fixture for each test, so folder_ exists before SetUp writes the package
// into it, and every test opens a package built for itself.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override { session_test::BuildCostingPackage(folder_); }
    std::wstring PackagePath() const { return folder_.WindowsPath("costing.msi"); }
    kovo_testing::ScratchFolder folder_{"sessions"};
};

TEST_F(Sessions, OpeningPropertiesOnA64BitMachine)
{
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(PackagePath().c_str(), session.out()), ERROR_SUCCESS);
    // VersionNT is major * 100 + minor, so 601 stands for 6.1. The session sees a 64-bit machine
    // as a 32-bit package does: the plain folder names lead to the x86 and SysWOW64 folders, and
    // the names with 64 to the native ones. SourceDir is the package path less the 11 characters
    // of the file name, which leaves the trailing backslash in place.
    const std::pair<const wchar_t*, std::wstring> expected[] = {
        {L"ProductCode", L"{11111111-2222-3333-4444-555555555555}"},
        {L"ProductLanguage", L"1031"},
        {L"MYPROP", L"Hello World"},
        {L"VersionNT", L"601"},
        {L"VersionNT64", L"601"},
        {L"ProgramFilesFolder", L"C:\\Program Files (x86)\\"},
        {L"ProgramFiles64Folder", L"C:\\Program Files\\"},
        {L"CommonFilesFolder", L"C:\\Program Files (x86)\\Common Files\\"},
        {L"SystemFolder", L"C:\\Windows\\SysWOW64\\"},
        {L"System64Folder", L"C:\\Windows\\System32\\"},
        {L"WindowsFolder", L"C:\\Windows\\"},
        {L"TempFolder", L"C:\\Users\\User\\AppData\\Local\\Temp\\"},
        {L"AppDataFolder", L"C:\\Users\\User\\AppData\\Roaming\\"},
        {L"CommonAppDataFolder", L"C:\\ProgramData\\"},
        {L"ROOTDRIVE", L"C:\\"},
        {L"Privileged", L"1"},
        {L"UILevel", L"3"},
        {L"Installed", L""},
        {L"OriginalDatabase", PackagePath()},
        {L"SourceDir", PackagePath().substr(0, PackagePath().size() - std::wstring(L"costing.msi").size())},
    };
    // One loop serves all rows, so the failure text has to name the property. A property that is
    // not set reads as an empty text, which is how Installed is checked.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Property(session, name), value) << testing::PrintToString(std::wstring(name));
    EXPECT_EQ(MsiGetLanguage(session), 1031);
    EXPECT_FALSE(MsiGetMode(session, MSIRUNMODE_MAINTENANCE));
}

TEST_F(Sessions, OpeningPropertiesOnA32BitNonAdminMachine)
{
    // Starts from the current settings and changes only what the test needs. Save has to come
    // before the package is opened, because the service sets the properties below at opening.
    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.is64BitOs = false;
    settings.majorVersion = 5;
    settings.minorVersion = 1;
    settings.isAdmin = false;
    settings.elevated = false;
    settings.Save();
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(PackagePath().c_str(), session.out()), ERROR_SUCCESS);
    // 5 * 100 + 1 gives 501.
    EXPECT_EQ(Property(session, L"VersionNT"), L"501");
    EXPECT_EQ(Property(session, L"VersionNT64"), L"");
    EXPECT_EQ(Property(session, L"ProgramFilesFolder"), L"C:\\Program Files\\");
    EXPECT_EQ(Property(session, L"SystemFolder"), L"C:\\Windows\\System32\\");
    EXPECT_EQ(Property(session, L"Privileged"), L"");
    // Both names are unset, and an unset property counts as false, so the OR is false rather than
    // an error.
    EXPECT_EQ(MsiEvaluateConditionW(session, L"VersionNT64 OR Privileged"), MSICONDITION_FALSE);
}

TEST_F(Sessions, InstalledProductIsSeenUnlessMachineStateIsIgnored)
{
    // The product code has to equal the ProductCode in the package, since that is what ties the
    // stored product to the session. The install date is the value that Installed later shows.
    msi_service::ProductEntry product;
    product.productCode = L"{11111111-2222-3333-4444-555555555555}";
    product.installDate = L"20260101";
    msi_service::ProductStore::PutProduct(product);
    msi_service::ProductStore::PutFeature(product.productCode, {L"Main", L"", INSTALLSTATE_LOCAL});
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(PackagePath().c_str(), session.out()), ERROR_SUCCESS);
    EXPECT_EQ(Property(session, L"Installed"), L"20260101");
    EXPECT_TRUE(MsiGetMode(session, MSIRUNMODE_MAINTENANCE));
    // Feature states can be asked for only after costing has run.
    session_test::RunCosting(session);
    // Starting from INSTALLSTATE_UNKNOWN shows that the INSTALLSTATE_LOCAL below really came from
    // the call.
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    ASSERT_EQ(MsiGetFeatureStateW(session, L"Main", &installed, &action), ERROR_SUCCESS);
    EXPECT_EQ(installed, INSTALLSTATE_LOCAL);
    EXPECT_EQ(action, INSTALLSTATE_UNKNOWN);  // maintenance keeps what is there

    Handle ignoring;
    // The product is still in the store here. Only the flag makes this session treat the machine
    // as if it were absent.
    ASSERT_EQ(MsiOpenPackageExW(PackagePath().c_str(), MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, ignoring.out()), ERROR_SUCCESS);
    EXPECT_EQ(Property(ignoring, L"Installed"), L"");
    EXPECT_EQ(MsiOpenPackageExW(PackagePath().c_str(), 0x100, ignoring.out()), ERROR_INVALID_PARAMETER);
}

TEST_F(Sessions, OpenOnDatabaseHandleSharesItsRows)
{
    Handle database;
    ASSERT_EQ(MsiOpenDatabaseW(PackagePath().c_str(), MSIDBOPEN_READONLY, database.out()), ERROR_SUCCESS);
    // A database handle is passed in place of a path as "#" and its decimal number, so handle 7
    // would give "#7". The database stays open while the session uses it.
    std::wstring reference = L"#" + std::to_wstring(static_cast<MSIHANDLE>(database));
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(reference.c_str(), session.out()), ERROR_SUCCESS);
    EXPECT_EQ(Property(session, L"NUM"), L"42");
    Handle active(MsiGetActiveDatabase(session));
    EXPECT_EQ(msi_test::Rows(active, L"SELECT `Value` FROM `Property` WHERE `Property`='NUM'"), std::vector<std::wstring>{L"42"});

    // A number without an open handle and a number with trailing letters fail alike: "#12x" is not
    // read as 12. A path to a missing file has its own error code.
    EXPECT_EQ(MsiOpenPackageW(L"#999999", session.out()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiOpenPackageW(L"#12x", session.out()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiOpenPackageW(folder_.WindowsPath("missing.msi").c_str(), session.out()), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    EXPECT_EQ(MsiGetActiveDatabase(0), 0u);
}

TEST_F(Sessions, OpenProductUsesItsCachedPackage)
{
    Handle session;
    // Nothing is stored for this code yet, so the call fails before any package is looked for.
    EXPECT_EQ(MsiOpenProductW(L"{11111111-2222-3333-4444-555555555555}", session.out()), ERROR_UNKNOWN_PRODUCT);
    msi_service::ProductEntry product;
    product.productCode = L"{11111111-2222-3333-4444-555555555555}";
    product.localPackage = PackagePath();
    msi_service::ProductStore::PutProduct(product);
    ASSERT_EQ(MsiOpenProductW(product.productCode.c_str(), session.out()), ERROR_SUCCESS);
    EXPECT_EQ(Property(session, L"MYPROP"), L"Hello World");
    // Putting the same product code again replaces the entry. The product is then known but its
    // cached file is gone, which is a different answer from an unknown product.
    product.localPackage = L"C:\\Windows\\Installer\\gone.msi";
    msi_service::ProductStore::PutProduct(product);
    EXPECT_EQ(MsiOpenProductW(product.productCode.c_str(), session.out()), ERROR_INSTALL_SOURCE_ABSENT);
}

TEST_F(Sessions, PropertyBuffersAndChanges)
{
    Handle session;
    ASSERT_EQ(MsiOpenPackageW(PackagePath().c_str(), session.out()), ERROR_SUCCESS);
    std::wstring longValue(600, L'v');
    ASSERT_EQ(MsiSetPropertyW(session, L"LONG", longValue.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(Property(session, L"LONG"), longValue);  // size-0 probe, then the reported size plus one

    // Eight elements hold seven characters and the terminator, so "Hello World" is cut to "Hello
    // W". The length still reports all 11 characters, so a caller can allocate 12 and ask again.
    wchar_t buffer[8] = {L'?', L'?', L'?', L'?', L'?', L'?', L'?', L'?'};
    DWORD length = 8;
    EXPECT_EQ(MsiGetPropertyW(session, L"MYPROP", buffer, &length), ERROR_MORE_DATA);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(std::wstring(buffer), L"Hello W");
    length = 0;
    // A null buffer only asks for the length, and so succeeds where a real buffer that is too
    // small gets ERROR_MORE_DATA.
    EXPECT_EQ(MsiGetPropertyW(session, L"MYPROP", nullptr, &length), ERROR_SUCCESS);
    EXPECT_EQ(length, 11u);

    // Names are case-sensitive; an empty value removes the property.
    EXPECT_EQ(Property(session, L"myprop"), L"");
    ASSERT_EQ(MsiSetPropertyW(session, L"MYPROP", L""), ERROR_SUCCESS);
    EXPECT_EQ(MsiEvaluateConditionW(session, L"MYPROP"), MSICONDITION_FALSE);
    EXPECT_EQ(MsiSetPropertyW(session, L"", L"x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiSetPropertyW(0, L"A", L"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiGetPropertyW(0, L"A", buffer, &length), ERROR_INVALID_HANDLE);

    // Of the run modes tried here, the reboot flag can be set by a caller while the admin mode is
    // refused.
    EXPECT_EQ(MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE), ERROR_SUCCESS);
    EXPECT_TRUE(MsiGetMode(session, MSIRUNMODE_REBOOTATEND));
    EXPECT_EQ(MsiSetMode(session, MSIRUNMODE_ADMIN, TRUE), ERROR_ACCESS_DENIED);
}

// Shared between the test and Handler through the context pointer: Handler appends to messages and
// returns answer, which the test changes between calls.
struct Received {
    std::vector<std::pair<UINT, std::wstring>> messages;
    int answer = 1;
};

// The text is copied into a wstring, so the entry stays valid after the message pointer is gone.
int Handler(LPVOID context, UINT type, LPCWSTR message)
{
    auto* received = static_cast<Received*>(context);
    received->messages.emplace_back(type, message);
    return received->answer;
}

TEST_F(Sessions, UiSettingsAnswerThePreviousOnesAndMessagesReachHandlerAndLog)
{
    Received received;
    // Each call returns the level it replaces, so the first answer is kept to restore the level at
    // the end. The refused level 9 leaves INSTALLUILEVEL_FULL in force, as the last call shows.
    INSTALLUILEVEL before = MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr), INSTALLUILEVEL_NONE);
    EXPECT_EQ(MsiSetInternalUI(static_cast<INSTALLUILEVEL>(9), nullptr), INSTALLUILEVEL_NOCHANGE);
    EXPECT_EQ(MsiSetInternalUI(before, nullptr), INSTALLUILEVEL_FULL);

    INSTALLUI_HANDLERW previous = MsiSetExternalUIW(Handler, INSTALLLOGMODE_ERROR | INSTALLLOGMODE_INFO, &received);
    EXPECT_EQ(MsiSetExternalUIW(Handler, INSTALLLOGMODE_ERROR | INSTALLLOGMODE_INFO, &received), Handler);

    std::string logHost = (folder_.Path() / "install.log").string();
    // The log takes only INFO while the handler takes ERROR and INFO, so the error message below
    // reaches the handler but adds no line to the log.
    ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, folder_.WindowsPath("install.log").c_str(), 0), ERROR_SUCCESS);

    Handle session;
    ASSERT_EQ(MsiOpenPackageW(PackagePath().c_str(), session.out()), ERROR_SUCCESS);
    EXPECT_TRUE(MsiGetMode(session, MSIRUNMODE_LOGENABLED));
    Handle record(MsiCreateRecord(1));
    // Field 0 is the template: [1] is filled from field 1 of the record and [MYPROP] from the
    // session, giving "Value one of Hello World".
    MsiRecordSetStringW(record, 0, L"Value [1] of [MYPROP]");
    MsiRecordSetStringW(record, 1, L"one");
    EXPECT_EQ(MsiProcessMessage(session, INSTALLMESSAGE_INFO, record), 1);
    received.answer = 2;  // IDCANCEL
    // The handler's answer comes back as the result. The 0x1 in the type is not part of what the
    // handler receives, as the expected messages show.
    EXPECT_EQ(MsiProcessMessage(session, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | 0x1), record), 2);
    EXPECT_EQ(MsiProcessMessage(session, INSTALLMESSAGE_WARNING, record), 0);  // filtered out
    EXPECT_EQ(MsiProcessMessage(0, INSTALLMESSAGE_INFO, record), -1);
    EXPECT_EQ(MsiProcessMessage(session, INSTALLMESSAGE_INFO, 0), -1);
    // Logging is switched off before the file is read back.
    ASSERT_EQ(MsiEnableLogW(0, nullptr, 0), ERROR_SUCCESS);
    EXPECT_FALSE(MsiGetMode(session, MSIRUNMODE_LOGENABLED));
    // The context points to a local of this test, so the handler has to be replaced before the
    // test returns.
    MsiSetExternalUIW(previous, 0, nullptr);

    using Messages = std::vector<std::pair<UINT, std::wstring>>;
    EXPECT_EQ(received.messages, (Messages{{INSTALLMESSAGE_INFO, L"Value one of Hello World"},
                                           {INSTALLMESSAGE_ERROR, L"Value one of Hello World"}}));
    // Binary mode keeps the carriage return, so the line ending is compared as written.
    std::ifstream log(logHost, std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str(), "Value one of Hello World\r\n");
    EXPECT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, L"Q:\\no\\such\\drive.log", 0), ERROR_INSTALL_LOG_FAILURE);
}

} // namespace
