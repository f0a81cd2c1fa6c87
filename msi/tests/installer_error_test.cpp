// The installer's error base and the record errors: argument expansion, lazily built shared texts, message
// templates of any length from a real resource module.
#include "msi/KovoUnistErrors.h"
#include "msi/QVInstallerError.h"
#include "platform/win32/host_path.h"
#include "platform/win32/module.h"
#include "platform/win32/tests/machine_root.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The resolver handed to an error is a plain function taking an int, with no room for test state,
// so the template test passes its module through this global. It must be set before an error looks
// up its message.
HMODULE g_messageModule = nullptr;
HMODULE ResolveMessageModule(int) { return g_messageModule; }

// The smallest concrete error: it answers for arguments 1, 2 and 12, passes the fixed code 10042
// to the base, and counts how often the base asks for the message string.
class SampleError : public QVInstallerError::IInstallerError {
public:
    SampleError(const char* file, int line, const wchar_t* details, QVInstallerError::ModuleResolver resolver = nullptr,
                UINT messageId = 0)
        : IInstallerError(file, line, 10042, resolver, messageId, details)
    {
    }
    // Mutable because the counting override is const. The count belongs to one object and is not
    // shared between copies, so a test over copies has to add the counts up.
    mutable int loads = 0;

protected:
    bool WriteArgument(int number, std::wostream& out) const override
    {
        // Argument 12 is there to show that references take two digits: "%12" must give "twelve",
        // not "one2". Other numbers get the base's placeholder text.
        switch (number) {
        case 1: out << L"one"; return true;
        case 2: out << L"two"; return true;
        case 12: out << L"twelve"; return true;
        default: return WriteInvalidArgument(out);
        }
    }
    void LoadMessageString(wchar_t** text) const override
    {
        // Counted before the base does its work, so a lookup that finds no module or no string
        // counts as well.
        ++loads;
        IInstallerError::LoadMessageString(text);
    }
};

TEST(InstallerErrorBase, ArgumentReferencesExpand)
{
    // Each pair is a template and its expansion. "%%" is used up as a pair, so in "%%1" the 1 is
    // plain text; "%0" ends the text there, dropping even a later valid reference; a "%" without a
    // digit after it stays as it is.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"100%% sure", L"100% sure"},
        {L"%%1 is literal", L"%1 is literal"},
        {L"a %1 b %2 c", L"a one b two c"},
        {L"%12 and %1abc", L"twelve and oneabc"},
        {L"cut%0here %1", L"cut"},
        {L"%x stays", L"%x stays"},
        {L"ends with %", L"ends with %"},
        {L"unknown %7 here", L"unknown <Invalid argument number!> here"},
        {L"", L""},
    };
    for (const auto& [text, expanded] : cases) {
        SampleError error("Sample.cpp", 1, text.c_str());
        EXPECT_EQ(std::wstring(error.GetDetails()), expanded) << std::wstring(text);
    }
}

TEST(InstallerErrorBase, FullTextNamesFileLineCodeMessageAndDetails)
{
    // The layout is file(line), code, message, details, with a line break after each part. There
    // is no resolver here, so the message is empty and two breaks meet before the details.
    SampleError withFile("..\\Engine.cpp", 314, L"detail %1");
    EXPECT_EQ(std::wstring(withFile.GetFullText()), L"..\\Engine.cpp(314): InstallerError 10042\n\ndetail one\n");

    SampleError bare(nullptr, 7, nullptr);
    EXPECT_STREQ(bare.GetFile(), "<No File>");
    EXPECT_EQ(std::wstring(bare.GetDetails()), L"<No Debug Message>");
    EXPECT_EQ(std::wstring(bare.GetFullText()), L"<No File>(7): InstallerError 10042\n\n<No Debug Message>\n");

    // Setters change the values, never a text already built.
    bare.SetLine(8);
    bare.SetErrorCode(1);
    EXPECT_EQ(bare.GetLine(), 8);
    EXPECT_EQ(std::wstring(bare.GetFullText()), L"<No File>(7): InstallerError 10042\n\n<No Debug Message>\n");
}

TEST(InstallerErrorBase, CopiesShareTextsThatOutliveTheOriginal)
{
    // Held in an optional so that the original can be destroyed at a chosen point while its copy
    // lives on.
    std::optional<SampleError> original(std::in_place, "Copy.cpp", 3, L"kept %2");
    const wchar_t* details = original->GetDetails();
    SampleError copy(*original);
    original.reset();
    // The pointers are compared, not only the texts: the copy must hold the very buffer built
    // through the original, still alive after the original is gone.
    EXPECT_EQ(details, copy.GetDetails());
    EXPECT_EQ(std::wstring(copy.GetDetails()), L"kept two");
    EXPECT_EQ(std::wstring(copy.GetFullText()), L"Copy.cpp(3): InstallerError 10042\n\nkept two\n");

    // A text built through a copy is built once for all of them.
    SampleError first("Copy.cpp", 4, nullptr);
    // Copied before any text exists, so the sharing has to cover texts that are built later, not
    // just those present at the time of the copy.
    SampleError second(first);
    const wchar_t* full = second.GetFullText();
    EXPECT_EQ(first.GetFullText(), full);
    EXPECT_EQ(first.GetMessage(), second.GetMessage());
    // Both counters start at zero and one full text needs one message lookup, so the sum is 1
    // whichever object did the work.
    EXPECT_EQ(first.loads + second.loads, 1);
}

class InstallerErrorMessages : public MachineRootTest {};

TEST_F(InstallerErrorMessages, TemplateOfAnyLengthComesFromTheResolvedModule)
{
    const std::string longText = std::string(300, 'L') + " %1 end";
    // The raw templates are 307, 15 and 255 characters long, so one fixed buffer size cannot pass
    // by luck.
    const std::string script = "STRINGTABLE\nBEGIN\n  12001 \"" + longText + "\"\n  12002 \"short %2 and %1\"\n  12003 \"" +
                               std::string(255, 'x') + "\"\nEND\n";
    const auto dll = kovo_testing::BuildPeDll(root_, "messages.dll", script);
    // Loaded as a data file: the strings can be read, but no code of the DLL runs.
    g_messageModule = LoadLibraryExW(win32::FromHostPath(dll).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(g_messageModule, nullptr);

    struct Case {
        UINT id;
        std::wstring message;
    };
    // The id 12999 has no entry in the script. A missing string must give an empty message, not a
    // failure.
    const std::vector<Case> cases = {
        {12001, std::wstring(300, L'L') + L" one end"},
        {12002, L"short two and one"},
        {12003, std::wstring(255, L'x')},
        {12999, L""},
    };
    for (const Case& c : cases) {
        SampleError error("Messages.cpp", 9, nullptr, &ResolveMessageModule, c.id);
        EXPECT_EQ(std::wstring(error.GetFullText()),
                  L"Messages.cpp(9): InstallerError 10042\n" + c.message + L"\n<No Debug Message>\n")
            << c.id;
        // The full text built the message; asking again loads nothing.
        EXPECT_EQ(std::wstring(error.GetMessage()), c.message);
        // This holds for the missing id too: an empty message counts as built and is not looked up
        // again.
        EXPECT_EQ(error.loads, 1);
    }
    // The errors of the loop are gone by now. The global is cleared along with the module so the
    // resolver cannot hand out a freed handle.
    FreeLibrary(g_messageModule);
    g_messageModule = nullptr;
}

TEST(RecordErrors, ArgumentsAndReportsOfEachKind)
{
    // The installer result is argument 1 and is kept apart from the error code, which stays 0.
    // There is no second argument, so "%2" becomes the placeholder.
    CKOVOUNIST_MSIERROR msi("QVSystemInfoUtil", 40, 1603, L"result %1, %2");
    EXPECT_EQ(std::wstring(msi.GetDetails()), L"result 1603, <Invalid argument number!>");
    EXPECT_EQ(msi.GetErrorCode(), 0);
    EXPECT_EQ(msi.GetInstallerResult(), 1603u);

    CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO missing("QVSuiteInfo", 12, L"%1|%2|%0");
    EXPECT_EQ(std::wstring(missing.GetDetails()), L"<Invalid argument number!>|<Invalid argument number!>|");

    CKOVOUNIST_CANNOT_ACCESS_REGISTRY registry("QVSystemInfoUtil", 77, L"HKEY_LOCAL_MACHINE\\Software\\X", -5,
                                               L"%1 (%2) %3");
    // Read through a copy, so the key text and the number behind "%1" and "%2" must survive
    // copying.
    const CKOVOUNIST_CANNOT_ACCESS_REGISTRY copy(registry);
    EXPECT_EQ(std::wstring(copy.GetDetails()),
              L"HKEY_LOCAL_MACHINE\\Software\\X (-5) <Invalid argument number!>");
    EXPECT_EQ(std::wstring(copy.GetKeyText()), L"HKEY_LOCAL_MACHINE\\Software\\X");

    // Without details: an empty message and the placeholder, as every record error reports.
    try {
        // Caught as the base by reference, which keeps the derived object whole. The 1605 does not
        // appear in the report, as only the error code 0 is printed.
        throw CKOVOUNIST_MSIERROR("QVSystemInfoUtil", 41, 1605);
    } catch (const QVInstallerError::IInstallerError& error) {
        EXPECT_EQ(std::wstring(error.GetFullText()), L"QVSystemInfoUtil(41): InstallerError 0\n\n<No Debug Message>\n");
    }
}

}  // namespace

namespace {

TEST(LightString, CopiesShareOneTextUntilTheLastGoes)
{
    std::optional<BasicLightString<wchar_t>> first(std::in_place, L"HKEY_LOCAL_MACHINE\\Software");
    BasicLightString<wchar_t> second(*first);
    EXPECT_EQ(first->Get(), second.Get());
    EXPECT_EQ(second.GetShareCount(), 2);
    BasicLightString<wchar_t> third(L"other");
    // The assignment gives up "other" and joins the shared text, so three holders are counted;
    // once the first goes, two remain and the text is still readable.
    third = second;
    EXPECT_EQ(third.GetShareCount(), 3);
    first.reset();
    EXPECT_STREQ(third.Get(), L"HKEY_LOCAL_MACHINE\\Software");
    EXPECT_EQ(third.GetShareCount(), 2);
    EXPECT_STREQ(BasicLightString<wchar_t>(nullptr).Get(), L"");
}

}  // namespace
