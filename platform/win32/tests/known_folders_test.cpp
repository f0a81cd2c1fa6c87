#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "machine_root.h"

#include <filesystem>

namespace {

class KnownFoldersTest : public MachineRootTest {};

TEST_F(KnownFoldersTest, FoldersFollowTheProcessKindAndExist)
{
    using win32::KnownFolder;
    struct Case { KnownFolder folder; const wchar_t* native64; const wchar_t* wow64; const wchar_t* native32; } cases[] = {
        {KnownFolder::ProgramFiles, L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\Program Files"},
        {KnownFolder::ProgramFilesX86, L"C:\\Program Files (x86)", L"C:\\Program Files (x86)", L""},
        {KnownFolder::CommonFiles, L"C:\\Program Files\\Common Files", L"C:\\Program Files (x86)\\Common Files",
         L"C:\\Program Files\\Common Files"},
        {KnownFolder::SystemWow64, L"C:\\Windows\\SysWOW64", L"C:\\Windows\\SysWOW64", L""},
        {KnownFolder::UserTemp, L"C:\\Users\\User\\AppData\\Local\\Temp", L"C:\\Users\\User\\AppData\\Local\\Temp",
         L"C:\\Users\\User\\AppData\\Local\\Temp"},
    };
    for (int kind = 0; kind < 3; ++kind) {
        win32::MachineSettings s;
        s.is64BitOs = kind != 2;
        s.process32Bit = kind != 0;
        s.Save();
        win32::EnsureMachineLayout();
        for (const auto& c : cases) {
            const wchar_t* expected = kind == 0 ? c.native64 : kind == 1 ? c.wow64 : c.native32;
            EXPECT_EQ(win32::KnownFolderPath(c.folder), expected) << kind;
            if (*expected) {
                EXPECT_TRUE(std::filesystem::is_directory(Host(expected))) << kind;
            }
        }
    }
}

TEST_F(KnownFoldersTest, SysnativeIsTheSystemFolderOnlyForWow64)
{
    win32::MachineSettings s;
    s.process32Bit = true;
    s.Save();
    EXPECT_EQ(win32::ToHostPath(L"C:\\WINDOWS\\Sysnative\\dism.exe"), (root_ / "drive_c/Windows/System32/dism.exe").string());
    s.process32Bit = false;
    s.Save();
    EXPECT_EQ(win32::ToHostPath(L"C:\\Windows\\Sysnative\\dism.exe"), (root_ / "drive_c/Windows/Sysnative/dism.exe").string());
}

TEST(NameFoldingTest, ComparesWithoutCaseBeyondAscii)
{
    EXPECT_TRUE(win32::SameNameNoCase(L"Program Files", L"PROGRAM FILES"));
    EXPECT_TRUE(win32::SameNameNoCase(L"\u00e4rger", L"\u00c4RGER"));
    EXPECT_FALSE(win32::SameNameNoCase(L"a", L"ab"));
    EXPECT_EQ(win32::FoldName(L"stra\u00dfe"), L"STRA\u00dfE");  // no expansion: a name keeps its length
    EXPECT_EQ(win32::FromUtf8(win32::ToUtf8(L"C:\\\u00e9\U0001F600")), L"C:\\\u00e9\U0001F600");
}

} // namespace
