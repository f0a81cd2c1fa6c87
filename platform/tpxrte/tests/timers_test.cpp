// Timer controls and the engine clock: ticks on the test clock in time order, interval and
// enable changes, Delay, and the calendar of the absolute time.
#include "test_support.h"

namespace tpx::testing {
namespace {

// Timer callbacks append the control and the clock reading to one shared list, which the tests
// compare with times worked out by hand. The fixture empties that list and switches to the test
// clock before it loads the panel, so intervals count from 0. AdvanceClock runs the callbacks that
// fall due on the way, whereas Delay only moves the time and leaves them to ProcessSystemEvents.
// The last test does without the fixture and measures real time.
std::vector<std::pair<int, double>>& Ticks() {
    static std::vector<std::pair<int, double>> t;
    return t;
}

int TickCb(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_TIMER_TICK) Ticks().emplace_back(control, Timer());
    return 0;
}

// A tick that turns its own timer off and the slow one on.
int SwitchingTick(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    Ticks().emplace_back(control, Timer());
    SetCtrlAttribute(panel, MAIN_TICK, ATTR_ENABLED, 0);
    SetCtrlAttribute(panel, MAIN_SLOW, ATTR_ENABLED, 1);
    return 0;
}

struct TimerTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        Ticks().clear();
        UseTestClock();
        // The timers reach TickCb through this name; no test installs it on a control itself.
        RegisterCallback("tick_cb", TickCb);
        panel = LoadPanel(0, "sample.uir", MAIN);
        ASSERT_GT(panel, 0);
    }
    int panel = 0;
};

TEST_F(TimerTest, TicksFireInTimeOrderWithTheClockAtTheirDueTime) {
    SetCtrlAttribute(panel, MAIN_SLOW, ATTR_ENABLED, 1);   // every 2 s from now, the other every 0.5 s
    AdvanceClock(2.2);
    // The fast timer's fifth tick would be due at 2.5, past the end. At 2.0 both are due and the
    // fast one comes first.
    std::vector<std::pair<int, double>> want = {
        {MAIN_TICK, 0.5}, {MAIN_TICK, 1.0}, {MAIN_TICK, 1.5}, {MAIN_TICK, 2.0}, {MAIN_SLOW, 2.0}};
    EXPECT_EQ(Ticks(), want);
    EXPECT_DOUBLE_EQ(Timer(), 2.2);
}

TEST_F(TimerTest, IntervalAndEnableChangesTakeEffectFromNow) {
    AdvanceClock(0.25);
    ASSERT_EQ(SetCtrlAttribute(panel, MAIN_TICK, ATTR_INTERVAL, 1.0), 0);
    AdvanceClock(1.0);
    // The new interval starts at the change, not at the last tick: 0.25 + 1.0 = 1.25. That is
    // exactly where the advance ends, so a tick due at the end still fires.
    EXPECT_EQ(Ticks(), (std::vector<std::pair<int, double>>{{MAIN_TICK, 1.25}}));
    SetCtrlAttribute(panel, MAIN_TICK, ATTR_ENABLED, 0);
    AdvanceClock(5);
    EXPECT_EQ(Ticks().size(), 1u);
    // Both start at values other than the expected ones, so a getter that writes nothing fails.
    double interval = 0;
    int enabled = 1;
    GetCtrlAttribute(panel, MAIN_TICK, ATTR_INTERVAL, &interval);
    GetCtrlAttribute(panel, MAIN_TICK, ATTR_ENABLED, &enabled);
    EXPECT_EQ(interval, 1.0);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(SetCtrlAttribute(panel, MAIN_TICK, ATTR_INTERVAL, 0.0), UIEValueOutOfRange);
    EXPECT_EQ(SetCtrlAttribute(panel, MAIN_OK, ATTR_INTERVAL, 1.0), UIEInvalidAttribute);
}

TEST_F(TimerTest, ATickMaySwitchTimers) {
    InstallCtrlCallback(panel, MAIN_TICK, SwitchingTick, nullptr);
    AdvanceClock(3.0);
    // The fast tick at 0.5 starts the slow timer, whose 2 s count from then: 2.5. AdvanceClock
    // therefore has to heed changes made by a callback while it is still advancing.
    EXPECT_EQ(Ticks(), (std::vector<std::pair<int, double>>{{MAIN_TICK, 0.5}, {MAIN_SLOW, 2.5}}));
}

TEST_F(TimerTest, DiscardedPanelsTickNoMore) {
    DiscardPanel(panel);
    // Long enough for six ticks of the fast timer, had the panel stayed.
    AdvanceClock(3.0);
    EXPECT_TRUE(Ticks().empty());
}

TEST_F(TimerTest, DelayMovesTheTestClockAtOnceAndDueTicksFollowFromTheLoop) {
    Delay(2.5);
    EXPECT_DOUBLE_EQ(Timer(), 2.5);
    EXPECT_TRUE(Ticks().empty());   // no callback runs inside Delay
    ProcessSystemEvents();
    ASSERT_FALSE(Ticks().empty());
    EXPECT_EQ(Ticks().front().first, MAIN_TICK);
}

TEST_F(TimerTest, AbsoluteTimeFollowsTheTestClock) {
    // The calendar calls give local time, so the zone is fixed first; tzset makes the C library
    // read it again.
    setenv("TZ", "UTC", 1);
    tzset();
    UseTestClock(1393422316.0);   // 2014-02-26 13:45:16 UTC, a Wednesday
    Delay(0.75);
    TPXAbsoluteTime t;
    ASSERT_EQ(GetCurrentTPXAbsoluteTime(&t), 0);
    int y, mo, d, h, mi, s, wd;
    double frac;
    ASSERT_EQ(TPXAbsoluteTimeToLocalCalendar(t, &y, &mo, &d, &h, &mi, &s, &frac, &wd), 0);
    // The added 0.75 s shows up only in the fraction and leaves the second at 16. Weekdays count
    // from Sunday as 0, so Wednesday is 3.
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, wd}), std::vector<int>({2014, 2, 26, 13, 45, 16, 3}));
    EXPECT_NEAR(frac, 0.75, 1e-6);
    int hh, mm, ss, month, day, year;
    TPX_GetSystemTime(&hh, &mm, &ss);
    GetSystemDate(&month, &day, &year);
    EXPECT_EQ(std::vector<int>({hh, mm, ss, month, day, year}), std::vector<int>({13, 45, 16, 2, 26, 2014}));
}

TEST(RealClock, TimerAdvancesAndDelayBlocks) {
    // Without the fixture this test makes its own set-up, so it can also run alone.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InitTPXRTE(nullptr, nullptr, nullptr);
    ResetForTest();
    double t0 = Timer();
    Delay(0.02);
    // The bound allows 1 ms less than the requested 20 ms.
    EXPECT_GE(Timer() - t0, 0.019);
}

}  // namespace
}  // namespace tpx::testing
