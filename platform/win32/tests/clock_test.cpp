/*
 * Checks the conversions between FILETIME and SYSTEMTIME and the calls that read the time. The
 * conversions are pure and run on fixed values in both directions. The remaining test installs a
 * manual clock through a guard and then expects the local time, UTC, the tick count, the
 * performance counter and Sleep to agree on that one clock.
 */
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

namespace {

// Takes the manual clock out again on every way out of a test, also when a failed ASSERT returns
// early.
struct ClockGuard {
    std::shared_ptr<win32::ManualClock> clock = std::make_shared<win32::ManualClock>();
    ClockGuard() { win32::SetClock(clock); }
    ~ClockGuard() { win32::SetClock(nullptr); }
};

bool SameFields(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wDayOfWeek == b.wDayOfWeek &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

}  // namespace

TEST(Clock, FileTimesAndFieldsConvertBothWays)
{
    struct Case { ULONGLONG fileTime; SYSTEMTIME fields; };
    // SYSTEMTIME puts the day of the week before the day: {2026, 1, 1, 5, ...} is Monday (1), 5
    // January.
    const Case cases[] = {
        {0ULL, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},
        // 2026-01-05 09:03:07.250, a Monday
        {134120773872500000ULL, {2026, 1, 1, 5, 9, 3, 7, 250}},
        // 2024-02-29 23:59:59.999, a Thursday
        {133537247999990000ULL, {2024, 2, 4, 29, 23, 59, 59, 999}},
    };
    for (const auto& c : cases) {
        FILETIME ft{static_cast<DWORD>(c.fileTime), static_cast<DWORD>(c.fileTime >> 32)};
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_TRUE(SameFields(st, c.fields)) << c.fileTime;
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.fields, &back));
        EXPECT_EQ((static_cast<ULONGLONG>(back.dwHighDateTime) << 32) | back.dwLowDateTime, c.fileTime);
    }
}

TEST(Clock, InvalidFieldsAreRefused)
{
    // The rows fail for one reason apiece: 29 February in a common year, month 13, a year before
    // 1601 where FILETIME begins, and hour 24.
    const SYSTEMTIME bad[] = {{2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
                              {2024, 1, 0, 1, 24, 0, 0, 0}};
    for (const auto& st : bad) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    }
}

TEST(Clock, ManualClockDrivesEveryTimeCall)
{
    ClockGuard guard;
    // Local time runs 3600 seconds ahead of UTC, so 09:03:07 set as local reads as 08:03:07 in
    // UTC.
    guard.clock->SetLocalOffset(3600);
    guard.clock->SetLocal({2026, 1, 1, 5, 9, 3, 7, 0});
    SYSTEMTIME local{}, utc{};
    GetLocalTime(&local);
    GetSystemTime(&utc);
    EXPECT_EQ(local.wHour, 9);
    EXPECT_EQ(utc.wHour, 8);
    EXPECT_EQ(local.wDayOfWeek, 1);

    LARGE_INTEGER frequency{}, before{}, after{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    const DWORD ticks = GetTickCount();
    Sleep(1500);  // moves the manual clock, returns at once
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    // 1500 ms is one and a half seconds, hence 3/2 of the counts per second; the local time moves
    // from 7.000 to 8.500 seconds.
    EXPECT_EQ(after.QuadPart - before.QuadPart, frequency.QuadPart * 3 / 2);
    EXPECT_EQ(GetTickCount() - ticks, 1500u);
    GetLocalTime(&local);
    EXPECT_EQ(local.wSecond, 8);
    EXPECT_EQ(local.wMilliseconds, 500);

    guard.clock->SetPerformanceCounter(false);
    EXPECT_FALSE(QueryPerformanceFrequency(&frequency));
    // The failed call has to clear the value that the successful call left in the same variable.
    EXPECT_EQ(frequency.QuadPart, 0);
    EXPECT_FALSE(QueryPerformanceCounter(&after));
}
