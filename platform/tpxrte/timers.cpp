// Timer controls: ticks on the engine clock, woken by one Qt timer (real clock) or by
// advancing the test clock.
#include <QCoreApplication>
#include <QTimer>
#include <cmath>
#include <limits>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

struct Entry {
    int panel, control;
};

std::vector<Entry>& Entries() {
    static std::vector<Entry> e;
    return e;
}

QTimer* Wake() {
    static QTimer* t = nullptr;
    if (!t) {
        t = new QTimer;
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, [] {
            FireDueTimers(EngineNow());
            RescheduleWake();
        });
    }
    return t;
}

Control* Live(const Entry& e) {
    Control* c = FindControl(e.panel, e.control, nullptr);
    return c && c->style == CTRL_TIMER && c->enabled && c->interval > 0 ? c : nullptr;
}

// The timer with the earliest due time not after upTo, or none.
bool NextDue(double upTo, Entry* out, double* due) {
    bool found = false;
    for (const Entry& e : Entries()) {
        Control* c = Live(e);
        if (c && c->nextDue <= upTo && (!found || c->nextDue < *due)) {
            *out = e;
            *due = c->nextDue;
            found = true;
        }
    }
    return found;
}

}  // namespace

void ScheduleTimer(int panel, Control& c) {
    auto& v = Entries();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.panel == panel && e.control == c.id; }),
            v.end());
    if (c.style != CTRL_TIMER || !c.enabled || !(c.interval > 0)) {
        RescheduleWake();
        return;
    }
    c.nextDue = EngineNow() + c.interval;
    v.push_back({panel, c.id});
    RescheduleWake();
}

void ForgetTimers(int panel) {
    auto& v = Entries();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.panel == panel; }), v.end());
}

void FireDueTimers(double upTo) {
    Entry e{};
    double due = 0;
    // Each tick may change the timers (disable, discard, new intervals); look again every time.
    for (int guard = 0; guard < 100000 && NextDue(upTo, &e, &due); ++guard) {
        Control* c = Live(e);
        if (UsingTestClock()) AdvanceTestClockTo(due);
        // A timer that fell far behind ticks once, not once per missed interval.
        c->nextDue = due + c->interval;
        if (!UsingTestClock() && c->nextDue <= EngineNow()) c->nextDue = EngineNow() + c->interval;
        CallCtrl(e.panel, e.control, EVENT_TIMER_TICK, 0, 0);
    }
}

void RescheduleWake() {
    if (!QCoreApplication::instance()) return;
    QTimer* t = Wake();
    double earliest = std::numeric_limits<double>::infinity();
    for (const Entry& e : Entries())
        if (Control* c = Live(e)) earliest = std::min(earliest, c->nextDue);
    if (std::isinf(earliest)) {
        t->stop();
        return;
    }
    double now = EngineNow();
    if (UsingTestClock()) {
        // Only ticks already due (after a Delay) fire from the loop; the rest wait for AdvanceClock.
        if (earliest <= now) t->start(0);
        else t->stop();
        return;
    }
    t->start(static_cast<int>(std::ceil(std::max(0.0, earliest - now) * 1000)));
}

}  // namespace tpx::detail
