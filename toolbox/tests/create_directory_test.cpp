/*
 * Tests creating a directory together with its missing parents, and the record that can undo it.
 * The creating function adds each directory it makes to the record, parents first. The record
 * deletes its items on DeleteAll or when it goes out of scope, unless Forget is called before
 * that. Run executes a call and hands back its error code and user log, while drive_ gives the
 * host's view of drive C:.
 */
#include "files_fixture.h"

#include "platform/win32/file_api.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/CreatedItemsRecord.h"

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class CreateDirectories : public FilesTest {};

using Texts = std::vector<std::wstring>;

}  // namespace

TEST_F(CreateDirectories, MissingParentsAreCreatedAndRecordedInOrder)
{
    MakeDirectory(L"C:\\Program Files");
    struct Case {
        const wchar_t* path;
        Texts recorded;
    };
    // The cases share one drive, so their order matters: the second finds the Vendor and App
    // directories made by the first and records only lib. Recorded paths keep the caller's
    // spelling and end in exactly one backslash, whether or not the argument had one.
    for (const Case& c : {
             Case{L"C:\\Program Files\\Vendor\\App\\bin", {L"C:\\Program Files\\Vendor\\", L"C:\\Program Files\\Vendor\\App\\",
                                                          L"C:\\Program Files\\Vendor\\App\\bin\\"}},
             Case{L"c:\\program files\\vendor\\app\\lib\\", {L"c:\\program files\\vendor\\app\\lib\\"}},
             Case{L"C:\\Program Files\\Vendor", {}},
             Case{L"C:\\", {}},
             Case{L"C:\\spaced name\\x", {L"C:\\spaced name\\", L"C:\\spaced name\\x\\"}},
         }) {
        CreatedItemsRecord record;
        const auto outcome = Run([&] { CreateDirectoryRecurse(c.path, nullptr, &record); });
        EXPECT_EQ(outcome.code, 0) << c.path;
        EXPECT_EQ(record.GetDirectories(), c.recorded) << c.path;
        EXPECT_TRUE(record.GetFiles().empty());
        // Without this the record would delete the case's directories at the end of the loop body,
        // and the later cases and checks need them.
        record.Forget();
    }
    EXPECT_TRUE(std::filesystem::is_directory(drive_ / "Program Files" / "Vendor" / "App" / "bin"));
    EXPECT_TRUE(std::filesystem::is_directory(drive_ / "Program Files" / "Vendor" / "App" / "lib"));
    EXPECT_TRUE(std::filesystem::is_directory(drive_ / "spaced name" / "x"));
    // The record is optional; with null the directories are made and nothing will undo them.
    CreateDirectoryRecurse(L"C:\\norecord\\x", nullptr, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(drive_ / "norecord" / "x"));
}

TEST_F(CreateDirectories, AFailureHalfWayLeavesTheParentsMadeAndTheRecordKnowsThem)
{
    // 100 characters fit a path, but their 300 bytes are too long for a host file name.
    const std::wstring tooLong(100, L'\u65E5');
    // The third level fails, so two parents exist by then and the last level is not reached.
    const std::wstring path = L"C:\\a\\b\\" + tooLong + L"\\e";
    CreatedItemsRecord record;
    const auto outcome = Run([&] { CreateDirectoryRecurse(path.c_str(), nullptr, &record); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_EQ(outcome.userLog.size(), 12u);
    // The message quotes the whole requested path, not the level that failed.
    EXPECT_EQ(outcome.userLog[3], L"Error creating directory \"" + path + L"\".");
    EXPECT_EQ(outcome.userLog[7], L"KovoToolbox: KovoToolbox::CreateDirectoryRecurse failed.");
    // The level that failed is absent, so a rollback does not try to delete it.
    EXPECT_EQ(record.GetDirectories(), (Texts{L"C:\\a\\", L"C:\\a\\b\\"}));
    // Rolling back removes exactly what was made.
    Write(L"C:\\keep.txt", "k");
    // Rolls back at once instead of waiting for the end of the scope.
    record.DeleteAll();
    EXPECT_FALSE(std::filesystem::exists(drive_ / "a"));
    EXPECT_TRUE(std::filesystem::exists(drive_ / "keep.txt"));
}

TEST_F(CreateDirectories, AFileInTheWayIsAnError)
{
    Write(L"C:\\a\\blocker", "file");
    CreatedItemsRecord record;
    const auto outcome = Run([&] { CreateDirectoryRecurse(L"C:\\a\\blocker\\e", nullptr, &record); });
    // Error 183 comes from the blocking file in the middle of the path, although the message names
    // the full path.
    EXPECT_EQ(outcome.userLog, WindowsReport(L"Error creating directory \"C:\\a\\blocker\\e\".",
                                             L"Cannot create a file when that file already exists.",
                                             {L"KovoToolbox: KovoToolbox::CreateDirectoryRecurse failed.",
                                              L"Windows function CreateDirectory returned an error. Error code: 183"}));
    // The parent was there before the call, so it is not recorded and a rollback would leave it
    // alone.
    EXPECT_TRUE(record.GetDirectories().empty());
    EXPECT_EQ(Read(L"C:\\a\\blocker"), "file");
}

TEST_F(CreateDirectories, RelativeAndUnmappedPathsAreRefused)
{
    // The two refusals differ in kind: a relative path gives an internal error, while an unmapped
    // drive shows up as a failed Windows function.
    EXPECT_EQ(Run([] { CreateDirectoryRecurse(L"relative\\dir", nullptr, nullptr); }).code, ErrorInternal);
    EXPECT_EQ(Run([] { CreateDirectoryRecurse(L"Q:\\nowhere\\dir", nullptr, nullptr); }).code, ErrorWindowsFunction);
}

TEST_F(CreateDirectories, TheRecordRollsBackFilesThenDirectoriesChildrenFirst)
{
    {
        CreatedItemsRecord record;
        CreateDirectoryRecurse(L"C:\\made\\inner", nullptr, &record);
        Write(L"C:\\made\\inner\\f1.txt", "1");
        Write(L"C:\\made\\f2.txt", "2");
        // Files have to be added by hand. They must go before the directories, which can be
        // removed only when empty. The last one added does not exist, and that must not stop the
        // rollback.
        record.AddFile(L"C:\\made\\inner\\f1.txt");
        record.AddFile(L"C:\\made\\f2.txt");
        record.AddFile(L"C:\\made\\never-there.txt");
    }
    EXPECT_FALSE(std::filesystem::exists(drive_ / "made"));

    // A directory holding something the record does not know stays, and so do its parents.
    {
        CreatedItemsRecord record;
        CreateDirectoryRecurse(L"C:\\kept\\inner", nullptr, &record);
        // This file is not added to the record, so inner stays non-empty and cannot be removed,
        // and neither can its parent.
        Write(L"C:\\kept\\inner\\foreign.txt", "f");
    }
    EXPECT_TRUE(std::filesystem::exists(drive_ / "kept" / "inner" / "foreign.txt"));

    {
        CreatedItemsRecord record;
        CreateDirectoryRecurse(L"C:\\forgotten", nullptr, &record);
        // Forget empties the lists, so the end of the scope has nothing left to delete.
        record.Forget();
        EXPECT_TRUE(record.GetDirectories().empty());
    }
    EXPECT_TRUE(std::filesystem::is_directory(drive_ / "forgotten"));
}
