/*
 * Checks SHGetFolderPathW against the directories behind its answers: which path a CSIDL number
 * gives, what the create flag changes, and how the program folders depend on the machine settings.
 * Host turns a Windows path into the host's own, so a test can look at the disk as well as at the
 * returned text. New settings have to be saved and laid out before the folders are asked for.
 */
#include "platform/win32/known_folders.h"
#include "platform/win32/machine_settings.h"
#include "machine_root.h"

#include <filesystem>
#include <string>

namespace {

class ShellFoldersTest : public MachineRootTest {};

TEST_F(ShellFoldersTest, FoldersByNumberAndCreationOnRequest)
{
    struct Case { int csidl; const wchar_t* path; } cases[] = {
        {CSIDL_COMMON_APPDATA, L"C:\\ProgramData"},
        {CSIDL_WINDOWS, L"C:\\Windows"},
        {CSIDL_SYSTEM, L"C:\\Windows\\System32"},
        {CSIDL_APPDATA, L"C:\\Users\\User\\AppData\\Roaming"},
        {CSIDL_LOCAL_APPDATA, L"C:\\Users\\User\\AppData\\Local"},
        {CSIDL_PERSONAL, L"C:\\Users\\User\\Documents"},
        {CSIDL_COMMON_PROGRAMS, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
        {CSIDL_STARTUP, L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csidl);
        // Starts as "x" so that the empty string expected after a failure shows that the call
        // cleared the buffer.
        wchar_t path[260] = L"x";
        // Read before the calls, because the create flag below changes the answer.
        const bool exists = std::filesystem::is_directory(Host(c.path));
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), exists ? S_OK : E_FAIL);
        EXPECT_EQ(std::wstring(path), exists ? c.path : L"");
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(std::wstring(path), c.path);
        EXPECT_TRUE(std::filesystem::is_directory(Host(c.path)));
    }
    wchar_t path[260];
    // An unknown number is told apart from a known folder that is absent, which gives E_FAIL.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7f, nullptr, 0, path), E_INVALIDARG);
}

TEST_F(ShellFoldersTest, ProgramFilesFollowTheProcessKind)
{
    win32::MachineSettings s;
    s.is64BitOs = true;
    s.process32Bit = true;
    s.Save();
    // The calls below pass no create flag, so the folders of the new settings have to exist by
    // now.
    win32::EnsureMachineLayout();
    wchar_t path[260];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::wstring(path), L"C:\\Program Files (x86)");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::wstring(path), L"C:\\Program Files (x86)\\Common Files");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEMX86, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::wstring(path), L"C:\\Windows\\SysWOW64");
}

}  // namespace
