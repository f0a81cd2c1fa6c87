// The installer error tree: every condition's message, details and full text, compared whole, with the
// argument kinds, template escapes and the way errors are thrown and caught.
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "platform/win32/module.h"
#include "testing/msi_fixture.h"
#include "testing/pe_fixture.h"
#include "platform/win32/pe_resources.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace error_tree_test {
// Builds each installer error from fixed arguments and compares its texts whole. AllConditions
// supplies a table of factories with the expected code, class, message and details, and one loop
// checks every row; the other tests take up template escapes, argument formatting, throwing and
// copying, the numbered problem list and translated messages. Message texts are looked up by id,
// in the language module of the running app when it has one, while details are filled in from a
// template given to the constructor. Feature sits in a named namespace because its full type name
// appears in the expected texts.
struct Feature {};
}  // namespace error_tree_test

namespace {

using error_tree_test::Feature;

// One row of the table. It holds a factory instead of a finished error, so each error is built
// inside the loop that checks it, under that row's trace.
struct ErrorCase {
    const char* name;
    std::function<std::unique_ptr<QVInstallerError::IInstallerError>()> make;
    int code;
    // Whether the error must also be a UserInstallerError; all of them must be an
    // OrlaInstallerError.
    bool user;
    std::wstring message;
    std::wstring details;
    // Set just where the message is stored under another number than the error code.
    UINT messageId = 0;  // 0: the code
};

// Returns a factory that passes "tree.cpp", 42 and the given arguments to E's constructor. The
// arguments are kept by copy, so the factory may outlive the locals of the function that made it.
// A type_info cannot be copied and therefore comes in as std::cref. Types are deduced here, before
// E's constructor is seen, which is why the table casts numbers to DWORD or int64_t.
template <class E, class... A>
std::function<std::unique_ptr<QVInstallerError::IInstallerError>()> Make(A... arguments)
{
    return [=] { return std::unique_ptr<QVInstallerError::IInstallerError>(new E("tree.cpp", 42, arguments...)); };
}

// What GetDetails returns when the details template is null.
const std::wstring kNoDetails = L"<No Debug Message>";

std::vector<ErrorCase> AllConditions()
{
    // Nested errors: given as an argument, each is written out as its own full text, as
    // missingText and msiText show below.
    const WindowsError missing(2, L"opening");
    const MsiInstallerError msi(1603, L"opening the package");
    const std::wstring missingText = L"Windows Error 2: The system cannot find the file specified.\r\n opening";
    const std::wstring msiText = L"Msi Error: 1603\r\nError Record: Fatal error during installation.\r\n\noccured while "
                                 L"opening the package";
    // Three problems covering key alone, key with value, and section alone. Code 42 is not a known
    // one and prints as <Unrecognized Error>.
    IniFileProblemList problems;
    IniFileErrors::Add(problems, IniMissingKey, L"Distribution", L"Title");
    IniFileErrors::Add(problems, IniBadValue, L"Part1", L"Volume", L"x");
    IniFileErrors::Add(problems, 42, L"Odd");
    const std::wstring printed = L"1. Missing Key: [Distribution] Title\r\n2. Bad Value: [Part1] Volume = x\r\n"
                                 L"3. <Unrecognized Error>: [Odd]\r\n";
    // A made-up handle, used for its printed form alone: padded to eight digits it reads 00001A2B.
    HMODULE module = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1A2B));
    // Placeholders count the constructor's arguments after file and line, and a template may use
    // them in any order or leave some out: IncorrectVolume names %4 before %2 and %3, and
    // OperationAborted ignores "load". DWORDs print unsigned, so 0xFFFFFFFF becomes 4294967295;
    // bools print as 1 or 0. A resource given by number prints as 582, one given by name as
    // BANNER. An empty string leaves nothing, as in "C:\Temp: .". InvalidFeatureTree puts \r\n
    // between its entries, while MultipleCoreParts joins them as they are, relying on the \n each
    // one ends with.
    return {
        {"DlgCreateError", Make<DlgCreateError>(L"dialog 235", DWORD(0xFFFFFFFF), L"Error creating %1.  Window Error: %2"),
         10001, false, L"Fatal Error. Unable to create dialog.", L"Error creating dialog 235.  Window Error: 4294967295"},
        {"ObjectNotFound", Make<ObjectNotFound>(std::cref(typeid(std::map<int, Feature>)), L"name", L"Core",
                                                L"%1 object lookup by %2 failed to find object %3"),
         10002, false, L"Fatal Error. Object not found.",
         L"std::map<int, error_tree_test::Feature, std::less<int>, std::allocator<std::pair<int const, error_tree_test::Feature> > > "
         L"object lookup by name failed to find object Core"},
        {"UninitializedObject", Make<UninitializedObject>(std::cref(typeid(Feature)), L"m_pConfig",
                                                          L"Object '%2' of type %1 has not been initialized."),
         10003, false, L"Fatal Error. Object not initialized.",
         L"Object 'm_pConfig' of type error_tree_test::Feature has not been initialized."},
        {"OperationAborted", Make<OperationAborted>(L"load", L"Initialization aborted."), 10004, false,
         L"Fatal Error. Operation aborted.", L"Initialization aborted."},
        {"PriorOperationRequired",
         Make<PriorOperationRequired>(L"CConfigInfo::LoadLanguageResource", L"CConfigInfo::Populate",
                                      L"%1 must be called before calling %2"),
         10005, false, L"Fatal Error. Operations out of sequence.",
         L"CConfigInfo::LoadLanguageResource must be called before calling CConfigInfo::Populate"},
        {"ResourceNotFound ordinal", Make<ResourceNotFound>(module, L"RT_STRING", MAKEINTRESOURCEW(582), DWORD(1814),
                                                            L"Failed load %2 resource %3 from module %1.\r\nWindowsError %4"),
         10006, false, L"Fatal Error. Unable to load RT_STRING resource 582.",
         L"Failed load RT_STRING resource 582 from module 00001A2B.\r\nWindowsError 1814"},
        {"ResourceNotFound name", Make<ResourceNotFound>(module, L"RT_BITMAP", L"BANNER", DWORD(1813), nullptr), 10006,
         false, L"Fatal Error. Unable to load RT_BITMAP resource BANNER.", kNoDetails},
        {"InvalidResourceModule", Make<InvalidResourceModule>(L"C:\\d\\lang.dll", missing,
                                                              L"Unable to load the custom resource file %1 because %2"),
         10007, false, L"Fatal Error. Unable to load a resource DLL.",
         L"Unable to load the custom resource file C:\\d\\lang.dll because " + missingText},
        {"LinkedDistCreateProcess", Make<LinkedDistCreateProcess>(L"child.exe", L"/q", missing,
                                                                  L"Failed to start %1 with command line %2.\nWindows Error %3"),
         10008, false, L"Fatal Error. Unable to launch the linked distribution child.exe.",
         L"Failed to start child.exe with command line /q.\nWindows Error " + missingText},
        {"TempCopyCreationFailed", Make<TempCopyCreationFailed>(L"C:\\Temp", L"", missing,
                                                                L"Unable to create temp directory in %1: %2.\nWindows Error %3."),
         10009, false, L"Fatal Error. Unable to create temporary file.",
         L"Unable to create temp directory in C:\\Temp: .\nWindows Error " + missingText + L"."},
        {"IncorrectVolume", Make<IncorrectVolume>(L"disk 2", L"D:\\", DWORD(1), DWORD(2),
                                                  L"While looking for %1, expected volume %4 to be at %2.  Found volume %3"),
         10010, false, L"Fatal Error. Volume Error.", L"While looking for disk 2, expected volume 2 to be at D:\\.  Found volume 1"},
        {"ValueOutOfRange", Make<ValueOutOfRange>(L"page", int64_t(-19), L"%1=%2"), 10011, false,
         L"Fatal Error. Value out of range.", L"page=-19"},
        {"DllUnloadFailed", Make<DllUnloadFailed>(L"lang.dll", nullptr), 10012, false,
         L"Fatal Error.  lang.dll module failed to unload.", kNoDetails},
        {"QVSystemInfoFailure", Make<QVSystemInfoFailure>(L"%1 %2"), 10014, false,
         L"Fatal Error. A failure has occurred in QVSystemInfo.", L"<Invalid argument number!> <Invalid argument number!>"},
        {"InstallSessionOpenError", Make<InstallSessionOpenError>(msi, L"core.msi", L"Failed to open install session for %2.\r\n%1"),
         11002, false, L"Fatal Error.  Failed to open handle for core.msi.",
         L"Failed to open install session for core.msi.\r\n" + msiText},
        {"InvalidFeatureTree", Make<InvalidFeatureTree>(std::vector<std::wstring>{L"Core", L"Docs"}, nullptr), 11003, false,
         L"Developer Error. The following features are invalid:\nCore\r\nDocs\nCorrect the distribution and try again.",
         kNoDetails},
        {"InvalidDependencies", Make<InvalidDependencies>(L"A needs B", nullptr), 11004, false,
         L"Developer Error. Distribution contains invalid dependencies:\nA needs B\nCorrect the distribution and try again.",
         kNoDetails},
        {"NoIniFile", Make<NoIniFile>(L"Z:\\dist\\setup.ini", L"File %1 not found."), 11005, false,
         L"Fatal Error. Unable to find initialization file.", L"File Z:\\dist\\setup.ini not found."},
        {"IniFileErrors", Make<IniFileErrors>(problems, nullptr), 11006, false,
         L"Developer Error. The following errors were found in your ini file:\n" + printed +
             L"\nCorrect the ini file and try again.",
         kNoDetails},
        {"LinkDistFakeFeature", Make<LinkDistFakeFeature>(L"Linked1", nullptr), 11007, false,
         L"Unable to create linked distribution fake features.", kNoDetails},
        {"BadCondition", Make<BadCondition>(L"VersionNT >", nullptr), 11009, false,
         L"Developer Error: Invalid condition VersionNT >", kNoDetails},
        {"Mult3rdPartyFeatures", Make<Mult3rdPartyFeatures>(L"core.msi", L"F1, F2", nullptr), 11010, false,
         L"Part developer error: Multiple 3rd Party Installer features were found in core.msi (F1, F2).", kNoDetails},
        {"MultipleCoreParts", Make<MultipleCoreParts>(std::vector<std::wstring>{L"P1 (A, B)\n", L"P2 (A, C)\n"}, nullptr),
         11011, false,
         L"Developer Error: The following parts are listed as belonging to more than one product:\n\nP1 (A, B)\nP2 (A, C)\n"
         L"\n\nPlease correct the problem.",
         kNoDetails},
        {"InvalidFakeFeature", Make<InvalidFakeFeature>(L"Fake", nullptr), 11012, false,
         L"Developer Error: Invalid fake feature. Fake has an associated component (has an entry in FeatureComponents "
         L"table), and cannot be a fake feature.",
         kNoDetails},
        {"MissingFileError", Make<MissingFileError>(L"a.cab", nullptr), 11501, false,
         L"Error: Missing installation files:\n\na.cab", kNoDetails},
        {"CmdLineError help", Make<CmdLineError>(true, L"help=%1"), 12001, true, L"Invalid command line parameters.",
         L"help=1"},
        {"CmdLineError invalid", Make<CmdLineError>(false, L"help=%1"), 12001, true, L"Invalid command line parameters.",
         L"help=0"},
        {"SpecFileErrors", Make<SpecFileErrors>(problems, nullptr), 12002, true,
         L"Errors in the specfile:\n" + printed + L"\nPlease correct it and try again.", kNoDetails},
        {"MutexNotGrabbed", Make<MutexNotGrabbed>(nullptr), 12003, true,
         L"Error: Another installation/uninstallation session, deployment session, or QV Update Service is running.\n"
         L"Finish that session and try again.",
         kNoDetails},
        {"NoAdminPriv", Make<NoAdminPriv>(nullptr), 12004, true,
         L"You must have administrative privileges to run this installation.", kNoDetails},
        {"LinkedDistVolumeInvalid",
         Make<LinkedDistVolumeInvalid>(L"Tools", L"E:\\", L"E:\\dist.id", L"{GUID}", L"setup.exe",
                                       L"The GUID %4 listed in %3 does not match the distribution GUID."),
         12005, true, L"The volume at E:\\ does not contain a valid source for Tools.",
         L"The GUID {GUID} listed in E:\\dist.id does not match the distribution GUID."},
        {"ServiceControlError", Make<ServiceControlError>(L"QVUpdate", L"ControlService", DWORD(5), L"Access is denied.",
                                                          L"Service=%1, Function=%2, Error=%3"),
         12006, true,
         L"The QVUpdate service failed to shutdown.\nReason: Access is denied.\nRunning this installation from the "
         L"Administrator's account may solve this problem.",
         L"Service=QVUpdate, Function=ControlService, Error=5"},
        {"LogFileError", Make<LogFileError>(L"C:\\x.log", DWORD(0x80070005), L"Access is denied.", L"%2"), 12007, true,
         L"Unable to open log file 'C:\\x.log'.\nAccess is denied.", L"2147942405"},
        {"MissingOSReq", Make<MissingOSReq>(L"Needs Windows 7.", L"version 6.0", L"%2"), 12009, true, L"Needs Windows 7.",
         L"version 6.0"},
        {"LaunchConditionFailed", Make<LaunchConditionFailed>(L"VersionNT>=601", L"Too old.", nullptr), 12010, true,
         L"Too old.", kNoDetails},
        {"MSIServiceStartError", Make<MSIServiceStartError>(L"1601", nullptr), 12011, true,
         L"The Windows Installer Service could not be accessed. \n\nError: 1601\n\n Restart your computer and try again.",
         kNoDetails},
        // Its code stays 12012; the message has an entry of its own, since 12012 is the .NET 4.0 prompt.
        {"MissingPatchReq", Make<MissingPatchReq>(L"Core SP1", 2, L"%1 %2, %3"), 12012, true,
         L"The required patch Core SP1 cannot be applied while its product is in the state \"Absent\".\n\nInstall the "
         L"product it updates, then run this installer again.",
         L"Core SP1 Absent, <Invalid argument number!>", 12026},
    };
}

TEST(InstallerErrorTree, EveryConditionWritesItsMessageDetailsAndFullText)
{
    // The table is built once for the loop; the trace names the row, since a failed comparison
    // alone would not tell which error it was.
    for (const auto& c : AllConditions()) {
        SCOPED_TRACE(c.name);
        const auto error = c.make();
        EXPECT_EQ(error->GetErrorCode(), c.code);
        // A messageId of 0 stands for the code itself, so 12012 with 12026 is the one row that
        // sets them apart.
        EXPECT_EQ(error->GetMessageId(), c.messageId ? c.messageId : static_cast<UINT>(c.code));
        EXPECT_EQ(dynamic_cast<UserInstallerError*>(error.get()) != nullptr, c.user);
        EXPECT_NE(dynamic_cast<OrlaInstallerError*>(error.get()), nullptr);
        // Both sides are compared as wstring, by content; comparing the returned pointers would
        // test addresses.
        EXPECT_EQ(std::wstring(error->GetMessage()), c.message);
        EXPECT_EQ(std::wstring(error->GetDetails()), c.details);
        // The full text is put together from the parts just checked, for example "tree.cpp(42):
        // InstallerError 10011", then the message and the details, each ended by \n.
        EXPECT_EQ(std::wstring(error->GetFullText()), L"tree.cpp(42): InstallerError " + std::to_wstring(c.code) + L"\n" +
                                                          c.message + L"\n" + c.details + L"\n");
    }
}

TEST(InstallerErrorTree, FullTextWithoutFileOrDetails)
{
    // A null file name prints as <No File> but keeps the line number, and leaving out the template
    // has the same effect as passing null.
    const NoAdminPriv error(nullptr, 7);
    EXPECT_EQ(std::wstring(error.GetFullText()),
              L"<No File>(7): InstallerError 12004\nYou must have administrative privileges to run this installation.\n"
              L"<No Debug Message>\n");
}

TEST(InstallerErrorTree, TemplateEscapesAndMissingArguments)
{
    // %% gives one percent sign, and %0 ends the text, so nothing after it appears. A percent sign
    // followed by neither a digit nor another sign stays as written. A number beyond the arguments
    // is replaced by a notice without stopping the rest. Two digits are read as one number: %12
    // asks for argument twelve, not for argument one followed by a "2".
    const struct {
        const wchar_t* details;
        const wchar_t* expected;
    } cases[] = {
        {L"100%% of %1", L"100% of page"},
        {L"%1=%2%0 never shown %1", L"page=-3"},
        {L"%x and %", L"%x and %"},
        {L"%7 of two", L"<Invalid argument number!> of two"},
        {L"%12", L"<Invalid argument number!>"},
        {L"%2%1", L"-3page"},
    };
    for (const auto& c : cases) {
        // Two arguments are on hand, %1 = page and %2 = -3, so "%2%1" gives "-3page".
        const ValueOutOfRange error(__FILE__, __LINE__, L"page", -3, c.details);
        EXPECT_EQ(std::wstring(error.GetDetails()), c.expected) << c.details;
    }
}

TEST(InstallerErrorTree, ArgumentKindsWriteAsTheirTableSays)
{
    // Install states from -7 to 5 have names, with "Absent" for both -4 and 2. Values on either
    // side of that range, here -8, 6 and 9, become "Invalid State".
    const struct {
        int state;
        const wchar_t* name;
    } states[] = {{-8, L"Invalid State"}, {-7, L"Not Used"}, {-6, L"Bad Configuration"}, {-5, L"Incomplete"},
                  {-4, L"Absent"}, {-3, L"Buffer Overflow"}, {-2, L"Invalid Argument"}, {-1, L"Unknown"},
                  {0, L"Broken"}, {1, L"Advertised Feature or Removed Component"}, {2, L"Absent"}, {3, L"Local"},
                  {4, L"Source"}, {5, L"Default"}, {6, L"Invalid State"}, {9, L"Invalid State"}};
    // %2 is the state, the second argument after file and line; the patch name in %1 is left out
    // of the template.
    for (const auto& s : states)
        EXPECT_EQ(std::wstring(MissingPatchReq("f", 1, L"p", s.state, L"%2").GetDetails()), s.name) << s.state;
    // A wide pointer keeps every digit; a small one is padded to eight.
    EXPECT_EQ(std::wstring(ResourceNotFound("f", 1, reinterpret_cast<HMODULE>(uintptr_t(0x7F12345678AB)), L"T",
                                            MAKEINTRESOURCEW(1), 0, L"%1").GetDetails()),
              L"7F12345678AB");
    // An empty list writes nothing between the brackets, and a single entry gets no separator. An
    // empty problem list behaves the same way.
    EXPECT_EQ(std::wstring(InvalidFeatureTree("f", 1, {}, L"[%1]").GetDetails()), L"[]");
    EXPECT_EQ(std::wstring(InvalidFeatureTree("f", 1, {L"one"}, L"[%1]").GetDetails()), L"[one]");
    EXPECT_EQ(std::wstring(SpecFileErrors("f", 1, {}, L"[%1]").GetDetails()), L"[]");
}

TEST(InstallerErrorTree, ThrownByValueCaughtByBaseSharingTexts)
{
    // Declared outside the try block so that the handler can compare it with the pointer the
    // caught error returns.
    const wchar_t* builtBeforeThrow = nullptr;
    try {
        MutexNotGrabbed error(__FILE__, 10);
        // Asking for the message before the throw makes sure the text already exists when the
        // exception object is made from this error.
        builtBeforeThrow = error.GetMessage();
        throw error;
    } catch (const UserInstallerError& caught) {
        // The copy shares the text the original built.
        EXPECT_EQ(caught.GetMessage(), builtBeforeThrow);
        EXPECT_EQ(-caught.GetErrorCode(), -12003);
    }
    try {
        // The braces build a list with one problem. Its empty key and value are left out of the
        // printed line, which ends after [Distribution].
        throw IniFileErrors("f.cpp", 3, {{IniMissingSection, L"Distribution", L"", L""}});
    } catch (const OrlaInstallerError& caught) {
        // Developer errors are caught as OrlaInstallerError but must not pass for user errors,
        // since handlers tell the two apart by class.
        EXPECT_EQ(dynamic_cast<const UserInstallerError*>(&caught), nullptr);
        EXPECT_EQ(std::wstring(caught.GetMessage()),
                  L"Developer Error. The following errors were found in your ini file:\n1. Missing Section: [Distribution]\r\n"
                  L"\nCorrect the ini file and try again.");
    }
    // A copied error must keep its own data as well as its texts, here the flag that says help was
    // asked for.
    const CmdLineError help("f", 1, true);
    EXPECT_TRUE(CmdLineError(help).IsHelpRequest());
}

TEST(InstallerErrorTree, ProblemListPrintsNumberedLines)
{
    std::wostringstream none;
    // An empty list prints nothing at all, not even a line break.
    IniFileErrors::Print(none, {});
    EXPECT_EQ(none.str(), L"");
    IniFileProblemList problems;
    // Runs through codes 0 to 9 while mixing the optional parts: odd codes get a key, multiples of
    // 3 a value. So 0 has a value alone, 1 a key alone, 2 neither and 3 both. Code 9 lies past the
    // known ones.
    for (int code = 0; code <= 9; ++code)
        IniFileErrors::Add(problems, code, L"S", code % 2 ? L"K" : nullptr, code % 3 ? nullptr : L"V");
    std::wostringstream out;
    IniFileErrors::Print(out, problems);
    EXPECT_EQ(out.str(),
              L"1. No Error: [S] = V\r\n2. Bad Key: [S] K\r\n3. Missing Key: [S]\r\n4. Missing Section: [S] K = V\r\n"
              L"5. Specified file not found: [S]\r\n6. Specified resource not found: [S] K\r\n7. Bad Value: [S] = V\r\n"
              L"8. Duplicate Key: [S] K\r\n9. Write Error: [S]\r\n10. <Unrecognized Error>: [S] K = V\r\n");
}

// An app whose language module the test can set at will. While the handle is null, messages come
// from the program's own string table.
class LanguageModuleApp : public COrlaInstallerApp {
public:
    HMODULE GetLanguageResourceModule() override { return languageModule; }
    HMODULE languageModule = nullptr;
};

TEST(InstallerErrorTree, MessagesComeFromTheLoadedLanguageModule)
{
    kovo_testing::ScratchFolder folder("error-language");
    // The module holds two of the messages, in German. The bytes C3 9F are the UTF-8 form of the
    // sharp s. The literal is split after them because the "e" that follows is a hex digit and
    // would otherwise be read as part of the escape.
    kovo_testing::BuildPeDll(folder.Path(), "lang.dll",
                             "LANGUAGE 7, 1\nSTRINGTABLE\nBEGIN\n  12004 \"Sie brauchen Administratorrechte.\"\n"
                             "  10011 \"Wert %1 au\xC3\x9F" "erhalb des Bereichs.\"\nEND\n");
    // The errors below are not handed this object; constructing it is enough for them to find its
    // language module.
    LanguageModuleApp app;
    // First without a module, to show that the change further down comes from loading one.
    EXPECT_STREQ(NoAdminPriv("f", 1).GetMessage(), L"You must have administrative privileges to run this installation.");
    app.languageModule = LoadLibraryW(folder.WindowsPath("lang.dll").c_str());
    ASSERT_NE(app.languageModule, nullptr);
    // The module is asked for when a message is built, so a newly made error picks up the new
    // language without any other step.
    EXPECT_STREQ(NoAdminPriv("f", 1).GetMessage(), L"Sie brauchen Administratorrechte.");
    // Placeholders are filled in the translated template too, with the same argument numbers. The
    // expected text splits its literal for the same reason as the resource script.
    EXPECT_STREQ(ValueOutOfRange("f", 1, L"page", 3).GetMessage(), L"Wert page au\x00DF" L"erhalb des Bereichs.");
    // A message the module lacks is empty: the module replaces the program's table, as a language's module does.
    EXPECT_STREQ(MutexNotGrabbed("f", 1).GetMessage(), L"");
    // Released after the last message has been read from it; from here on the app's handle must
    // not be used.
    FreeLibrary(app.languageModule);
}

}  // namespace
