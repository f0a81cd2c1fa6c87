// The engine clock: real or a test clock that moves only when told; Timer, Delay and dates.
#include <QTimer>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

// Gives the engine seconds since start and seconds since 1970, from the system clocks or from a
// simulated clock, both described by one shared ClockState. Timer and the date calls go through
// EngineNow and WallNow, so they follow whichever clock is chosen. Switching clocks, AdvanceClock
// and a Delay in test mode change that state first and call RescheduleWake after it, so the wake
// is planned from the new time.
struct ClockState {
    bool test = false;
    double testNow = 0;
    double testWallBase = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

ClockState& Clock() {
    // Built on first use, so real engine time counts from the first call that reaches the clock.
    static ClockState c;
    return c;
}

}  // namespace

double EngineNow() {
    if (Clock().test) return Clock().testNow;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Clock().start).count();
}

double WallNow() {
    if (Clock().test) return Clock().testWallBase + Clock().testNow;
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void AdvanceTestClockTo(double t) {
    // An earlier time is ignored, so test time does not run backwards here.
    if (t > Clock().testNow) Clock().testNow = t;
}

}  // namespace tpx::detail

namespace tpx {
using namespace detail;

void UseTestClock(double wallClockSecondsSince1970) {
    Clock().test = true;
    Clock().testNow = 0;
    Clock().testWallBase = wallClockSecondsSince1970;
    RescheduleWake();
}

void UseRealClock() {
    Clock().test = false;
    RescheduleWake();
}

bool UsingTestClock() { return Clock().test; }

void AdvanceClock(double seconds) {
    // Written as a negation so that NaN is turned away along with zero and negative steps.
    if (!Clock().test || !(seconds > 0)) return;
    double target = Clock().testNow + seconds;
    FireDueTimers(target);
    // A Delay inside a timer callback has moved time on already: it never goes back.
    if (Clock().testNow < target) Clock().testNow = target;
    RescheduleWake();
}

}  // namespace tpx

using namespace tpx::detail;

extern "C" {

double Timer(void) { return EngineNow(); }

void Delay(double seconds) {
    if (!(seconds > 0)) return;
    if (Clock().test) {
        // Time passes at once; timers that fell due tick from the event loop afterwards.
        Clock().testNow += seconds;
        RescheduleWake();
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// 70 years of 365 days plus 17 leap days are 25567 days, times 86400 seconds.
static const double kSeconds1900To1970 = 2208988800.0;

int GetCurrentTPXAbsoluteTime(TPXAbsoluteTime* absoluteTime) {
    if (!absoluteTime) return -1;
    absoluteTime->secondsSince1900 = WallNow() + kSeconds1900To1970;
    return 0;
}

int TPXAbsoluteTimeToLocalCalendar(TPXAbsoluteTime t, int* year, int* month, int* day, int* hour, int* minute,
                                   int* second, double* fractionOfSecond, int* weekDay) {
    double unix = t.secondsSince1900 - kSeconds1900To1970;
    // Floor, not truncation, keeps the fraction from 0 up to 1 before 1970 too: -0.25 gives whole
    // -1 and fraction 0.75.
    double whole = std::floor(unix);
    std::time_t tt = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return -1;
    if (year) *year = tm.tm_year + 1900;
    if (month) *month = tm.tm_mon + 1;
    if (day) *day = tm.tm_mday;
    if (hour) *hour = tm.tm_hour;
    if (minute) *minute = tm.tm_min;
    if (second) *second = tm.tm_sec;
    if (fractionOfSecond) *fractionOfSecond = unix - whole;
    if (weekDay) *weekDay = tm.tm_wday;
    return 0;
}

int GetSystemDate(int* month, int* day, int* year) {
    TPXAbsoluteTime t;
    GetCurrentTPXAbsoluteTime(&t);
    return TPXAbsoluteTimeToLocalCalendar(t, year, month, day, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int TPX_GetSystemTime(int* hours, int* minutes, int* seconds) {
    TPXAbsoluteTime t;
    GetCurrentTPXAbsoluteTime(&t);
    return TPXAbsoluteTimeToLocalCalendar(t, nullptr, nullptr, nullptr, hours, minutes, seconds, nullptr, nullptr);
}

}  // extern "C"
