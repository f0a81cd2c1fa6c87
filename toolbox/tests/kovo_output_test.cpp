/*
 * Checks the object that holds the output channel's state: its starting values, how it collects
 * error report lines, and when the exported function hands out its address. The first three tests
 * build an object of their own and so share nothing with the channel. The last one needs the
 * process-wide object behind KovoOutput::GetData.
 */
#include "channel_fixture.h"

#include "toolbox/KovoOutputData.h"

#include <cstdlib>

using KovoToolbox::KovoOutput;
using KovoToolbox::KovoOutputData;

TEST(ChannelObject, StartsWithTheDocumentedState)
{
    KovoOutputData data;
    EXPECT_EQ(data.GetLanguageField(), 9);
    EXPECT_EQ(data.GetLoggingMode(), KovoToolbox::QueueUserLogMessages);
    EXPECT_EQ(data.GetHandlerCount(), 0);
    EXPECT_EQ(data.GetErrorCodeField(), 0);
    EXPECT_EQ(data.GetDebugLogHandle(), nullptr);
    EXPECT_FALSE(data.GetTimeStampNext());
    EXPECT_FALSE(data.GetTimeStampAll());
    EXPECT_EQ(data.PeekUserLogMessage(), nullptr);
    EXPECT_EQ(data.TakeNextUserErrorReport(), nullptr);
}

TEST(ChannelObject, ClockFallsBackToTheTickCountWithoutACounter)
{
    auto clock = std::make_shared<win32::ManualClock>();
    clock->SetPerformanceCounter(false);
    win32::SetClock(clock);
    KovoOutputData data;
    EXPECT_EQ(data.GetCounterFrequency(), 0);
    // Exact equality works only with a clock that stands still between the constructor and this
    // line.
    EXPECT_EQ(data.GetStartCounter(), static_cast<LONGLONG>(GetTickCount()));
    win32::SetClock(nullptr);
}

TEST(ChannelObject, ReportEntriesCollectLinesPerReport)
{
    KovoOutputData data;
    data.AppendToUserErrorReport(L"before any report");  // not collected
    data.StartErrorReports();
    data.AppendToUserErrorReport(L"one");
    data.AppendToUserErrorReport(L"two");
    data.StopErrorReports();
    data.AppendToUserErrorReport(L"after");
    data.StartErrorReports();
    data.AppendToUserErrorReport(L"three");
    // Lines are joined by CR LF with none after the last, and the oldest report comes out first.
    // The texts appended before the first start and after the stop are in neither report.
    EXPECT_STREQ(data.TakeNextUserErrorReport(), L"one\r\ntwo");
    EXPECT_STREQ(data.TakeNextUserErrorReport(), L"three");
    EXPECT_EQ(data.TakeNextUserErrorReport(), nullptr);
    data.ClearErrorReportsField();
    EXPECT_EQ(data.TakeNextUserErrorReport(), nullptr);
}

// Runs in a fresh process (the death-test child re-executes the binary), so the channel is not built yet.
TEST(ChannelExportDeathTest, ExportSharesTheObjectOnlyAfterItsFirstUse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The out pointer starts at 1, so a null found afterwards must have been written by the
    // export. Exit code 0 means that both checks held; the empty pattern accepts whatever the
    // child printed.
    EXPECT_EXIT(
        {
            void* object = reinterpret_cast<void*>(1);
            int result = QV_KovoToolbox_KovoOutput_GetSharedGlobalData(&object);
            const bool emptyBefore = result == 0 && object == nullptr;
            KovoOutput* data = KovoOutput::GetData();
            result = QV_KovoToolbox_KovoOutput_GetSharedGlobalData(&object);
            const bool sharedAfter = result == 0 && object == data && KovoOutput::GetData() == data;
            std::exit(emptyBefore && sharedAfter ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
