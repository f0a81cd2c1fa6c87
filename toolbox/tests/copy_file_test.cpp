/*
 * Checks copying and moving one file with CopyFileIgnoreAttribs, and the plainer
 * CopyFileWithRetries. The first replaces read-only and hidden targets, passes its progress to
 * KovoOutput and raises errors, which Run turns into a code and the lines of the user log. The
 * second returns false and leaves the reason in GetLastError.
 */
#include "files_fixture.h"

#include "platform/win32/copy_move.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "toolbox/CopyFileIgnoreAttribs.h"
#include "toolbox/CreatedItemsRecord.h"

using kovo_toolbox_testing::FilesTest;
using namespace KovoToolbox;

namespace {

class CopyOneFile : public FilesTest {};

}  // namespace

TEST_F(CopyOneFile, ReadOnlyHiddenTargetIsReplacedAndTheCopyHasOnlyTheArchiveBit)
{
    Write(L"C:\\src\\a.txt", "new");
    Write(L"C:\\dst\\a.txt", "old");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\src\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\dst\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    CreatedItemsRecord record;
    // After the two paths come: whether an existing target is an error, the record that receives
    // the target's path (null for none), and whether to move instead of copy.
    CopyFileIgnoreAttribs(L"C:\\src\\a.txt", L"C:\\dst\\a.txt", false, &record, false);
    EXPECT_EQ(Read(L"C:\\dst\\a.txt"), "new");
    // Neither the source's read-only and system bits nor the old target's read-only and hidden
    // bits carry over.
    EXPECT_EQ(Attributes(L"C:\\dst\\a.txt"), DWORD(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(Attributes(L"C:\\src\\a.txt"), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(record.GetFiles(), std::vector<std::wstring>{L"C:\\dst\\a.txt"});
    record.Forget();

    // The progress reached the logging channel with the target as its text.
    DWORD percent = 0, total = 0;
    EXPECT_EQ(std::wstring(KovoOutput::GetLastUserMessage(&percent, &total)), L"C:\\dst\\a.txt");
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(total, 100u);
}

TEST_F(CopyOneFile, MoveTakesTheSourceAway)
{
    Write(L"C:\\src\\m.txt", "moved");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\src\\m.txt", FILE_ATTRIBUTE_READONLY));
    Write(L"C:\\dst\\m.txt", "old");
    // Both files are read-only: the target has to be overwritten and the source deleted in spite
    // of it.
    ASSERT_TRUE(SetFileAttributesW(L"C:\\dst\\m.txt", FILE_ATTRIBUTE_READONLY));
    CopyFileIgnoreAttribs(L"C:\\src\\m.txt", L"C:\\dst\\m.txt", false, nullptr, true);
    EXPECT_FALSE(Exists(L"C:\\src\\m.txt"));
    EXPECT_EQ(Read(L"C:\\dst\\m.txt"), "moved");
    EXPECT_EQ(Attributes(L"C:\\dst\\m.txt"), DWORD(FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(CopyOneFile, FailuresReportTheCopyWithBothPaths)
{
    Write(L"C:\\src\\a.txt", "new");
    Write(L"C:\\dst\\a.txt", "old");
    CreatedItemsRecord record;
    auto outcome = Run([&] { CopyFileIgnoreAttribs(L"C:\\src\\a.txt", L"C:\\dst\\a.txt", true, &record, false); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_EQ(outcome.userLog,
              WindowsReport(L"Could not copy file (source = \"C:\\src\\a.txt\"; destination = \"C:\\dst\\a.txt\").", L"The file exists.",
                            {L"KovoToolbox: KovoToolbox::CopyFileIgnoreAttribs failed.",
                            L"Windows function KovoCopyFileEx returned an error. Error code: 80"}));
    EXPECT_EQ(Read(L"C:\\dst\\a.txt"), "old");
    // A copy that failed must not be listed as created.
    EXPECT_TRUE(record.GetFiles().empty());

    outcome = Run([] { CopyFileIgnoreAttribs(L"C:\\src\\none.txt", L"C:\\dst\\n.txt", false, nullptr, false); });
    EXPECT_EQ(outcome.code, ErrorWindowsFunction);
    EXPECT_FALSE(Exists(L"C:\\dst\\n.txt"));
}

TEST_F(CopyOneFile, AnAbortRequestedDuringTheCopyCancelsItAndLeavesNoPartialFile)
{
    // Five chunks make each one 20 percent, so progress arrives as 0, 20, 40; the request made at
    // 40 stops the copy before 60 is reported.
    Write(L"C:\\src\\big.bin", std::string(5 * win32::kCopyChunkBytes, 'b'));
    MakeDirectory(L"C:\\dst");
    // The user presses cancel once the copy is 40 percent through.
    static std::vector<DWORD> seen;
    // The callback captures nothing and can reach this vector only because it is static. Being
    // static, it would keep its values if the test were repeated in the same process.
    seen.clear();
    KovoOutput::SetUserMessageCallback([](const wchar_t*, DWORD percent, DWORD) {
        seen.push_back(percent);
        if (percent >= 40)
            KovoOutput::RequestAbort();
    });
    const auto outcome =
        Run([] { CopyFileIgnoreAttribs(L"C:\\src\\big.bin", L"C:\\dst\\big.bin", false, nullptr, false); });
    // Takes back the request made in the callback, so that it cannot reach later operations.
    KovoOutput::ClearAbortRequest();
    EXPECT_EQ(outcome.code, ErrorAbortRequested);
    EXPECT_EQ(seen, (std::vector<DWORD>{0, 20, 40}));
    EXPECT_FALSE(Exists(L"C:\\dst\\big.bin"));
}

TEST_F(CopyOneFile, CopyWithRetriesHonoursFailIfExists)
{
    Write(L"C:\\a.txt", "a");
    Write(L"C:\\b.txt", "b");
    EXPECT_FALSE(CopyFileWithRetries(L"C:\\a.txt", L"C:\\b.txt", true));
    // Read straight after the failed call, before another call can change the value.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    EXPECT_TRUE(CopyFileWithRetries(L"C:\\a.txt", L"C:\\b.txt", false));
    EXPECT_EQ(Read(L"C:\\b.txt"), "a");
}
