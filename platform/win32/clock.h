// Time for the ported code: performance counter, tick count, system and local time, FILETIME conversions.
// Everything reads one replaceable clock (win32::SetClock), so tests run on a clock they move by hand.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdint>
#include <memory>

namespace win32 {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time in nanoseconds from an arbitrary origin.
    virtual int64_t MonotonicNanoseconds() = 0;
    // Wall time, UTC, in 100-ns units since 1601 (FILETIME).
    virtual int64_t UtcFileTime() = 0;
    // Seconds to add to a UTC time to get local time at that instant.
    virtual int64_t LocalOffsetSeconds(int64_t utcFileTime) = 0;
    // False models a machine without a high-resolution counter.
    virtual bool HasPerformanceCounter() { return true; }
    virtual void Sleep(DWORD milliseconds) = 0;
};

// The host's clocks and time zone.
class SystemClock : public Clock {
public:
    int64_t MonotonicNanoseconds() override;
    int64_t UtcFileTime() override;
    int64_t LocalOffsetSeconds(int64_t utcFileTime) override;
    void Sleep(DWORD milliseconds) override;
};

// A clock that stands still until moved; Sleep moves it.
class ManualClock : public Clock {
public:
    ManualClock(int64_t utcFileTime = kFileTimeUnixEpoch, int64_t localOffsetSeconds = 0)
        : utc_(utcFileTime), offset_(localOffsetSeconds) {}
    int64_t MonotonicNanoseconds() override { return monotonic_; }
    int64_t UtcFileTime() override { return utc_; }
    int64_t LocalOffsetSeconds(int64_t) override { return offset_; }
    bool HasPerformanceCounter() override { return performanceCounter_; }
    void Sleep(DWORD milliseconds) override { Advance(static_cast<int64_t>(milliseconds) * 1000000); }

    void Advance(int64_t nanoseconds) { monotonic_ += nanoseconds; utc_ += nanoseconds / 100; }
    void SetUtc(int64_t utcFileTime) { utc_ = utcFileTime; }
    // Local wall time given as fields; the offset stays.
    void SetLocal(const SYSTEMTIME& local);
    void SetLocalOffset(int64_t seconds) { offset_ = seconds; }
    void SetPerformanceCounter(bool present) { performanceCounter_ = present; }

private:
    int64_t monotonic_ = 1000000000;
    int64_t utc_;
    int64_t offset_;
    bool performanceCounter_ = true;
};

// Replaces the clock; null restores the system clock. Returns the previous one.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);
Clock& CurrentClock();

// Ticks per second of the performance counter.
constexpr int64_t kPerformanceFrequency = 10000000;

}  // namespace win32

extern "C" {

BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);

}  // extern "C"
