/*
 * Joins the window thread's message queue to whichever Qt loop is running. Wake, the hook handed
 * to the queues, and a repeating timer both lead to ServeMessages, which takes messages out,
 * offers input to PreTranslateChain and dispatches what nobody took. Input that Qt delivers to
 * widgets enters through an event filter, which builds a MSG and sends it along the same chain. A
 * WM_QUIT is kept in pendingQuit: it ends the running loops and bars new ones until TakeQuit
 * clears it. EnsureApplication has to run first, on the thread that is to own the windows.
 */
#include "platform/ui/message_pump.h"

#include "platform/ui/user32.h"
#include "platform/ui/window.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace ui {
namespace {

// Serving a burst of messages in slices keeps Qt's own events (painting, input) flowing under a flood.
constexpr int kMessagesPerSlice = 256;
// Timers fall due on the program's clock, which no queue wakes for: they are looked at on this beat.
constexpr int kTimerBeatMs = 5;

// Zero until EnsureApplication stores its caller's id, so Wake ignores wakes for other threads.
std::atomic<DWORD> windowThread{0};
// True from the moment a serve is queued until ServeMessages starts, which folds a burst of wakes
// into one Qt event.
std::atomic<bool> serveScheduled{false};
// Outermost loop first. A QPointer turns null when its loop is destroyed, so a quit does not call
// exit on a dead one.
std::vector<QPointer<QEventLoop>> runningLoops;  // window thread only
// Optional because 0 is a valid exit code and must differ from "no quit".
std::optional<int> pendingQuit;
std::function<bool(const MSG&)> threadMessageHook;  // window thread only

// Lives on the window thread and gives Wake a receiver there; its timer serves the queue even when
// no wake came.
class Pump : public QObject {
public:
    Pump()
    {
        beat_.setInterval(kTimerBeatMs);
        QObject::connect(&beat_, &QTimer::timeout, this, [] { ServeMessages(); });
        beat_.start();
    }

private:
    QTimer beat_;
};

Pump* pump = nullptr;

void Wake(DWORD thread)
{
    if (thread != windowThread.load() || !pump) return;
    // exchange returns the old value: of several threads waking at once, one queues the call and
    // the others leave.
    if (serveScheduled.exchange(true)) return;
    // A queued connection runs the call later, in the event loop of the thread that owns pump,
    // whatever thread is posting.
    QMetaObject::invokeMethod(pump, [] { ServeMessages(); }, Qt::QueuedConnection);
}

// Returns 0 for a key without a mapping; the event filter then leaves that key to Qt. Letters and
// digits map by offset: Key_C is Key_A + 2, giving 'C'.
UINT VirtualKey(const QKeyEvent& e)
{
    const int key = e.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<UINT>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<UINT>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<UINT>(VK_F1 + (key - Qt::Key_F1));
    switch (key) {
    // Qt reports Shift+Tab as a key of its own; here it is Tab again, with Shift found in the
    // modifiers.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    default: return 0;
    }
}

UINT MouseMessage(QEvent::Type type, Qt::MouseButton button)
{
    const bool right = button == Qt::RightButton;
    switch (type) {
    case QEvent::MouseButtonPress: return right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    case QEvent::MouseButtonRelease: return right ? WM_RBUTTONUP : WM_LBUTTONUP;
    case QEvent::MouseButtonDblClick: return WM_LBUTTONDBLCLK;
    default: return 0;
    }
}

// Key and mouse input of our widgets goes through the windows' PreTranslateMessage first, as a message loop's
// input would; Qt's own shortcuts never take a key from them.
class InputFilter : public QObject {
protected:
    // Installed on the application, so it sees events of objects that are not widgets too.
    // Returning true keeps the event from its widget; false lets Qt go on as usual.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (!object->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(object);
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            if (!Window::FromWidget(widget)) return false;
            // An accepted override makes Qt deliver the key as a plain KeyPress instead of firing
            // a shortcut, so it reaches the case below.
            event->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            Window* target = Window::FromWidget(widget);
            if (!target) return false;
            const auto& key = static_cast<const QKeyEvent&>(*event);
            const Qt::KeyboardModifiers mods = key.modifiers();
            const bool alt = (mods & Qt::AltModifier) != 0;
            const bool control = (mods & Qt::ControlModifier) != 0;
            const bool press = event->type() == QEvent::KeyPress;
            UINT number = press ? WM_KEYDOWN : WM_KEYUP;
            // Alt+F gives WM_SYSKEYDOWN, but Ctrl+Alt+F stays WM_KEYDOWN.
            if (alt && !control) number = press ? WM_SYSKEYDOWN : WM_SYSKEYUP;
            // Bit 30 of lParam says the key was already down, which is how a handler tells
            // auto-repeat from a first press.
            MSG message{target->GetSafeHwnd(), number, VirtualKey(key), key.isAutoRepeat() ? (1 << 30) : 0,
                        GetTickCount(), {0, 0}};
            // Set before the exit for unmapped keys, so the modifiers are recorded for those too.
            SetCurrentKeyState((mods & Qt::ShiftModifier) != 0, control, alt);
            if (message.wParam == 0) return false;
            return PreTranslateChain(message);
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel: {
            Window* target = Window::FromWidget(widget);
            if (!target) return false;
            UINT number = WM_MOUSEWHEEL;
            POINT at{0, 0};
            if (event->type() != QEvent::Wheel) {
                const auto& mouse = static_cast<const QMouseEvent&>(*event);
                number = MouseMessage(event->type(), mouse.button());
                at = POINT{static_cast<LONG>(mouse.position().x()), static_cast<LONG>(mouse.position().y())};
            }
            if (number == 0) return false;
            MSG message{target->GetSafeHwnd(), number, 0, MAKELPARAM(at.x, at.y), GetTickCount(), at};
            return PreTranslateChain(message);
        }
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: {
            // Sent before Qt moves the focus into the window: a focus the window sets here is the one it keeps.
            if (!widget->isWindow()) return false;
            const bool active = event->type() == QEvent::WindowActivate;
            QWidget* other = active ? nullptr : QApplication::activeWindow();
            Window* otherWindow = other ? Window::FromWidget(other) : nullptr;
            ReportActivation(widget, active, otherWindow ? otherWindow->GetSafeHwnd() : nullptr);
            return false;
        }
        default: return false;
        }
    }
};

}  // namespace

// Further calls return at the pump check, so the first caller stays the window thread.
void EnsureApplication()
{
    if (!QApplication::instance()) {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to argc and argv, so both must live as long as it does.
        static int argc = 1;
        static char name[] = "setup";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    if (pump) return;
    windowThread = GetCurrentThreadId();
    pump = new Pump;
    qApp->installEventFilter(new InputFilter);
    MSG probe;
    PeekMessageW(&probe, nullptr, 0, 0, PM_NOREMOVE);  // the window thread's queue exists from now on
    // Installed last: Wake drops any wake that comes before windowThread and pump are set.
    win32::SetQueueWakeHook(&Wake);
}

// Can be entered again from within itself, when a dispatched handler runs a modal loop; the
// message is therefore a local.
void ServeMessages()
{
    // Cleared before the queue is drained: a message arriving meanwhile can then schedule another
    // serve.
    serveScheduled = false;
    MSG message;
    for (int served = 0; served < kMessagesPerSlice; ++served) {
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return;
        if (message.message == WM_QUIT) {
            // Kept after the loops have gone, so RunModalLoop refuses new ones. Every running loop
            // is told to exit because an outer exec() returns only after the inner ones; code 1
            // tells a quit from an ordinary end with 0.
            pendingQuit = static_cast<int>(message.wParam);
            for (auto& loop : runningLoops)
                if (loop) loop->exit(1);
            return;
        }
        SetCurrentMessageTime(static_cast<LONG>(message.time));
        // A hook that returns false lets the message go on to the dispatch below.
        if (!message.hwnd && threadMessageHook && threadMessageHook(message)) continue;
        if (!PreTranslateChain(message)) DispatchMessageW(&message);
    }
    Wake(GetCurrentThreadId());  // more may wait: come back after Qt's own events
}

void SetThreadMessageHook(std::function<bool(const MSG&)> hook) { threadMessageHook = std::move(hook); }

bool PreTranslateChain(MSG& message)
{
    // Other messages return false at once and are dispatched without being offered to the windows.
    const bool input = (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) ||
                       (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST);
    if (!input) return false;
    SetCurrentMessageTime(static_cast<LONG>(message.time));
    for (Window* w = Window::FromHandle(message.hwnd); w; w = w->Parent()) {
        // The handle is looked up anew at each step, so the call goes to the object registered for
        // it now; with none, the walk goes on to the parent.
        Window* front = Window::FromHandle(w->GetSafeHwnd());
        if (front && front->PreTranslateMessage(&message)) return true;
    }
    return false;
}

bool RunModalLoop(QEventLoop& loop)
{
    // A quit not yet taken would find no running loop to end, so a new one must not start.
    if (pendingQuit) return false;
    runningLoops.emplace_back(&loop);
    // Messages already waiting are served from inside the loop: an end they bring (EndDialog, a quit) exits a
    // running loop, where an exit asked before exec() starts would be forgotten and the loop would wait forever.
    QTimer::singleShot(0, &loop, [] { ServeMessages(); });
    const int result = loop.exec();
    std::erase_if(runningLoops, [&](const QPointer<QEventLoop>& p) { return !p || p == &loop; });
    // pendingQuit is tested as well, for a quit that came after the loop had already been told to
    // exit with 0.
    return result == 0 && !pendingQuit;
}

int RunMessageLoop()
{
    EnsureApplication();
    QEventLoop loop;
    RunModalLoop(loop);
    // Taking the code clears the quit, so later loops can run. A loop ended without a quit gives
    // 0.
    return TakeQuit().value_or(0);
}

std::optional<int> TakeQuit()
{
    std::optional<int> code = pendingQuit;
    pendingQuit.reset();
    return code;
}

bool QuitPending() { return pendingQuit.has_value(); }

}  // namespace ui
