// Sessions on wixl packages through the wrapper: properties and target paths past any first buffer,
// feature and component states, conditions, formatting, messages, attached and database sessions.
#include "msi/MsiDatabase.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiView.h"
#include "msi/tests/wrapper_fixture.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/product_store.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wrapper_test::RaisedCode;

// Runs the session wrapper against a small package that the fixture builds anew for each of its
// tests, and checks both the results and the error codes it raises. The fixture writes two
// properties into the package, ALPHA and this 400-character value, and opens a session on it; the
// tests then read, change, format and send messages through that session. Other sessions are
// opened by handle, from a database and by product code, and are checked by reading ALPHA through
// them. Target paths and feature states are asked for only after the three costing actions have
// run.
const std::string kLongValue(400, 'v');

class SessionTest : public ::testing::Test {
protected:
    // The properties must be in the spec before the package is built from it. A fatal failure here
    // keeps the test body from running, so the tests can use the session without checking it.
    void SetUp() override
    {
        spec.properties = {{"ALPHA", "one"}, {"LONGVALUE", kLongValue}};
        package = kovo_testing::BuildPackage(folder, "fixture.msi", spec);
        ASSERT_FALSE(package.empty());
        packagePath = folder.WindowsPath("fixture.msi");
        session = MsiSession::OpenPackage(packagePath.c_str());
    }

    kovo_testing::ScratchFolder folder{"session"};
    kovo_testing::PackageSpec spec;
    std::filesystem::path package;
    std::wstring packagePath;
    // Declared last and so destroyed first: the session is released before the folder object that
    // its package lies in.
    MsiSmartPtr<MsiSession> session;
};

TEST(InstallStates, NamesOfEveryValue)
{
    // The names cover -7 to 5; -8 and 6 lie just outside at either end and must give the fallback
    // text. Value 1 has a double name because the installer uses the same number for advertised
    // and removed.
    const std::pair<int, const wchar_t*> cases[] = {
        {-7, L"NotUsed"}, {-6, L"BadConfig"}, {-5, L"Incomplete"}, {-4, L"SourceAbsent"}, {-3, L"MoreData"},
        {-2, L"InvalidArgument"}, {-1, L"Unknown"}, {0, L"Broken"}, {1, L"Advertised or Removed"}, {2, L"Absent"},
        {3, L"Local"}, {4, L"Source"}, {5, L"Default"}, {6, L"Unrecognized INSTALLSTATE Value"},
        {-8, L"Unrecognized INSTALLSTATE Value"},
    };
    for (const auto& [state, name] : cases)
        EXPECT_STREQ(InstallStateName(state), name) << state;
}

TEST_F(SessionTest, PropertiesThroughTheTwoCallProtocol)
{
    // GetProperty fills the string it is given and returns it, so each result has to be compared
    // before the next call overwrites it.
    MfcPylonString text;
    MfcPylonString description;
    EXPECT_EQ(std::wstring(session->Describe(description).GetString()), L"MsiSession Object opened on " + packagePath);
    EXPECT_STREQ(session->GetProperty(text, L"ALPHA").GetString(), L"one");
    EXPECT_EQ(std::wstring(session->GetProperty(text, L"LONGVALUE").GetString()), std::wstring(kLongValue.begin(), kLongValue.end()));
    // A property that does not exist reads as an empty text and raises nothing.
    EXPECT_STREQ(session->GetProperty(text, L"NOSUCHPROPERTY").GetString(), L"");
    // The reference is stored as it stands: SetProperty does not expand [ALPHA], as the read below
    // shows.
    session->SetProperty(L"GREETING", L"Hello [ALPHA]");
    session->SetIntegerProperty(L"COUNT", -42);
    EXPECT_STREQ(session->GetProperty(text, L"GREETING").GetString(), L"Hello [ALPHA]");
    EXPECT_STREQ(session->GetProperty(text, L"COUNT").GetString(), L"-42");
    EXPECT_EQ(RaisedCode([&] { session->SetProperty(nullptr, L"x"); }), ERROR_INVALID_PARAMETER);
}

TEST_F(SessionTest, TargetPathsAndStatesAfterCosting)
{
    // The three actions must run in this order, since the installer knows target paths and the
    // states of features and components only after CostFinalize.
    session->DoAction(L"CostInitialize");
    session->DoAction(L"FileCost");
    session->DoAction(L"CostFinalize");
    EXPECT_STREQ(session->GetTargetPathString(L"INSTALLDIR").GetString(), L"C:\\Program Files (x86)\\Fixture\\");
    // A target path longer than any first buffer comes back whole.
    std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\";
    // The path has 3 + 300 + 1 = 304 characters, more than the usual 260 of MAX_PATH.
    session->SetTargetPath(L"INSTALLDIR", deep.c_str());
    MfcPylonString path;
    EXPECT_EQ(std::wstring(session->GetTargetPath(path, L"INSTALLDIR").GetString()), deep);
    EXPECT_EQ(RaisedCode([&] { session->GetTargetPathString(L"NOSUCHFOLDER"); }), ERROR_DIRECTORY);

    // The two states differ: nothing is installed yet, while the action state says what this
    // session would do, which is to install the feature locally.
    EXPECT_EQ(session->GetFeatureInstalledState(L"Main"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(session->GetFeatureActionState(L"Main"), INSTALLSTATE_LOCAL);
    // The valid states are a bit mask with one bit per state number: local is 3, so its bit is 1
    // << 3 = 8.
    EXPECT_NE(session->GetFeatureValidStates(L"Main") & (1u << INSTALLSTATE_LOCAL), 0u);
    session->SetFeatureState(L"Main", INSTALLSTATE_ABSENT);
    EXPECT_EQ(session->GetFeatureActionState(L"Main"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(session->GetComponentInstalledState(L"C_F1"), INSTALLSTATE_ABSENT);
    session->SetComponentState(L"C_F1", INSTALLSTATE_LOCAL);
    EXPECT_EQ(session->GetComponentActionState(L"C_F1"), INSTALLSTATE_LOCAL);
    // Checked only for not raising. It comes after the state checks because a new install level
    // makes the installer work out the feature states again.
    session->SetInstallLevel(3);
    EXPECT_EQ(RaisedCode([&] { session->GetFeatureActionState(L"NoSuchFeature"); }), ERROR_UNKNOWN_FEATURE);
    EXPECT_EQ(RaisedCode([&] { session->GetComponentActionState(L"NoSuchComponent"); }), ERROR_UNKNOWN_COMPONENT);
    EXPECT_EQ(RaisedCode([&] { session->SetFeatureState(L"NoSuchFeature", INSTALLSTATE_LOCAL); }), ERROR_UNKNOWN_FEATURE);
    EXPECT_EQ(RaisedCode([&] { session->DoAction(L"NoSuchAction"); }), ERROR_FUNCTION_NOT_CALLED);
}

TEST_F(SessionTest, ConditionsAndFormatting)
{
    // ALPHA holds "one", so in the last case the comparison fails and NOT ALPHA is false as well,
    // because a property with a value counts as true. An empty condition gives its own answer,
    // neither true nor false.
    const std::pair<const wchar_t*, MSICONDITION> cases[] = {
        {L"", MSICONDITION_NONE},
        {L"ALPHA=\"one\"", MSICONDITION_TRUE},
        {L"ALPHA=\"two\" OR NOT ALPHA", MSICONDITION_FALSE},
    };
    for (const auto& [condition, expected] : cases)
        EXPECT_EQ(session->EvaluateCondition(condition), expected) << condition;
    std::wstring description;
    // The raised code and the Returned number in the description are different things: 3 is the
    // installer's MSICONDITION_ERROR, while the code raised for it is ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RaisedCode([&] { session->EvaluateCondition(L"ALPHA = = ("); }, &description), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(description, L"MsiEvaluateCondition. InstallSession=MsiSession Object opened on " + packagePath +
                               L", Condition=ALPHA = = (, Returned=3");

    EXPECT_STREQ(session->FormatText(L"no references here").GetString(), L"no references here");
    // The text travels as the value of field 1 under the template "[1]": the installer puts the field in
    // first and then formats what it holds, references, groups and escapes included.
    EXPECT_STREQ(session->FormatText(L"[ALPHA] {x} [\\[]").GetString(), L"one {x} [");
    // A group in braces disappears when the property in it is empty, and a bracket that is never
    // closed stays as plain text.
    EXPECT_STREQ(session->FormatText(L"{[UNSET]}[ALPHA").GetString(), L"[ALPHA");
    MfcPylonString out;
    EXPECT_EQ(std::wstring(session->FormatText(out, std::wstring(kLongValue.begin(), kLongValue.end()).c_str()).GetString()),
              std::wstring(kLongValue.begin(), kLongValue.end()));
}

struct Received {
    std::vector<std::pair<UINT, std::wstring>> messages;
};

// The top byte of type is the kind of message and the rest holds flags for buttons and icons, so
// the mask leaves a value that can be compared with INSTALLMESSAGE constants. A null message is
// kept as an empty text, and 1 tells the installer that the message was handled.
int Handler(LPVOID context, UINT type, LPCWSTR message)
{
    static_cast<Received*>(context)->messages.emplace_back(type & 0xff000000u, message ? message : L"");
    return 1;
}

TEST_F(SessionTest, MessagesFormattedPastTheScratchBuffer)
{
    Received received;
    // The handler is set for the whole process and keeps a pointer to the local variable received,
    // so the previous one has to be put back before this test returns.
    INSTALLUI_HANDLERW previous = MsiSetExternalUIW(Handler, INSTALLLOGMODE_INFO | INSTALLLOGMODE_WARNING, &received);
    std::wstring long_(150, L'x');
    // The scratch buffer starts at twice the format's length and grows by as much: many rounds here.
    session->LogInfo(L"%s", long_.c_str());
    session->ProcessMessageFormat(INSTALLMESSAGE_WARNING, L"%d files in %s", 3, L"C:\\Temp");
    session->LogInfo(L"");
    // Field 0 is the template and is not part of the count of 1. [1] takes the text of field 1 and
    // [ALPHA] the property, which gives "first then one".
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(1);
    record->SetString(0, L"[1] then [ALPHA]");
    record->SetString(1, L"first");
    session->ProcessMessage(INSTALLMESSAGE_INFO, record);
    EXPECT_EQ(RaisedCode([&] { session->ProcessMessage(INSTALLMESSAGE_INFO, MsiSmartPtr<MsiRecord>()); }), -1);
    // A format the formatter refuses raises instead of growing the scratch buffer for ever.
    EXPECT_EQ(RaisedCode([&] { session->LogInfo(L"100%"); }), ERROR_INVALID_PARAMETER);
    MsiSetExternalUIW(previous, 0, nullptr);
    using Messages = std::vector<std::pair<UINT, std::wstring>>;
    // The list is compared whole and in order, so the two calls that raised must not have sent
    // anything either.
    EXPECT_EQ(received.messages, (Messages{{INSTALLMESSAGE_INFO, long_},
                                           {INSTALLMESSAGE_WARNING, L"3 files in C:\\Temp"},
                                           // an empty text is a null template: the installer lists the fields
                                           {INSTALLMESSAGE_INFO, L"1:  "},
                                           {INSTALLMESSAGE_INFO, L"first then one"}}));
}

TEST_F(SessionTest, AttachedDatabaseAndOpenFailures)
{
    {
        // The inner block ends the attached wrapper before the owner is used again, so closing the
        // handle here would make the read after it fail.
        MsiSmartPtr<MsiSession> attached = MsiSession::Attach(session->GetHandle(), false);
        MfcPylonString text;
        EXPECT_STREQ(attached->Describe(text).GetString(), L"MsiSession Object opened on (on active MSI)");
        EXPECT_STREQ(attached->GetProperty(text, L"ALPHA").GetString(), L"one");
    }
    // The attached wrapper left the handle to its owner.
    MfcPylonString text;
    EXPECT_STREQ(session->GetProperty(text, L"ALPHA").GetString(), L"one");

    MsiSmartPtr<MsiDatabase> active = session->GetActiveDatabase();
    MsiSmartPtr<MsiView> view = active->ExecuteQuery(L"SELECT `Value` FROM `Property` WHERE `Property`='ALPHA'");
    MsiSmartPtr<MsiRecord> row = view->Fetch();
    ASSERT_TRUE(row.IsValid());
    EXPECT_STREQ(row->GetString(1).GetString(), L"one");
    // Attaching to handle 0 raises nothing by itself; the error comes with the first use.
    MsiSmartPtr<MsiSession> detached = MsiSession::Attach(0, false);
    EXPECT_EQ(RaisedCode([&] { detached->GetActiveDatabase(); }), ERROR_INVALID_PARAMETER);

    MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(packagePath.c_str());
    MsiSmartPtr<MsiSession> onDatabase = database->OpenSession();
    EXPECT_STREQ(onDatabase->Describe(text).GetString(), L"MsiSession Object");
    EXPECT_STREQ(onDatabase->GetProperty(text, L"ALPHA").GetString(), L"one");

    std::wstring missing = folder.WindowsPath("missing.msi");
    EXPECT_EQ(RaisedCode([&] { MsiSession::OpenPackage(missing.c_str()); }), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    EXPECT_EQ(RaisedCode([&] { MsiSession::OpenProduct(L"{CCCCCCCC-1111-2222-3333-444444444444}"); }), ERROR_UNKNOWN_PRODUCT);
}

TEST_F(SessionTest, ProductSessionOnTheCachedPackage)
{
    // The store entry ties the product code to the package of the fixture, so OpenProduct finds it
    // without an installation. The description then names the product code, not the path.
    msi_service::ProductEntry product;
    product.productCode = L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}";
    product.localPackage = packagePath;
    msi_service::ProductStore::PutProduct(product);
    MsiSmartPtr<MsiSession> opened = MsiSession::OpenProduct(product.productCode.c_str());
    MfcPylonString text;
    EXPECT_EQ(std::wstring(opened->Describe(text).GetString()), L"MsiSession Object opened on " + product.productCode);
    EXPECT_STREQ(opened->GetProperty(text, L"ALPHA").GetString(), L"one");
}

} // namespace
