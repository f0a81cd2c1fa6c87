/*
 * Checks CopyFiles, which copies or moves the files matching a pattern as its flags direct, and
 * MoveDirectory, which moves a whole tree. Tests build folders on the fixture's C: drive, run the
 * operation and compare snapshots made by Tree, so an extra, missing or altered file shows in a
 * single comparison. Errors go through Run, which yields the code and the user log. The flags
 * combine with | and cover recursion, moving, mirroring, skipping targets that are not older and
 * insisting that sources exist.
 */
#include "files_fixture.h"

#include "platform/win32/copy_move.h"
#include "platform/win32/file_api.h"
#include "toolbox/CopyFiles.h"
#include "toolbox/FileProperties.h"

#include <set>

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class CopyFileSets : public FilesTest {
protected:
    // Every file below a folder of C: as "relative/path=content".
    std::set<std::string> Tree(const std::wstring& windowsFolder) const
    {
        std::set<std::string> files;
        // A folder that does not exist and one without files both give an empty set, and empty
        // subfolders leave no trace. Tests that care about a folder itself must check it
        // separately.
        const std::filesystem::path root = Host(windowsFolder);
        if (!std::filesystem::exists(root))
            return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream content;
                content << in.rdbuf();
                // Being a set, the result does not depend on the order in which the host lists the
                // files.
                files.insert(entry.path().lexically_relative(root).string() + "=" + content.str());
            }
        }
        return files;
    }
    void SetWriteTime(const std::wstring& path, DWORD high)
    {
        // Only the high half of the FILETIME is set. One unit of it is 2^32 steps of 100 ns, about
        // 7 minutes, so the differences of 0x10000 used below amount to some 326 days, far beyond
        // any rounding of file times. The null arguments leave the other two times alone.
        const FILETIME time{0, high};
        SetFileTime(path.c_str(), nullptr, nullptr, &time);
    }
    void MakeSourceTree()
    {
        Write(L"C:\\src\\a.dll", "a");
        Write(L"C:\\src\\b.dll", "b");
        Write(L"C:\\src\\notes.txt", "n");
        Write(L"C:\\src\\sub.dll\\c.dll", "c");       // a folder that matches the pattern
        Write(L"C:\\src\\plain\\d.dll", "d");         // one that does not
        Write(L"C:\\src\\.hidden.dll\\e.dll", "e");   // a dot folder is never entered
    }
};

using Files = std::set<std::string>;

}  // namespace

TEST_F(CopyFileSets, PatternAndRecursionChooseTheFiles)
{
    MakeSourceTree();
    CopyFiles(L"C:\\src\\*.dll", L"C:\\flat", nullptr, 0);
    // Without recursion sub.dll is not entered, although its name matches the pattern.
    EXPECT_EQ(Tree(L"C:\\flat"), (Files{"a.dll=a", "b.dll=b"}));
    // Recursion follows the subdirectories that match the pattern themselves.
    CopyFiles(L"C:\\src\\*.dll", L"C:\\deep\\er", nullptr, kCopyRecurse);
    // d.dll matches but stays out because its folder "plain" does not. Both missing levels of
    // C:\deep\er are created on the way.
    EXPECT_EQ(Tree(L"C:\\deep\\er"), (Files{"a.dll=a", "b.dll=b", "sub.dll/c.dll=c"}));
    EXPECT_EQ(Tree(L"C:\\src").size(), 6u) << "copies leave the sources";
}

TEST_F(CopyFileSets, ANewNameTakesEveryMatchInTurnSoTheLastWins)
{
    Write(L"C:\\src\\1.cfg", "first");
    Write(L"C:\\src\\2.cfg", "second");
    // 1.cfg is written to app.cfg and 2.cfg then replaces it, so a caller who wants a particular
    // file needs a pattern that matches just that one.
    CopyFiles(L"C:\\src\\*.cfg", L"C:\\dst", L"app.cfg", 0);
    EXPECT_EQ(Tree(L"C:\\dst"), (Files{"app.cfg=second"}));
}

TEST_F(CopyFileSets, SkippingTargetsThatAreNotOlder)
{
    Write(L"C:\\src\\same.txt", "source");
    Write(L"C:\\src\\newer.txt", "source");
    Write(L"C:\\src\\older.txt", "source");
    Write(L"C:\\dst\\same.txt", "target");
    Write(L"C:\\dst\\newer.txt", "target");
    Write(L"C:\\dst\\older.txt", "target");
    for (const wchar_t* name : {L"same.txt", L"newer.txt", L"older.txt"})
        SetWriteTime(std::wstring(L"C:\\src\\") + name, 0x01D50000u);
    // Against the source time 0x01D50000 the three targets are equal, later and earlier. Only the
    // earlier one may be overwritten; equal counts as not older.
    SetWriteTime(L"C:\\dst\\same.txt", 0x01D50000u);
    SetWriteTime(L"C:\\dst\\newer.txt", 0x01D60000u);
    SetWriteTime(L"C:\\dst\\older.txt", 0x01D40000u);
    const auto log = OpenFreshDebugLog();
    CopyFiles(L"C:\\src\\*.txt", L"C:\\dst", nullptr, kCopySkipNotOlder);
    KovoOutput::OpenDebugLog(false);
    EXPECT_EQ(Tree(L"C:\\dst"), (Files{"newer.txt=target", "older.txt=source", "same.txt=target"}));
    const std::wstring tail = L". File already exists in target directory and is newer than or the same as the one "
                              L"is source directory.\r\n";
    // Each skipped file leaves one line in the debug log, while the copied older.txt leaves none.
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"Skipping copying file C:\\src\\newer.txt" + tail +
                                            L"Skipping copying file C:\\src\\same.txt" + tail));

    // Everything skipped still counts as copied: no "nothing found" error.
    const auto outcome = Run([] { CopyFiles(L"C:\\src\\same.txt", L"C:\\dst", nullptr, kCopySkipNotOlder | kCopySourcesRequired); });
    EXPECT_EQ(outcome.code, 0);
}

TEST_F(CopyFileSets, MirrorDeletesMatchingTargetsWithoutASource)
{
    Write(L"C:\\src\\keep.dll", "new");
    Write(L"C:\\dst\\keep.dll", "old");
    Write(L"C:\\dst\\stale.dll", "stale");
    Write(L"C:\\dst\\other.txt", "other");
    // The read-only target must still be replaced by its source.
    ASSERT_TRUE(SetFileAttributesW(L"C:\\dst\\keep.dll", FILE_ATTRIBUTE_READONLY));
    CopyFiles(L"C:\\src\\*.dll", L"C:\\dst", nullptr, kCopyMirror);
    // stale.dll matches the pattern and has no source, so it goes. other.txt has no source either
    // but lies outside the pattern and stays.
    EXPECT_EQ(Tree(L"C:\\dst"), (Files{"keep.dll=new", "other.txt=other"}));

    // A source folder that is not there says nothing: the target keeps its files.
    Write(L"C:\\dst\\stale.dll", "stale");
    CopyFiles(L"C:\\gone\\*.dll", L"C:\\dst", nullptr, kCopyMirror);
    // If the missing folder were treated like an empty one, both dll files would be deleted here.
    EXPECT_EQ(Tree(L"C:\\dst"), (Files{"keep.dll=new", "other.txt=other", "stale.dll=stale"}));
}

TEST_F(CopyFileSets, RequiredSourcesThatAreMissing)
{
    MakeDirectory(L"C:\\empty");
    const std::wstring context = L"KovoToolbox: KovoToolbox::CopyFiles failed.";
    const std::wstring notFound = L"*** Error: A file, directory, or other piece of data could not be found. (Error code -32)";
    // Builds the message line that the rows share, with the target and the empty new name fixed.
    auto message = [](const std::wstring& pattern) {
        return L"Could not copy files (source = \"" + pattern + L"\"; destination = \"C:\\dst\"; new name = \"\")";
    };
    struct Case {
        std::wstring pattern;
        unsigned flags;
        std::vector<std::wstring> userLog;
    };
    // Without recursion the error is the one from FindFirstFile: 2 when the folder exists but
    // nothing matches, 3 when the folder is missing. With recursion CopyFiles reports the two
    // situations in its own words under the not-found code.
    for (const Case& c : std::vector<Case>{
             {L"C:\\empty\\*.dll", kCopySourcesRequired,
              WindowsReport(message(L"C:\\empty\\*.dll"), L"The system cannot find the file specified.",
                            {context, L"Windows function FindFirstFile returned an error. Error code: 2"})},
             {L"C:\\missing\\*.dll", kCopySourcesRequired,
              WindowsReport(message(L"C:\\missing\\*.dll"), L"The system cannot find the path specified.",
                            {context, L"Windows function FindFirstFile returned an error. Error code: 3"})},
             {L"C:\\missing\\*.dll", kCopySourcesRequired | kCopyRecurse,
              Report(notFound, message(L"C:\\missing\\*.dll"), {context, L"The source directory does not exist."})},
             {L"C:\\empty\\*.dll", kCopySourcesRequired | kCopyRecurse,
              Report(notFound, message(L"C:\\empty\\*.dll"), {context, L"No matching files were found."})},
         }) {
        const auto outcome = Run([&] { CopyFiles(c.pattern.c_str(), L"C:\\dst", nullptr, c.flags); });
        EXPECT_EQ(outcome.userLog, c.userLog) << c.pattern << " " << c.flags;
    }
    // Without the flag a missing source is no error.
    EXPECT_EQ(Run([] { CopyFiles(L"C:\\missing\\*.dll", L"C:\\dst2", nullptr, kCopyRecurse); }).code, 0);
    // Looking for sources must not create their folder.
    EXPECT_FALSE(Exists(L"C:\\missing"));
}

TEST_F(CopyFileSets, MovingATreeAndMovingADirectory)
{
    MakeSourceTree();
    CopyFiles(L"C:\\src\\*.dll", L"C:\\moved", nullptr, kCopyRecurse | kCopyMove);
    EXPECT_EQ(Tree(L"C:\\moved"), (Files{"a.dll=a", "b.dll=b", "sub.dll/c.dll=c"}));
    // A move takes the same files a recursive copy would and leaves the rest. Tree lists files
    // only, so it does not tell whether the emptied sub.dll folder is still there.
    EXPECT_EQ(Tree(L"C:\\src"), (Files{"notes.txt=n", "plain/d.dll=d", ".hidden.dll/e.dll=e"}));

    Write(L"C:\\whole\\x.txt", "x");
    // A name without a dot has to move along with the others.
    Write(L"C:\\whole\\noext", "y");
    Write(L"C:\\whole\\deep\\er\\z.bin", "z");
    // A read-only file must not keep its folder from being moved.
    ASSERT_TRUE(SetFileAttributesW(L"C:\\whole\\x.txt", FILE_ATTRIBUTE_READONLY));
    MoveDirectory(L"C:\\whole", L"C:\\target\\whole");
    // Asks the host about the folder itself, since Tree would give an empty set for an empty
    // folder too.
    EXPECT_FALSE(std::filesystem::exists(drive_ / "whole"));
    EXPECT_EQ(Tree(L"C:\\target\\whole"), (Files{"deep/er/z.bin=z", "noext=y", "x.txt=x"}));
}

TEST_F(CopyFileSets, MovingADirectoryWithADotFolderKeepsThatFolderAndReportsIt)
{
    Write(L"C:\\whole\\x.txt", "x");
    Write(L"C:\\whole\\.git\\config", "c");
    const auto outcome = Run([] { MoveDirectory(L"C:\\whole", L"C:\\target"); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    // x.txt has already moved when the error is reported, and it is not moved back. The dot folder
    // is not entered, so it remains and with it the source directory.
    EXPECT_EQ(Tree(L"C:\\target"), (Files{"x.txt=x"}));
    EXPECT_EQ(Tree(L"C:\\whole"), (Files{".git/config=c"}));
}

TEST_F(CopyFileSets, ATreeIsNeverCopiedOrMovedIntoItself)
{
    Write(L"C:\\src\\a.txt", "a");
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"recursive copy below", [] { CopyFiles(L"C:\\src\\*.*", L"C:\\src\\copy", nullptr, kCopyRecurse); }},
        {"copy onto itself in other case", [] { CopyFiles(L"C:\\src\\*.*", L"C:\\SRC\\", nullptr, 0); }},
        {"move onto itself through a dot", [] { CopyFiles(L"C:\\src\\*.*", L"C:\\src\\.\\", nullptr, kCopyMove); }},
        {"directory moved onto itself", [] { MoveDirectory(L"C:\\src", L"C:\\src"); }},
        {"directory moved below itself", [] { MoveDirectory(L"C:\\src", L"C:\\src\\inner"); }},
    };
    for (const auto& [what, action] : actions) {
        const auto outcome = Run(action);
        // The whole log and the tree on failure: a refusal that let the copy through shows what it did.
        std::wstring log;
        for (const std::wstring& line : outcome.userLog)
            log += line + L"\n";
        SCOPED_TRACE(std::string(what) + "; user log:\n" + win32::ToUtf8(log));
        EXPECT_EQ(outcome.code, ErrorImproperCall);
        // Stops this test before userLog[7] is read from a report that is too short.
        ASSERT_EQ(outcome.userLog.size(), 11u);
        EXPECT_EQ(outcome.userLog[7], L"     The target directory lies inside the source directory.");
        // The refusal comes before any work: no file has been added, moved or lost.
        EXPECT_EQ(Tree(L"C:\\src"), (Files{"a.txt=a"}));
    }
    // Below the source without recursion is an ordinary copy.
    CopyFiles(L"C:\\src\\*.txt", L"C:\\src\\backup", nullptr, 0);
    EXPECT_EQ(Tree(L"C:\\src"), (Files{"a.txt=a", "backup/a.txt=a"}));
}

TEST_F(CopyFileSets, CancellingATreeCopyStopsAtTheFileUnderWay)
{
    // 1.bin also passes 50 percent, so the callback checks the target name as well. 2.bin has four
    // chunks of 25 percent each and is cancelled when half of it is written.
    Write(L"C:\\src\\1.bin", std::string(2 * win32::kCopyChunkBytes, '1'));
    Write(L"C:\\src\\2.bin", std::string(4 * win32::kCopyChunkBytes, '2'));
    Write(L"C:\\src\\3.bin", "3");
    KovoOutput::SetUserMessageCallback([](const wchar_t* text, DWORD percent, DWORD) {
        if (std::wstring(text) == L"C:\\dst\\2.bin" && percent >= 50)
            KovoOutput::RequestAbort();
    });
    const auto outcome = Run([] { CopyFiles(L"C:\\src\\*.bin", L"C:\\dst", nullptr, 0); });
    // Withdraws the request made in the callback before anything else runs.
    KovoOutput::ClearAbortRequest();
    EXPECT_EQ(outcome.code, ErrorAbortRequested);
    // The first copy stays, the cancelled one leaves nothing, the third never started.
    EXPECT_EQ(Tree(L"C:\\dst"), (Files{"1.bin=" + std::string(2 * win32::kCopyChunkBytes, '1')}));
}

TEST_F(CopyFileSets, TargetsAtTheLengthLimit)
{
    // "C:\" + 200 + "\" is 204 characters: a 55-character name makes 259, the most a path holds.
    const std::wstring folder = L"C:\\" + std::wstring(200, L'd');
    // With ".txt" the names have 55 and 56 characters, which makes target paths of 204 + 55 = 259
    // and 204 + 56 = 260.
    const std::wstring fits(51, L'f'), tooLong(52, L'g');
    Write(L"C:\\src\\" + fits + L".txt", "fits");
    CopyFiles((L"C:\\src\\" + fits + L".txt").c_str(), folder.c_str(), nullptr, 0);
    EXPECT_EQ(Read(folder + L"\\" + fits + L".txt"), "fits");

    Write(L"C:\\src\\" + tooLong + L".txt", "long");
    // The source path is short, so only the target breaks the limit.
    const auto outcome = Run([&] { CopyFiles((L"C:\\src\\" + tooLong + L".txt").c_str(), folder.c_str(), nullptr, 0); });
    EXPECT_EQ(outcome.code, ErrorInternalUnknownCause);
    // Guards the access to userLog[3], the line that names source, target and new name.
    ASSERT_GE(outcome.userLog.size(), 4u);
    EXPECT_EQ(outcome.userLog[3], L"Could not copy files (source = \"C:\\src\\" + tooLong + L".txt\"; destination = \"" +
                                      folder + L"\"; new name = \"\")");
    // The name that is too long is not shortened to fit: the folder holds just the first file.
    EXPECT_EQ(Tree(folder), (Files{win32::ToUtf8(fits) + ".txt=fits"}));
}
