// The event loop: running and leaving it, processing pending events, waiting for a user
// commit, the wait cursor and the system attributes.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <cstdarg>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

// Runs Qt's event loop for RunUserInterface until QuitUserInterface ends it, and also serves
// programs that pump events themselves and fetch them with GetUserEvent. LoopState points to the
// innermost running loop, so a quit ends that one only. A quit with no loop running stays pending
// and ends the next run, or the wait in GetUserEvent. The cursor and error-break calls return the
// former setting so that a caller can put it back.
struct LoopState {
    QEventLoop* running = nullptr;
    bool quitPending = false;
    int quitCode = 0;
};

LoopState& L() {
    static LoopState l;
    return l;
}

}  // namespace
}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

int RunUserInterface(void) {
    EnsureApplication();
    if (L().quitPending) {
        // Used up here, so the run after this one waits for events again.
        L().quitPending = false;
        return L().quitCode;
    }
    QEventLoop loop;
    QEventLoop* outer = L().running;
    L().running = &loop;
    loop.exec();
    // A callback may run a loop inside this one; the outer loop becomes the target of the next
    // quit again, and no pointer to the local loop is left behind.
    L().running = outer;
    L().quitPending = false;
    return L().quitCode;
}

int QuitUserInterface(int returnCode) {
    L().quitCode = returnCode;
    if (L().running) L().running->exit(returnCode);
    else L().quitPending = true;   // asked before the loop runs: it returns at once
    return 0;
}

int ProcessSystemEvents(void) {
    EnsureApplication();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

int GetUserEvent(int waitMode, int* panel, int* control) {
    EnsureApplication();
    auto& q = S().userEvents;
    if (q.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (waitMode && q.empty()) {
        // The flag stays set, so a following RunUserInterface returns at once as well.
        if (L().quitPending) break;
        // Untimed: the timed form drops WaitForMoreEvents and would spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (q.empty()) {
        if (panel) *panel = 0;
        if (control) *control = 0;
        return EVENT_NONE;
    }
    UserEvent e = q.front();
    q.pop_front();
    if (panel) *panel = e.panel;
    if (control) *control = e.control;
    return e.event;
}

int SetWaitCursor(int on) {
    EnsureApplication();
    int was = S().waitCursor;
    // Qt stacks override cursors. Acting only on a change keeps one entry at most, so two calls
    // with 1 are undone by a single call with 0.
    if (on && !was) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!on && was) QApplication::restoreOverrideCursor();
    S().waitCursor = on ? 1 : 0;
    return was;
}

int GetWaitCursorState(void) { return S().waitCursor; }

int SetSystemAttribute(int attribute, ...) {
    va_list ap;
    va_start(ap, attribute);
    int rc = 0;
    if (attribute == ATTR_USE_LOCALIZED_DECIMAL_SYMBOL) {
        // The argument is read only for a known attribute, as its type depends on it. Numerics are
        // then refreshed, since their shown text depends on the setting.
        S().localizedDecimal = va_arg(ap, int) != 0;
        for (auto& [h, p] : S().panels)
            for (auto& [id, c] : p->controls)
                if (c.style == CTRL_NUMERIC) RefreshControl(*p, c);
    } else {
        rc = UIEInvalidAttribute;
    }
    va_end(ap);
    return rc;
}

int GetSystemAttribute(int attribute, void* value) {
    if (attribute != ATTR_USE_LOCALIZED_DECIMAL_SYMBOL) return UIEInvalidAttribute;
    if (!value) return UIEValueOutOfRange;
    *static_cast<int*>(value) = S().localizedDecimal ? 1 : 0;
    return 0;
}

int DisableBreakOnLibraryErrors(void) {
    int was = S().breakOnLibraryErrors;
    S().breakOnLibraryErrors = false;
    return was;
}

int EnableBreakOnLibraryErrors(void) {
    int was = S().breakOnLibraryErrors;
    S().breakOnLibraryErrors = true;
    return was;
}

}  // extern "C"
