// The replaceable clock and the Win32 time calls over it.
#include "platform/win32/clock.h"

#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>


namespace win32 {
namespace {

// Answers the Win32 time calls from one replaceable clock. The calls fetch it through
// CurrentClock, take nanoseconds or a count of 100-ns units since 1601 from it, and reshape the
// number into ticks, a FILETIME or calendar fields. Calendar work goes through a day number
// relative to 1970-01-01, with one helper for each direction. The clock pointer is shared by all
// threads; clockMutex guards the pointer, not the calls made on the clock.
std::mutex clockMutex;
std::shared_ptr<Clock> currentClock;

// Counts days from 1970-01-01, negative before it. Years run from March, so a leap day comes last
// and cannot shift the months before it. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306,
// doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down; that
    // keeps yoe in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, again with years from March until the last two lines. Day 0 gives era
// 4 and doe 135080, then yoe 369, doy 306, mp 10, and so day 1, month 1, year 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the era's leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// A FILETIME with its top bit set comes out negative, which FieldsFromFileTime refuses.
int64_t ToInt(const FILETIME& ft)
{
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME TicksToFileTime(int64_t value)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
    return ft;
}

// Splits a FILETIME count into fields. On false, st is left as it was.
bool FieldsFromFileTime(int64_t value, SYSTEMTIME& st)
{
    if (value < 0)
        return false;
    const int64_t units = value - kFileTimeUnixEpoch;
    int64_t seconds = units / 10000000;
    int64_t rest = units % 10000000;
    // Times before 1970 give a negative remainder, so it is moved into range and one second is
    // borrowed. One unit before 1970 has rest -1, which becomes 9999999 in second -1; the same
    // step for days below makes that 23:59:59.999 on 1969-12-31.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    int64_t days = seconds / 86400;
    int64_t secOfDay = seconds % 86400;
    if (secOfDay < 0) {
        secOfDay += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    // The largest int64_t count falls in year 30828, so this limit and the one in
    // FileTimeFromFields keep both directions inside 64 bits.
    if (y > 30827)
        return false;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    // Adding 11 keeps the sum positive for negative days and puts day 0 on 4, Thursday. For
    // 1601-01-01, day -134774, the remainder is -3 and the result 1, Monday.
    st.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st.wHour = static_cast<WORD>(secOfDay / 3600);
    st.wMinute = static_cast<WORD>(secOfDay / 60 % 60);
    st.wSecond = static_cast<WORD>(secOfDay % 60);
    st.wMilliseconds = static_cast<WORD>(rest / 10000);
    return true;
}

// Checks the fields and joins them into a FILETIME count. wDayOfWeek is ignored, and value is
// written only on success. The month is tested before it indexes monthDays.
bool FileTimeFromFields(const SYSTEMTIME& st, int64_t& value)
{
    static const unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > monthDays[st.wMonth - 1] || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    const bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
    // The table allows 29 days in every February, so common years are refused here.
    if (st.wMonth == 2 && st.wDay == 29 && !leap)
        return false;
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    const int64_t seconds = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    value = seconds * 10000000 + st.wMilliseconds * 10000 + kFileTimeUnixEpoch;
    return true;
}

}  // namespace

int64_t SystemClock::MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t SystemClock::UtcFileTime()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kFileTimeUnixEpoch;
}

// Asks the zone rules for the given instant, not for now, so summer time follows the date passed
// in.
int64_t SystemClock::LocalOffsetSeconds(int64_t utcFileTime)
{
    const time_t t = static_cast<time_t>((utcFileTime - kFileTimeUnixEpoch) / 10000000);
    tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

void SystemClock::Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Fields that make no valid date leave the clock where it was. With an offset of 3600, local 12:00
// sets UTC to 11:00; the monotonic time does not move.
void ManualClock::SetLocal(const SYSTEMTIME& local)
{
    int64_t value = 0;
    if (FileTimeFromFields(local, value))
        utc_ = value - offset_ * 10000000;
}

// The caller receives the share this module held in the previous clock, so passing it back later
// restores it.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock)
{
    std::lock_guard<std::mutex> guard(clockMutex);
    auto previous = currentClock;
    currentClock = std::move(clock);
    return previous;
}

// The reference carries no ownership and outlives the lock. Whoever replaces a clock must keep the
// old one alive until other threads have finished with it.
Clock& CurrentClock()
{
    static SystemClock systemClock;
    std::lock_guard<std::mutex> guard(clockMutex);
    if (currentClock)
        return *currentClock;
    return systemClock;
}

}  // namespace win32

using win32::CurrentClock;

extern "C" {

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!CurrentClock().HasPerformanceCounter()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // 1000000000 / 10000000 is 100 ns per tick, so one second counts 10000000 ticks, matching the
    // reported frequency.
    count->QuadPart = CurrentClock().MonotonicNanoseconds() / (1000000000 / win32::kPerformanceFrequency);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!CurrentClock().HasPerformanceCounter()) {
        frequency->QuadPart = 0;
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    frequency->QuadPart = win32::kPerformanceFrequency;
    return TRUE;
}

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days; take differences
// in unsigned arithmetic.
DWORD GetTickCount()
{
    return static_cast<DWORD>(GetTickCount64());
}

ULONGLONG GetTickCount64()
{
    return static_cast<ULONGLONG>(CurrentClock().MonotonicNanoseconds() / 1000000);
}

void GetSystemTimeAsFileTime(LPFILETIME time)
{
    *time = win32::TicksToFileTime(CurrentClock().UtcFileTime());
}

void GetSystemTime(LPSYSTEMTIME time)
{
    win32::FieldsFromFileTime(CurrentClock().UtcFileTime(), *time);
}

void GetLocalTime(LPSYSTEMTIME time)
{
    auto& clock = CurrentClock();
    // One reading serves both the time and the offset lookup, so they belong to the same instant.
    const int64_t utc = clock.UtcFileTime();
    win32::FieldsFromFileTime(utc + clock.LocalOffsetSeconds(utc) * 10000000, *time);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    if (!fileTime || !systemTime || !win32::FieldsFromFileTime(win32::ToInt(*fileTime), *systemTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    int64_t value = 0;
    if (!systemTime || !fileTime || !win32::FileTimeFromFields(*systemTime, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *fileTime = win32::TicksToFileTime(value);
    return TRUE;
}

// Uses the offset valid at the converted time, scaled from seconds to 100-ns units: 3600 adds
// 36000000000.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime)
{
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t utc = win32::ToInt(*fileTime);
    *localFileTime = win32::TicksToFileTime(utc + CurrentClock().LocalOffsetSeconds(utc) * 10000000);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime)
{
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The UTC instant is not known yet, so the local value itself is the key for the offset
    // lookup.
    const int64_t local = win32::ToInt(*localFileTime);
    *fileTime = win32::TicksToFileTime(local - CurrentClock().LocalOffsetSeconds(local) * 10000000);
    return TRUE;
}

}  // extern "C"
