/*
 * Tests the version text taken from a module's resources and the search for a framework directory
 * above a program's path. The version test compiles resource scripts into DLLs and loads them. The
 * directory test creates folders only, as the program files named in its paths are not needed.
 */
#include "channel_fixture.h"

#include "platform/win32/builtin_modules.h"
#include "platform/win32/module.h"
#include "testing/pe_fixture.h"
#include "toolbox/ModuleVersionText.h"
#include "toolbox/SystemLibraries.h"
#include "toolbox/StrictPath.h"
#include "toolbox/TextUtilities.h"

namespace {

class ModuleVersion : public kovo_toolbox_testing::ChannelTest {
protected:
    void TearDown() override
    {
        win32::RestoreAllFunctions();
        KovoToolbox::ForgetSystemBindings();
        ChannelTest::TearDown();
    }

    HMODULE Load(const std::string& name, const std::string& script)
    {
        kovo_testing::BuildPeDll(folder_, name, script);
        HMODULE module = LoadLibraryW(win32::FromHostPath(folder_ / name).c_str());
        // A fatal ASSERT cannot be used in a function that returns a value, so after a failed load
        // the caller goes on with null.
        EXPECT_NE(module, nullptr);
        return module;
    }
};

TEST_F(ModuleVersion, FileVersionOfLoadedModules)
{
    // The product version differs from the file version, so the text shows which of the two was
    // read.
    HMODULE versioned = Load("versioned.dll", "1 VERSIONINFO\nFILEVERSION 9,1,0,262\nPRODUCTVERSION 1,0,0,0\nBEGIN\nEND\n");
    // Each part is a 16-bit number, and 65535 is its largest value; reading a part as signed would
    // turn it negative.
    HMODULE wide = Load("wide.dll", "1 VERSIONINFO\nFILEVERSION 65535,0,10,65535\nBEGIN\nEND\n");
    HMODULE plain = Load("plain.dll", "STRINGTABLE\nBEGIN\n 1 \"one\"\nEND\n");
    EXPECT_EQ(KovoToolbox::GetModuleVersionText(versioned), L"9.1.0.262");
    EXPECT_EQ(KovoToolbox::GetModuleVersionText(wide), L"65535.0.10.65535");
    EXPECT_EQ(KovoToolbox::GetModuleVersionText(plain), L"0.0.0.0");
    EXPECT_EQ(KovoToolbox::GetModuleVersionText(nullptr), L"0.0.0.0");  // the program has no version resource
    EXPECT_EQ(KovoToolbox::GetModuleVersionText(reinterpret_cast<HMODULE>(0x10)), L"0.0.0.0");  // no module

    for (HMODULE module : {versioned, wide, plain})
        FreeLibrary(module);
}

TEST_F(ModuleVersion, FrameworkDirectoryAboveTheProgram)
{
    namespace fs = std::filesystem;
    const fs::path drive = folder_ / "machine" / "drive_c";
    for (const char* directory : {"dev/Rvk/bin", "work/src/tools/bin", "work/export/daily/RVK", "lone/src/bin", "plain/bin"})
        fs::create_directories(drive / directory);
    struct Case {
        const wchar_t* program;
        const wchar_t* found;
    };
    // In the second case the climb from bin reaches src, and export\daily\RVK beside it is the
    // answer. The lone tree has src but no export folder next to it, so nothing is found there.
    const Case cases[] = {
        {L"C:\\dev\\Rvk\\bin\\setup.exe", L"C:\\dev\\Rvk\\"},
        {L"C:\\work\\src\\tools\\bin\\setup.exe", L"C:\\work\\export\\daily\\RVK\\"},
        {L"C:\\lone\\src\\bin\\setup.exe", L""},
        {L"C:\\plain\\bin\\setup.exe", L""},
        {L"C:\\setup.exe", L""},
    };
    for (const auto& c : cases) {
        // The output starts with a path in it, so an empty result proves that the search cleared
        // it.
        KovoToolbox::StrictPath out(L"C:\\stale\\", KovoToolbox::kStrictPathDirectory);
        KovoToolbox::FindFrameworkDirectoryFrom(c.program, out);
        EXPECT_EQ(std::wstring(out.GetString()), c.found) << c.program;
    }
    // The test program lies in no framework tree.
    KovoToolbox::StrictPath out(0);
    KovoToolbox::FindFrameworkDirectory(out);
    EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
