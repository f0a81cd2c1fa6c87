/*
 * Tests three groups of toolbox helpers: the search for loaded modules by an exported name, the
 * text and code page conversions, and the choice of a Windows Installer package by system version.
 * The search test builds small DLLs and loads them into the test process, which is itself among
 * the modules searched. Tests that need the channel, the test folder or the machine settings use
 * the fixture, and the pure text tests do without it.
 */
#include "channel_fixture.h"

#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "testing/pe_fixture.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/TextUtilities.h"
#include "toolbox/WindowsVersion.h"

#include <set>

using KovoToolbox::KovoOutput;
using kovo_toolbox_testing::ChannelTest;

namespace {
class ModuleSearchTest : public ChannelTest {};
}  // namespace

TEST_F(ModuleSearchTest, FindsEachExportingModuleInHandleOrderThenStops)
{
    std::filesystem::create_directories(folder_ / "one");
    std::filesystem::create_directories(folder_ / "two");
    kovo_testing::BuildPeDll(folder_ / "one", "kvone.dll", "", {"KvShared"});
    kovo_testing::BuildPeDll(folder_ / "two", "kvtwo.dll", "", {"KvShared"});
    HMODULE one = LoadLibraryW(win32::FromHostPath(folder_ / "one" / "kvone.dll").c_str());
    HMODULE two = LoadLibraryW(win32::FromHostPath(folder_ / "two" / "kvtwo.dll").c_str());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    {
        // One search object keeps its place between calls, so the loop moves on to the next
        // exporting module and ends after the last.
        KovoToolbox::ModuleSearch search;
        std::set<HMODULE> found;
        std::vector<HMODULE> order;
        while (search.FindProcedure("KvShared")) {
            order.push_back(search.GetHandle());
            found.insert(search.GetHandle());
        }
        EXPECT_EQ(found, (std::set<HMODULE>{one, two}));
        // A set iterates in ascending order without duplicates, so this equality also proves that
        // neither handle came up twice.
        EXPECT_EQ(order, std::vector<HMODULE>(found.begin(), found.end()));  // ascending handles
        EXPECT_EQ(search.GetHandle(), order.back());  // a failed search leaves the handle alone
        EXPECT_FALSE(search.FindProcedure("KvNowhere"));
    }
    // The search object never frees what it found.
    EXPECT_NE(GetProcAddress(one, "KvShared"), nullptr);
    FreeLibrary(one);
    FreeLibrary(two);
}

TEST_F(ModuleSearchTest, TheProgramIsFoundThroughItsExport)
{
    KovoToolbox::ModuleSearch search;
    // The test program exports this name itself, so the match is the executable, whose handle is
    // what GetModuleHandleW gives for null.
    ASSERT_TRUE(search.FindProcedure("QV_KovoToolbox_KovoOutput_GetSharedGlobalData"));
    EXPECT_EQ(search.GetHandle(), GetModuleHandleW(nullptr));
    EXPECT_EQ(KovoToolbox::GetThisModuleHandle(), GetModuleHandleW(nullptr));
}

TEST(TextUtilities, PathNamesAndGuids)
{
    struct Case { const wchar_t* in; const wchar_t* name; const wchar_t* extension; };
    // Only the last dot counts, so file.tar.gz has the extension gz. A drive colon ends the folder
    // part just as a backslash does, and a name without a dot has an empty extension.
    const Case cases[] = {
        {L"C:\\dir\\file.tar.gz", L"file.tar.gz", L"gz"},
        {L"C:name", L"name", L""},
        {L"plain", L"plain", L""},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        // Both helpers change the text in place, so each gets its own copy of the input.
        wchar_t name[64], extension[64];
        wcscpy(name, c.in);
        wcscpy(extension, c.in);
        KovoToolbox::KeepFileName(name);
        KovoToolbox::KeepFileExtension(extension);
        EXPECT_STREQ(name, c.name) << c.in;
        EXPECT_STREQ(extension, c.extension) << c.in;
    }
    EXPECT_TRUE(KovoToolbox::IsGuidText(L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}"));
    // Each refused text differs from the accepted one in a single way: lower-case digits, 11 or 13
    // digits in the last group instead of 12, or a G, which is no hex digit.
    EXPECT_FALSE(KovoToolbox::IsGuidText(L"{6f1c7c7e-1b7a-4e2b-9c1e-0c2b9d3a1001}"));
    EXPECT_FALSE(KovoToolbox::IsGuidText(L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A100}"));
    EXPECT_FALSE(KovoToolbox::IsGuidText(L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A10011}"));
    EXPECT_FALSE(KovoToolbox::IsGuidText(L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A100G}"));
    EXPECT_FALSE(KovoToolbox::IsGuidText(nullptr));
}

TEST(TextUtilities, MessageTextsLongerThanTheFirstBufferComeBackWhole)
{
    const std::wstring tail(300, L'x');
    std::wstring out;
    // The result is the length without the null: 300 from the tail, 5 for " and ", and 2 for 42.
    EXPECT_EQ(KovoToolbox::FormatMessageTextArgs(out, L"%1 and %2!d!", tail.c_str(), 42), 307);
    EXPECT_EQ(out, tail + L" and 42");
    std::wstring upper = L"stra\u00DFe abc";
    KovoToolbox::UpperCaseText(upper);
    // The sharp s stays as it is instead of becoming SS, so the text keeps its length.
    EXPECT_EQ(upper, L"STRA\u00DFE ABC");
}

TEST_F(ModuleSearchTest, ConversionsReportTheirWindowsError)
{
    std::wstring wide;
    // The literal is split because e is a hex digit and would otherwise be read as part of the
    // \xDF escape.
    KovoToolbox::NarrowToWide("Gr\xFC\xDF" "e", wide, 1252);
    EXPECT_EQ(wide, L"Gr\u00FC\u00DFe");
    // The output still holds the previous text here, so this shows that null input empties it.
    KovoToolbox::NarrowToWide(nullptr, wide, 1252);
    EXPECT_EQ(wide, L"");
    std::string narrow;
    KovoToolbox::WideToNarrow(L"\u65E5\u672C", narrow, 932);
    EXPECT_EQ(narrow, "\x93\xFA\x96\x7B");
    EXPECT_THROW(KovoToolbox::WideToNarrow(L"abc", narrow, 12345), KovoOutput::PrivateException);
    // A report opens with a blank line and a row of asterisks, which puts its heading at index 2.
    EXPECT_EQ(DrainUserLog()[2], L"*** Error: Windows SDK function returned an error. (Error code -12)");
}

TEST_F(ModuleSearchTest, InstallerUpdateNameFollowsTheSystemVersion)
{
    struct Case { DWORD major; DWORD minor; bool wow64; const wchar_t* name; };
    // Version 6.1 still gets the package named for 6.0, and wow64 picks the x64 build. Nothing is
    // chosen for version 10, so the name passed in stays as it was.
    const Case cases[] = {
        {5, 1, false, L"WindowsXP-KB942288-v3-x86.exe"},
        {5, 2, false, L"WindowsServer2003-KB942288-v4-x86.exe"},
        {6, 0, false, L"Windows6.0-KB942288-v2-x86.msu"},
        {6, 1, true, L"Windows6.0-KB942288-v2-x64.msu"},
        {10, 0, false, L"unchanged"},
    };
    for (const auto& c : cases) {
        win32::MachineSettings settings;
        settings.majorVersion = c.major;
        settings.minorVersion = c.minor;
        // Set together, the two flags describe a 32-bit process on a 64-bit system.
        settings.is64BitOs = c.wow64;
        settings.process32Bit = c.wow64;
        settings.Save();
        // The version is remembered between calls, so it has to be dropped after the settings
        // change and before the name is asked for.
        KovoToolbox::ForgetWindowsVersion();
        std::wstring name = L"unchanged";
        KovoToolbox::GetWindowsInstaller45PackageName(name);
        EXPECT_EQ(name, c.name) << c.major << "." << c.minor;
    }
}
