#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "machine_root.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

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

// The folders below drive_c, as host paths relative to it, without the files.
std::set<std::string> FoldersBelow(const std::filesystem::path& driveC)
{
    std::set<std::string> folders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(driveC))
        if (entry.is_directory() && !entry.is_symlink())
            folders.insert(std::filesystem::relative(entry.path(), driveC).string());
    return folders;
}

// A new machine's empty drive is laid out directly; any other drive goes through the mapping, which finds the
// folders already there in whatever case they have. Both must leave the same folders.
TEST_F(KnownFoldersTest, LayoutOfANewDriveMatchesTheMappedLayout)
{
    const std::filesystem::path driveC = root_ / "drive_c";
    const std::set<std::string> direct = FoldersBelow(driveC);  // the fixture laid out an empty drive
    EXPECT_TRUE(direct.count("Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup"));
    EXPECT_TRUE(direct.count("Windows/SysWOW64"));

    struct Case { const char* before; const char* renamed; } cases[] = {
        {"notes.txt", nullptr},           // not empty: mapped folder by folder
        {"WINDOWS", "Windows"},           // a folder in another case is the same folder, not a second one
        {"users/PUBLIC", "Users/Public"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        std::filesystem::remove_all(driveC);
        std::filesystem::create_directories(driveC);
        if (c.renamed) {
            std::filesystem::create_directories(driveC / c.before);
        } else {
            std::ofstream(driveC / c.before) << "x";
        }
        win32::EnsureMachineLayout();
        std::set<std::string> mapped = FoldersBelow(driveC);
        if (c.renamed) {
            // The folders the machine already had keep their names; everything else is as a new drive gets it.
            std::set<std::string> expected;
            const std::string from = c.renamed, to = c.before;
            for (std::string folder : direct) {
                for (size_t at = 0; at < from.size() && at < folder.size(); ++at) {
                    const size_t end = from.find('/', at);
                    const size_t length = (end == std::string::npos ? from.size() : end) - at;
                    if (folder.compare(at, length, from, at, length) != 0 ||
                        (folder.size() > at + length && folder[at + length] != '/'))
                        break;
                    folder.replace(at, length, to, at, length);
                    at += length;
                }
                expected.insert(folder);
            }
            EXPECT_EQ(mapped, expected);
        } else {
            EXPECT_EQ(mapped, direct);
        }
    }
}

// The folders a new machine has, and every folder above one, belong to the machine; anything beside or below
// them is a product's. On a 32-bit Windows there is no Program Files (x86).
TEST_F(KnownFoldersTest, StandardFoldersAreTheLayoutsAndTheFoldersAboveThem)
{
    struct Case {
        const wchar_t* path;
        bool on64;
        bool on32;
    } cases[] = {
        {L"C:\\", true, true},
        {L"C:", true, true},
        {L"D:\\", true, true},
        {L"C:\\Program Files (x86)\\", true, false},
        {L"c:\\PROGRAM FILES (X86)", true, false},
        {L"C:\\Program Files\\Common Files", true, true},
        {L"C:\\Users", true, true},
        {L"C:\\Users\\Public\\Desktop\\", true, true},
        {L"C:\\Users\\User\\Desktop", true, true},
        {L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs", true, true},
        {L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", true, true},
        {L"C:\\Windows\\Temp", true, true},
        {L"C:\\Windows\\Fonts", true, true},
        {L"C:\\Windows\\SysWOW64", true, false},
        {L"C:\\Program Files (x86)\\Kovo", false, false},
        {L"C:\\Users\\Public\\Desktop\\Kovo", false, false},
        {L"C:\\Users\\Publ", false, false},
        {L"C:\\Windows\\Fonts Extra", false, false},
        {L"C:\\Custom Root", false, false},
        {L"D:\\Program Files (x86)", false, false},
    };
    for (const bool is64 : {true, false}) {
        win32::MachineSettings s;
        s.is64BitOs = is64;
        s.process32Bit = true;
        s.Save();
        for (const Case& c : cases)
            EXPECT_EQ(win32::IsStandardFolder(c.path), is64 ? c.on64 : c.on32) << win32::ToUtf8(c.path) << (is64 ? " 64" : " 32");
    }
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
