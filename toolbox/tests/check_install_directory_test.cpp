/*
 * Checks CheckInstallDirectory, which judges a proposed install path, returns a Win32 error code
 * (0 for an accepted path) and fills in a message for the user. The first test builds a small
 * folder tree and compares code and message for a table of paths. The second alters the simulated
 * machine's drives and locales and the output language, saving the settings before the calls that
 * depend on them, and expects both the wording and the verdict to follow.
 */
#include "files_fixture.h"

#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"
#include "toolbox/CheckInstallDirectory.h"

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class InstallDirectories : public FilesTest {};

struct Case {
    std::wstring path;
    // 0 means the path is accepted; message is then not compared.
    DWORD code;
    std::wstring message;
};

}  // namespace

TEST_F(InstallDirectories, EachRuleWithItsCodeAndMessage)
{
    MakeDirectory(L"C:\\Program Files\\App");
    // A file where a row expects a folder: for file.txt\sub the message names the path only up to
    // file.txt.
    Write(L"C:\\Program Files\\file.txt", "f");
    // Host folders behind \\server\share\dir. The share "nothing" gets none, which is why its row
    // expects ERROR_BAD_NETPATH.
    std::filesystem::create_directories(folder_ / "machine" / "unc" / "server" / "share" / "dir");
    // "C:\" is 3 characters, so 257 more make 260, refused as too long. With 256 the path has 259,
    // passes the length rule and fails only because it does not exist.
    const std::wstring long260 = L"C:\\" + std::wstring(257, L'x');
    const std::wstring long259 = L"C:\\" + std::wstring(256, L'x');
    for (const Case& c : std::vector<Case>{
             {L"C:\\Program Files\\App", 0, L""},
             {L"C:\\Program Files\\App\\", 0, L""},
             {L"c:\\program files\\app", 0, L""},
             {L"C:\\", 0, L""},
             {L"\\\\server\\share\\dir", 0, L""},
             {L"\\\\server\\share", 0, L""},
             {L"C:\\Program Files\\New", ERROR_PATH_NOT_FOUND,
              L"The path C:\\Program Files\\New is not valid.  Please specify a valid path."},
             {long260, ERROR_DIRECTORY, L"The specified path is too long: '" + long260 + L"' "},
             {long259, ERROR_PATH_NOT_FOUND, L"The path " + long259 + L" is not valid.  Please specify a valid path."},
             {L"relative\\dir", ERROR_INVALID_NAME, L"The path relative\\dir is not valid.  Please specify a valid path."},
             {L"\\rooted", ERROR_INVALID_NAME, L"The path \\rooted is not valid.  Please specify a valid path."},
             {L"Q:\\dir", ERROR_INVALID_DRIVE, L"The path Q:\\ is not valid.  Please specify a valid path."},
             {L"C:dir", ERROR_INVALID_NAME, L"The path C:d\\ is not valid.  Please specify a valid path."},
             {L"\\\\server\\nothing\\dir", ERROR_BAD_NETPATH,
              L"The path \\\\server\\nothing\\ is not valid.  Please specify a valid path."},
             {L"C:\\Program Files\\lpt1.txt\\App", ERROR_DIRECTORY,
              L"The folder path 'lpt1.txt' contains words that are not valid in folder paths. "},
             {L"C:\\clock$\\x", ERROR_DIRECTORY,
              L"The folder path 'clock$' contains words that are not valid in folder paths. "},
             {L"C:\\Con", ERROR_DIRECTORY, L"The folder path 'Con' contains words that are not valid in folder paths. "},
             {L"C:\\COM10\\LPT0\\console", ERROR_PATH_NOT_FOUND,
              L"The path C:\\COM10\\LPT0\\console is not valid.  Please specify a valid path."},
             {L"C:\\Program Files\\file.txt\\sub", ERROR_DIRECTORY,
              L"The path C:\\Program Files\\file.txt is not valid.  Please specify a valid path."},
             {L"C:\\Program Files\\a*b", ERROR_DIRECTORY, L"The folder path 'a*b' contains an invalid character. "},
             {L"C:\\x|y\\App", ERROR_DIRECTORY, L"The folder path 'x|y' contains an invalid character. "},
             {L"C:\\tab\there", ERROR_DIRECTORY, L"The folder path 'tab\there' contains an invalid character. "},
             {L"C:\\Program Files\\\u05E9\u05DC\u05D5\u05DD", ERROR_DIRECTORY,
              L"The folder path 'C:\\Program Files\\\u05E9\u05DC\u05D5\u05DD' contains an invalid characters for the "
              L"system language (English)."},
         }) {
        // The seed text tells a message left alone from one that was cleared: on code 0 it must
        // still be there.
        std::wstring message = L"unchanged";
        EXPECT_EQ(CheckInstallDirectory(c.path.c_str(), message), c.code) << c.path;
        EXPECT_EQ(message, c.code ? c.message : L"unchanged") << c.path;
    }
    std::wstring message;
    EXPECT_EQ(CheckInstallDirectory(nullptr, message), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(CheckInstallDirectory(L"", message), DWORD(ERROR_INVALID_DATA));
    // Neither null nor empty input adds any text, so a caller has just the code to go by.
    EXPECT_EQ(message, L"");
}

TEST_F(InstallDirectories, MessagesFollowTheChannelLanguageAndTheMachine)
{
    // A drive without its medium answers with its own error.
    std::filesystem::create_directories(folder_ / "cdrom");
    std::ofstream(folder_ / "machine" / "drives") << "E=" << (folder_ / "cdrom").string() << "\n";
    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.drives[L'E'].type = 5;
    // Without a medium the drive yields ERROR_NOT_READY, not the code for a missing path.
    settings.drives[L'E'].mediaPresent = false;
    // German users on a Western system: their language names the missing characters.
    settings.userLocale = 0x407;
    settings.Save();
    KovoOutput::SetLanguage(7);
    std::wstring message;
    EXPECT_EQ(CheckInstallDirectory(L"E:\\App", message), DWORD(ERROR_NOT_READY));
    EXPECT_EQ(message, L"Der Pfad E:\\ ist ung\u00FCltig.  Bitte geben Sie einen g\u00FCltigen Pfad an.");
    // This folder does not exist yet, but the code is ERROR_DIRECTORY: the character rule comes
    // before the check for existence.
    EXPECT_EQ(CheckInstallDirectory(L"C:\\\u65E5\u672C", message), DWORD(ERROR_DIRECTORY));
    EXPECT_EQ(message, L"Der Ordnerpfad 'C:\\\u65E5\u672C' enth\u00E4lt Zeichen, die f\u00FCr die Systemsprache "
                       L"(Deutsch) ung\u00FCltig sind.");

    // On a Japanese system the same path is fine.
    settings.systemLocale = 0x411;
    settings.Save();
    // Created now because, once the characters are acceptable, a missing folder would still be
    // refused.
    MakeDirectory(L"C:\\\u65E5\u672C");
    EXPECT_EQ(CheckInstallDirectory(L"C:\\\u65E5\u672C", message), 0u);
}
