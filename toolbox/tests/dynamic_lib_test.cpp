/*
 * Covers binding to libraries and functions at run time, and what the toolbox does when a binding
 * cannot be made. A library object loads its module on demand and function objects look up their
 * exports through it; both remember the outcome until told to forget. The tests watch this through
 * the logs, the number of loaded modules and the results of toolbox calls. Functions can be
 * withheld to force a fallback, and such a change takes effect on toolbox calls after the
 * remembered bindings are dropped.
 */
#include "channel_fixture.h"

#include "platform/win32/builtin_modules.h"
#include "platform/win32/module.h"
#include "testing/pe_fixture.h"
#include "toolbox/DynamicLib.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/SystemLibraries.h"
#include "toolbox/TextUtilities.h"
#include "toolbox/WindowsVersion.h"
#include "toolbox/ModuleVersionText.h"
#include "platform/win32/machine_settings.h"

#include <cwchar>
#include <functional>

using KovoToolbox::DynamicFunc;
using KovoToolbox::DynamicLib;
using KovoToolbox::DynamicSdkFunc;
using KovoToolbox::KovoOutput;
using kovo_toolbox_testing::ChannelTest;

namespace {

class DynamicBinding : public ChannelTest {
protected:
    // Withheld functions come back first and the bindings are forgotten next, so the following
    // test binds to a complete system.
    void TearDown() override
    {
        win32::RestoreAllFunctions();
        KovoToolbox::ForgetSystemBindings();
        ChannelTest::TearDown();
    }

    // The debug log's lines (without the mark), to count what binding wrote.
    std::wstring DebugText(const std::filesystem::path& log)
    {
        // The log must already hold its two-byte mark: the text is taken from the third byte on,
        // and 2 is subtracted from the size.
        const std::string bytes = FileBytes(log);
        return win32::FromUtf16LeBytes(bytes.data() + 2, bytes.size() - 2);
    }
};

}  // namespace

TEST_F(DynamicBinding, MissingFunctionIsQuietForIsAvailableAndLoudForGetFunction)
{
    // Starts from a fresh log so that the exact comparison below sees one line and nothing from
    // earlier work.
    const auto log = OpenFreshDebugLog();
    DynamicLib kernel(L"kernel32.dll");
    DynamicFunc<int> missing(kernel, "NoSuchExport");
    EXPECT_FALSE(missing.IsAvailable());
    EXPECT_FALSE(missing.IsAvailable());  // remembered: no second lookup, no second line
    EXPECT_EQ(DebugText(log),
              L"KovoToolbox: Dynamic library function NoSuchExport was not loaded from library kernel32.dll.\r\n");
    // Two rounds show that the remembered miss does not silence GetFunction: it raises the error
    // again on the second call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            missing.GetFunction();
            FAIL() << "a missing function was handed out";
        } catch (const KovoOutput::PrivateException&) {
            EXPECT_EQ(KovoOutput::GetErrorCode(), KovoToolbox::ErrorWindowsFunction);
        }
    }

    // The name is given without its suffix and the object adds the W of the wide-character
    // variant.
    DynamicSdkFunc<int> moduleHandle(kernel, "GetModuleHandleEx");
    EXPECT_STREQ(moduleHandle.GetName(), "GetModuleHandleExW");
    EXPECT_EQ(moduleHandle.GetFunction(), reinterpret_cast<void*>(&GetModuleHandleExW));  // no IsAvailable first
}

TEST_F(DynamicBinding, AbsentLibraryIsReportedOnEveryBindAndRetried)
{
    // Unlike a missing export, a missing library is an error even for IsAvailable, which otherwise
    // answers quietly.
    DynamicLib absent(L"kvabsent.dll");
    DynamicFunc<int> function(absent, "Anything");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            function.IsAvailable();
            FAIL() << "no report for a library that is not there";
        } catch (const KovoOutput::PrivateException&) {
            EXPECT_EQ(KovoOutput::GetErrorCode(), KovoToolbox::ErrorInternal);
        }
        EXPECT_EQ(absent.GetHandle(), nullptr);
        // Drops the remembered outcome, so the second round makes a new attempt instead of
        // repeating the first answer.
        function.Forget();
    }
    const auto lines = DrainUserLog();
    EXPECT_EQ(lines[2], L"*** Error: Internal error. (Error code -40)");
    EXPECT_EQ(lines[5], L"KovoToolbox: Dynamic library kvabsent.dll was not loaded.");
}

TEST_F(DynamicBinding, LibraryFromAFolderWinsOverTheSearchPathAndLoadsOnce)
{
    std::filesystem::create_directories(folder_ / "first");
    std::filesystem::create_directories(folder_ / "second");
    // Two libraries share a file name but differ in their export, so the export that can be found
    // tells which one was loaded.
    kovo_testing::BuildPeDll(folder_ / "first", "kvlib.dll", "", {"OnlyInFirst"});
    kovo_testing::BuildPeDll(folder_ / "second", "kvlib.dll", "", {"OnlyInSecond"});
    // Modules may be loaded already, so the checks compare against this count instead of a fixed
    // number.
    const size_t before = win32::LoadedModuleCount();
    {
        DynamicLib library(L"kvlib.dll");
        HMODULE first = library.Load(win32::FromHostPath(folder_ / "first").c_str());
        ASSERT_NE(first, nullptr);
        // Once loaded, the library keeps its module: asking for the second folder returns the
        // first handle.
        EXPECT_EQ(library.Load(win32::FromHostPath(folder_ / "second").c_str()), first);
        DynamicFunc<int> only(library, "OnlyInFirst");
        {
            // This function object lives in an inner scope so that it is destroyed before the
            // modules are counted.
            DynamicFunc<int> other(library, "OnlyInSecond");
            EXPECT_TRUE(only.IsAvailable());
            EXPECT_FALSE(other.IsAvailable());
        }
        EXPECT_EQ(win32::LoadedModuleCount(), before + 1);  // destroying a function leaves the library loaded
    }
    EXPECT_EQ(win32::LoadedModuleCount(), before);  // destroying the library frees it
}

// Each bound function the toolbox falls back from, bound and withheld, and what its caller gives then.
TEST_F(DynamicBinding, WithheldFunctionsSendTheirCallersDownTheFallback)
{
    // The version resource gives the version cases a known answer, 9.1.0.262.
    kovo_testing::BuildPeDll(folder_, "versioned.dll", "1 VERSIONINFO\nFILEVERSION 9,1,0,262\nBEGIN\nEND\n");
    HMODULE versioned = LoadLibraryW(win32::FromHostPath(folder_ / "versioned.dll").c_str());
    ASSERT_NE(versioned, nullptr);
    // Describes a 32-bit process on 64-bit Windows, the setting in which IsWow64Process says yes
    // and redirection can be switched off.
    win32::MachineSettings wow64;
    wow64.is64BitOs = true;
    wow64.process32Bit = true;
    wow64.Save();

    // Handles are turned into decimal text so that callers with different result types fit one
    // table of strings.
    const std::wstring program = std::to_wstring(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    // The path is escaped in place, so it is first copied into a writable buffer of 260
    // characters.
    auto escaped = [](const wchar_t* text) {
        wchar_t path[260] = {};
        std::wcscpy(path, text);
        KovoToolbox::EscapePathForUrl(path);
        return std::wstring(path);
    };
    auto version = [versioned] { return KovoToolbox::GetModuleVersionText(versioned); };
    // A function to withhold, a toolbox call that uses it, and the call's result with the function
    // present and with it gone.
    struct Case {
        const wchar_t* module;
        const char* function;
        std::function<std::wstring()> caller;
        std::wstring bound;
        std::wstring withheld;
    };
    // Where both results are equal, the fallback reaches the same answer. Where they differ, the
    // fallback gives less: a version becomes empty, IsWow64 becomes 0, and the escaped drive path
    // gets forward slashes.
    const Case cases[] = {
        {L"kernel32.dll", "GetModuleHandleExW",
         [] { return std::to_wstring(reinterpret_cast<uintptr_t>(KovoToolbox::GetThisModuleHandle())); }, program,
         program},
        {L"psapi.dll", "EnumProcessModules",
         [] {
             KovoToolbox::ModuleSearch search;
             const bool found = search.FindProcedure("QV_KovoToolbox_KovoOutput_GetSharedGlobalData");
             return found ? std::to_wstring(reinterpret_cast<uintptr_t>(search.GetHandle())) : std::wstring(L"none");
         },
         program, program},
        {L"shlwapi.dll", "UrlEscapeW", [&] { return escaped(L"C:\\My Files\\a.txt"); }, L"C:\\My%20Files\\a.txt",
         L"C:/My%20Files/a.txt"},
        {L"shlwapi.dll", "PathIsUNCW", [&] { return escaped(L"\\\\server\\share\\my file"); },
         L"\\\\server/share/my%20file", L"\\\\server/share/my%20file"},
        // A bare server name is UNC to the shell, not to the fallback test.
        {L"shlwapi.dll", "PathIsUNCW", [&] { return escaped(L"\\\\server"); }, L"\\\\server", L"%5C%5Cserver"},
        {L"version.dll", "GetFileVersionInfoSizeW", version, L"9.1.0.262", L""},
        {L"version.dll", "GetFileVersionInfoW", version, L"9.1.0.262", L""},
        {L"version.dll", "VerQueryValueW", version, L"9.1.0.262", L""},
        {L"kernel32.dll", "IsWow64Process", [] { return std::to_wstring(KovoToolbox::IsWow64()); }, L"1", L"0"},
        {L"kernel32.dll", "Wow64DisableWow64FsRedirection",
         [] {
             // Redirection is turned back on before returning, so this case does not affect file
             // access in the rest of the test.
             void* previous = nullptr;
             const bool disabled = KovoToolbox::DisableWow64FsRedirection(&previous);
             if (disabled)
                 KovoToolbox::RevertWow64FsRedirection(previous);
             return std::to_wstring(disabled);
         },
         L"1", L"0"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case bound, so the first call looks its function up while it is
        // available.
        KovoToolbox::ForgetSystemBindings();
        KovoToolbox::ForgetWindowsVersion();
        EXPECT_EQ(c.caller(), c.bound) << c.function << " bound";
        win32::WithholdFunction(c.module, c.function);
        // Without this second clearing the call would go on using the function bound a moment ago
        // and the fallback would not run.
        KovoToolbox::ForgetSystemBindings();
        KovoToolbox::ForgetWindowsVersion();
        EXPECT_EQ(c.caller(), c.withheld) << c.function << " withheld";
        // One function is withheld at a time; otherwise a later case could take the fallback for
        // the wrong reason.
        win32::RestoreAllFunctions();
    }
    KovoToolbox::ForgetWindowsVersion();
    // Freed after the loop because the version cases read from this module.
    FreeLibrary(versioned);
}
