/*
 * Tests adding up the file sizes in a directory tree, with a limit that caps the result. One small
 * tree is built for each test, and the function is asked about it with different limits, with
 * paths that are not directories and with links inside the tree.
 */
#include "files_fixture.h"

#include "toolbox/DirectorySize.h"

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class DirectorySizes : public FilesTest {
protected:
    // The files hold 100 + 20 + 3 + 0 = 123 bytes over three levels, and one directory is empty.
    void MakeTree()
    {
        Write(L"C:\\tree\\a.bin", std::string(100, 'a'));
        Write(L"C:\\tree\\sub\\b.bin", std::string(20, 'b'));
        Write(L"C:\\tree\\sub\\deeper\\c", std::string(3, 'c'));
        Write(L"C:\\tree\\empty.bin", "");
        MakeDirectory(L"C:\\tree\\nothing");
    }
};

}  // namespace

TEST_F(DirectorySizes, TheTreeIsSummedUpToTheLimit)
{
    MakeTree();
    struct Case {
        const wchar_t* directory;
        ULONGLONG limit, size;
    };
    // The result is the smaller of the size and the limit: 122 gives 122, and 50 gives 50 although
    // a.bin alone has 100 bytes. The path may end in a backslash or differ in case.
    for (const Case& c : {Case{L"C:\\tree", 1000, 123}, Case{L"C:\\tree\\", 123, 123}, Case{L"C:\\TREE", 122, 122},
                          Case{L"C:\\tree", 50, 50}, Case{L"C:\\tree", 0, 0}, Case{L"C:\\tree\\sub", 1000, 23},
                          Case{L"C:\\tree\\nothing", 10, 0}})
        EXPECT_EQ(GetDirectorySize(c.directory, c.limit), c.size) << c.directory << " " << c.limit;
    // No overflow when the limit is as large as it gets.
    EXPECT_EQ(GetDirectorySize(L"C:\\tree", ~0ull), 123u);
}

TEST_F(DirectorySizes, AFileOrAMissingDirectoryIsAnError)
{
    MakeTree();
    auto outcome = Run([] { GetDirectorySize(L"C:\\tree\\a.bin", 1000); });
    // A file given as the directory is refused with the toolbox's own error, while a missing path
    // reports the failed Windows function.
    EXPECT_EQ(outcome.code, ErrorNotFound);
    EXPECT_EQ(outcome.userLog,
              Report(L"*** Error: A file, directory, or other piece of data could not be found. (Error code -32)",
                     L"Error accessing directory \"C:\\tree\\a.bin\".",
                     {L"KovoToolbox: KovoToolbox::GetDirectorySize failed. Directory: C:\\tree\\a.bin Size limit: 1000",
                      L"     The directory given is actually a file."}));
    outcome = Run([] { GetDirectorySize(L"C:\\tree\\none", 1000); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_EQ(outcome.userLog,
              WindowsReport(L"Error accessing directory \"C:\\tree\\none\".", L"The system cannot find the file specified.",
                            {L"KovoToolbox: KovoToolbox::GetDirectorySize failed. Directory: C:\\tree\\none Size limit: 1000",
                            L"Windows function FindFirstFile returned an error. Error code: 2"}));
}

TEST_F(DirectorySizes, ALinkedFolderIsNotCountedSoALoopEnds)
{
    MakeTree();
    // The link points back to the top of the tree, so following it would never end.
    std::filesystem::create_directory_symlink(drive_ / "tree", drive_ / "tree" / "sub" / "loop");
    // The alias adds the 100 bytes of a.bin a second time: 123 + 100 = 223.
    std::filesystem::create_symlink(drive_ / "tree" / "a.bin", drive_ / "tree" / "sub" / "alias.bin");
    // The linked file counts with its target's size; the linked folder not at all.
    EXPECT_EQ(GetDirectorySize(L"C:\\tree", 100000), 223u);
}
