/*
 * Checks the recursive erasing of a folder against a simulated drive: what disappears, what stays,
 * and which paths are refused outright. Files are written under Windows paths, the erase runs, and
 * the result is read back from the host's file system or from the user log. Refusals and failures
 * are compared with the full report text, so a change of wording there shows up here.
 */
#include "files_fixture.h"

#include "platform/win32/host_path.h"
#include "toolbox/EraseDirectoryContents.h"

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class EraseDirectories : public FilesTest {};

}  // namespace

TEST_F(EraseDirectories, ContentsGoReadOnlyFilesIncludedDotFoldersStay)
{
    Write(L"C:\\tree\\a.txt", "a");
    Write(L"C:\\tree\\sub\\deeper\\b.txt", "b");
    Write(L"C:\\tree\\.keep\\c.txt", "c");
    Write(L"C:\\tree\\.dotfile", "d");
    // A read-only, hidden file two levels down makes sure that attributes do not stop the
    // deletion.
    ASSERT_TRUE(SetFileAttributesW(L"C:\\tree\\sub\\deeper\\b.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EraseDirectoryContents(L"C:\\tree", false);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive_ / "tree"))
        left.insert(entry.path().lexically_relative(drive_ / "tree").string());
    // The dot rule applies to folders and not to files: .keep survives with its content while
    // .dotfile is gone. With false as the second argument, the tree folder itself stays too.
    EXPECT_EQ(left, (std::set<std::string>{".keep", ".keep/c.txt"}));

    // Asked to remove the folder too, the dot folder keeps it there: reported, and the rest is gone.
    const auto outcome = Run([] { EraseDirectoryContents(L"C:\\tree\\", true); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_EQ(outcome.userLog,
              WindowsReport(L"Error deleting directory \"C:\\tree\\\".", L"The directory is not empty.",
                            {L"KovoToolbox: KovoToolbox::EraseDirectoryContents failed. Path: C:\\tree\\ DeleteDirectory: 1",
                            L"Windows function RemoveDirectory returned an error. Error code: 145"}));

    Write(L"C:\\whole\\x\\y.txt", "y");
    EraseDirectoryContents(L"C:\\whole", true);
    EXPECT_FALSE(std::filesystem::exists(drive_ / "whole"));
    // Not a directory: nothing happens.
    Write(L"C:\\file.txt", "f");
    // A file and a missing path are both passed over without a report, even with removal of the
    // folder requested.
    EraseDirectoryContents(L"C:\\file.txt", true);
    EraseDirectoryContents(L"C:\\missing", true);
    EXPECT_TRUE(std::filesystem::exists(drive_ / "file.txt"));
}

TEST_F(EraseDirectories, RootsOfDrivesSharesHostAndMachineAreRefused)
{
    // This file stands in the root of the drive and is read again at the end to prove that no
    // refused call deleted anything.
    Write(L"C:\\precious.txt", "p");
    // The machine's own folder on the host and the folder above it are written as Windows paths.
    // Erasing either would take the whole simulated drive along, so both must be refused.
    const std::wstring machine = win32::FromHostPath(folder_ / "machine");
    const std::wstring holder = win32::FromHostPath(folder_);
    // The share really exists, so its refusal cannot come from a path that was not found.
    std::filesystem::create_directories(folder_ / "machine" / "unc" / "server" / "share");
    struct Case {
        std::wstring path;
        std::wstring detail;
    };
    const std::wstring root = L"     Refusing to erase a root of a drive, a share or the machine.";
    // Several spellings lead to the same root: "c:" lacks the backslash, and "C:\.." climbs back
    // to the root. An empty path is refused too, with its own detail line.
    for (const Case& c : {
             Case{L"", L"     No directory was given to erase."},
             Case{L"C:\\", root},
             Case{L"c:", root},
             Case{L"C:\\..", root},
             Case{L"Z:\\", root},
             Case{L"\\\\server\\share", root},
             Case{machine, root},
             Case{machine + L"\\", root},
             Case{holder, root},
             Case{machine + L"\\drive_c", root},
         }) {
        // Removal of the folder is requested here, which is why the report says DeleteDirectory:
        // 1.
        const auto outcome = Run([&] { EraseDirectoryContents(c.path.c_str(), true); });
        EXPECT_EQ(outcome.code, ErrorImproperCall) << c.path;
        EXPECT_EQ(outcome.userLog,
                  Report(L"*** Error: Improper function call or command line argument. (Error code -30)",
                         L"Error deleting directory \"" + c.path + L"\".",
                         {L"KovoToolbox: KovoToolbox::EraseDirectoryContents failed. Path: " + c.path +
                              L" DeleteDirectory: 1",
                          c.detail}))
            << c.path;
    }
    EXPECT_EQ(Run([] { EraseDirectoryContents(nullptr, false); }).code, ErrorImproperCall);
    EXPECT_EQ(Read(L"C:\\precious.txt"), "p");
}

TEST_F(EraseDirectories, ALinkedFolderIsUnlinkedNotEmptied)
{
    Write(L"C:\\outside\\keep.txt", "k");
    Write(L"C:\\tree\\own.txt", "o");
    // One link leads to a folder and one to a file, both outside the tree. Following either would
    // reach keep.txt.
    std::filesystem::create_directory_symlink(drive_ / "outside", drive_ / "tree" / "link");
    std::filesystem::create_symlink(drive_ / "outside" / "keep.txt", drive_ / "tree" / "filelink.txt");
    EraseDirectoryContents(L"C:\\tree", true);
    // symlink_status looks at the entry itself without following links, so a leftover link would
    // be noticed as well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(drive_ / "tree")));
    EXPECT_EQ(Read(L"C:\\outside\\keep.txt"), "k");
}
