/*
 * Tests copying and moving files with repeated attempts, and the progress callback that reports a
 * percentage. Each test puts files in a host folder that the tested code sees as drive C:, makes
 * the call with C: paths, then checks the host files, the last error and the debug log. Time comes
 * from a replaceable clock, so the attempt limit and the time limit can each be reached alone and
 * without real waiting.
 */
#include "channel_fixture.h"

#include "platform/win32/file_attributes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "toolbox/CopyRetry.h"

#include <fstream>

using KovoToolbox::CopyOrMoveFileWithRetries;
using kovo_toolbox_testing::ChannelTest;

namespace {

// Each look at this clock is a second after the last; a pause would be counted.
class SlowClock : public win32::ManualClock {
public:
    // Hands back the time from before the step: the first look sees the starting time, the fourth
    // sees it plus 3 seconds.
    int64_t MonotonicNanoseconds() override
    {
        const int64_t now = ManualClock::MonotonicNanoseconds();
        Advance(1000000000);
        return now;
    }
    void Sleep(DWORD) override { ++sleeps; }
    int sleeps = 0;
};

class CopyRetry : public ChannelTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because folder_ is used right after it.
        ChannelTest::SetUp();
        drive_ = folder_ / "machine" / "drive_c";
        std::ofstream(drive_ / "source.txt") << "payload";
    }
    std::string DebugLogText(const std::filesystem::path& log) { return FileBytes(log); }
    std::filesystem::path drive_;
};

}  // namespace

TEST_F(CopyRetry, ReadOnlyTargetIsMadeWritableAndTheSecondAttemptSucceeds)
{
    std::ofstream(drive_ / "target.txt") << "old";
    ASSERT_TRUE(SetFileAttributesW(L"C:\\target.txt", FILE_ATTRIBUTE_READONLY));
    // A single plain copy must fail with access denied here; otherwise the success below would not
    // prove that a second attempt was made.
    ASSERT_FALSE(CopyFileExW(L"C:\\source.txt", L"C:\\target.txt", nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    const int64_t before = clock_->MonotonicNanoseconds();
    EXPECT_TRUE(CopyOrMoveFileWithRetries(L"C:\\source.txt", L"C:\\target.txt", nullptr, nullptr, nullptr, 0, false));
    EXPECT_EQ(FileBytes(drive_ / "target.txt"), "payload");
    // No pause between the two attempts.
    EXPECT_EQ(clock_->MonotonicNanoseconds() - before, 0);
}

TEST_F(CopyRetry, OtherFailuresEndAtOnceWithoutAMessage)
{
    const auto log = OpenFreshDebugLog();
    EXPECT_FALSE(CopyOrMoveFileWithRetries(L"C:\\missing.txt", L"C:\\t.txt", nullptr, nullptr, nullptr, 0, false));
    // The last error is read before the log is closed, since later calls may overwrite it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    KovoToolbox::KovoOutput::OpenDebugLog(false);
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L""));
}

TEST_F(CopyRetry, MoveReplacesAnExistingTarget)
{
    // The old target makes this a replacement; the final argument true asks for a move instead of
    // a copy.
    std::ofstream(drive_ / "target.txt") << "old";
    EXPECT_TRUE(CopyOrMoveFileWithRetries(L"C:\\source.txt", L"C:\\target.txt", nullptr, nullptr, nullptr, 0, true));
    EXPECT_EQ(FileBytes(drive_ / "target.txt"), "payload");
    // A vanished source is what tells a move from a copy.
    EXPECT_FALSE(std::filesystem::exists(drive_ / "source.txt"));
}

TEST_F(CopyRetry, ARefusingTargetGivesUpAfterTheAttemptLimit)
{
    // A directory stands where the target file should go, so each attempt is refused and only a
    // limit can end the loop.
    std::filesystem::create_directories(drive_ / "busy");
    const auto log = OpenFreshDebugLog();
    EXPECT_FALSE(CopyOrMoveFileWithRetries(L"C:\\source.txt", L"C:\\busy", nullptr, nullptr, nullptr, 0, false));
    KovoToolbox::KovoOutput::OpenDebugLog(false);
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"COPY FAILED: MAXIMUM NUMBER OF ATTEMPTS REACHED!!!\r\n\tNumber of copy "
                                            L"attempts: 1001\r\n\tSource file: C:\\source.txt\r\n\tTarget file: "
                                            L"C:\\busy\r\n"));
    // The attempts followed each other without a pause (the manual clock never moved).
    EXPECT_EQ(clock_->MonotonicNanoseconds(), 1000000000);
}

TEST_F(CopyRetry, ARefusingTargetGivesUpWhenTheTimeIsUp)
{
    auto slow = std::make_shared<SlowClock>();
    // The slow clock has to be in place before the call, because the time limit is measured from
    // looks taken during it.
    win32::SetClock(slow);
    std::filesystem::create_directories(drive_ / "busy");
    const auto log = OpenFreshDebugLog();
    EXPECT_FALSE(CopyOrMoveFileWithRetries(L"C:\\source.txt", L"C:\\busy", nullptr, nullptr, nullptr, 0, false));
    KovoToolbox::KovoOutput::OpenDebugLog(false);
    // A second per look at the clock: the look after the 31st refused attempt finds 31 seconds gone.
    EXPECT_EQ(slow->sleeps, 0);
    // After the 30th attempt exactly 30 seconds are gone, which is not yet over the limit, so a
    // 31st follows.
    EXPECT_EQ(FileBytes(log), DebugLogBytes(L"COPY FAILED: TIMEOUT REACHED!!!\r\n\tTimeout value: 30.000000 seconds\r\n\t"
                                            L"Number of copy attempts: 31\r\n\tSource file: C:\\source.txt\r\n\tTarget "
                                            L"file: C:\\busy\r\n"));
    // Puts the fixture's clock back. EXPECT checks carry on after a failure, so this line is still
    // reached.
    win32::SetClock(clock_);
}

TEST(CopyProgress, Percentages)
{
    struct Case {
        int64_t total, transferred;
        DWORD percent;
    };
    // An empty file counts as complete, which avoids dividing by zero. In the third case
    // 2147483647 of 4294967295 is just under 50 percent, so plain truncation would give 49. The
    // last two have sizes beyond 32 bits.
    for (const auto& c : std::vector<Case>{{0, 0, 100},
                                           {200, 50, 25},
                                           {0xFFFFFFFFll, 0xFFFFFFFFll / 2, 50},
                                           {int64_t(1) << 40, int64_t(1) << 39, 50},
                                           {int64_t(3) << 40, int64_t(3) << 40, 100}})
        EXPECT_EQ(KovoToolbox::CopyProgressPercent(c.total, c.transferred), c.percent) << c.total;
}

TEST_F(CopyRetry, ProgressRoutineCancelsOnAbortRequest)
{
    LARGE_INTEGER total{}, done{}, zero{};
    total.QuadPart = 400;
    done.QuadPart = 100;
    // A writable array, because the callback's last parameter is an untyped pointer to non-const
    // data.
    wchar_t name[] = L"C:\\target.txt";
    EXPECT_EQ(KovoToolbox::CopyProgressRoutine(total, done, zero, zero, 1, 0, nullptr, nullptr, name),
              DWORD(PROGRESS_CONTINUE));
    DWORD value1 = 0, value2 = 0;
    KovoToolbox::KovoOutput::GetLastUserMessage(&value1, &value2);
    // 100 of 400 bytes gives 25, published as a user message with 100 as the full scale.
    EXPECT_EQ(value1, 25u);
    EXPECT_EQ(value2, 100u);
    // The same arguments now give a cancel, so the answer depends on the stored request, which is
    // cleared again at the end.
    KovoToolbox::KovoOutput::RequestAbort();
    EXPECT_EQ(KovoToolbox::CopyProgressRoutine(total, done, zero, zero, 1, 0, nullptr, nullptr, name),
              DWORD(PROGRESS_CANCEL));
    KovoToolbox::KovoOutput::ClearAbortRequest();
}
