// Callbacks and events: user input on panel widgets becomes the engine's events.
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

// An event filter on the application sees input before the widgets do, finds the panel and control
// it belongs to with Locate, and reports it through CallCtrl and CallPanel. For keys and mouse
// presses, a nonzero callback result stops the event there, so the widget never gets it.
// UserCommit takes the other path as well: a commit the control's callback does not swallow is
// queued in State for GetUserEvent. Callbacks may discard panels, so code after a call goes by
// handle and not by an earlier pointer.
Panel* PanelOfWindow(QObject* o) {
    for (auto& [h, p] : S().panels)
        if (p->window == o) return p.get();
    return nullptr;
}

// The innermost panel and the control a widget belongs to.
bool Locate(QObject* o, int* panel, int* control) {
    *panel = 0;
    *control = 0;
    // Going up from the widget, the first panel window met is the innermost one. A hit on the
    // panel's bare area gives true with control 0.
    for (QObject* w = o; w; w = w->parent()) {
        if (Panel* p = PanelOfWindow(w)) {
            *panel = p->handle;
            // The event may have reached a child inside a control's widget, so the parents are
            // tried too, but not beyond this panel's window.
            for (QObject* x = o; x && x != w; x = x->parent())
                for (auto& [id, c] : p->controls)
                    if (c.widget == x) {
                        *control = id;
                        return true;
                    }
            return true;
        }
    }
    return false;
}

// Gives 0 for a key with nothing to report, such as Shift pressed alone, which has no text.
int KeyCode(const QKeyEvent* e) {
    int code = 0;
    int k = e->key();
    switch (k) {
        case Qt::Key_Backspace: code = VAL_BACKSPACE_VKEY; break;
        case Qt::Key_Escape: code = VAL_ESC_VKEY; break;
        case Qt::Key_Tab:
        // Qt turns Shift+Tab into Backtab; both become the Tab code, and the shift bit below tells
        // them apart.
        case Qt::Key_Backtab: code = VAL_TAB_VKEY; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: code = VAL_ENTER_VKEY; break;
        case Qt::Key_Up: code = VAL_UP_ARROW_VKEY; break;
        case Qt::Key_Down: code = VAL_DOWN_ARROW_VKEY; break;
        case Qt::Key_Left: code = VAL_LEFT_ARROW_VKEY; break;
        case Qt::Key_Right: code = VAL_RIGHT_ARROW_VKEY; break;
        case Qt::Key_Insert: code = VAL_INSERT_VKEY; break;
        case Qt::Key_Home: code = VAL_HOME_VKEY; break;
        case Qt::Key_End: code = VAL_END_VKEY; break;
        case Qt::Key_PageUp: code = VAL_PAGE_UP_VKEY; break;
        case Qt::Key_PageDown: code = VAL_PAGE_DOWN_VKEY; break;
        case Qt::Key_Delete: code = VAL_FWD_DELETE_VKEY; break;
        default:
            if (k >= Qt::Key_F1 && k <= Qt::Key_F12) {
                // Function keys lie 0x100 apart: F3 gives VAL_F1_VKEY + 0x200.
                code = VAL_F1_VKEY + (k - Qt::Key_F1) * 0x100;
            } else if (!e->text().isEmpty()) {
                char16_t ch = e->text()[0].unicode();
                // Codes hold one Latin-1 character, so the euro sign, U+20AC, is reported as '?'.
                code = ch < 256 ? ch : '?';
            }
    }
    if (code == 0) return 0;
    Qt::KeyboardModifiers m = e->modifiers();
    if (m & Qt::ShiftModifier) code |= VAL_SHIFT_MODIFIER;
    if (m & Qt::ControlModifier) code |= VAL_MENUKEY_MODIFIER;
    if (m & Qt::AltModifier) code |= VAL_UNDERLINE_MODIFIER;
    return code;
}

// One instance serves all widgets, and its fields carry what one event must know of the one
// before. A handler that returns true ends the event; false lets Qt deliver it.
class EventFilter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::ShortcutOverride:
                // Qt sends this pass before the key press itself. The popup may be closed by then,
                // so it is noted now; a pass outside a popup clears the note.
                if (o->isWidgetType()) popupKey_ = InPopup(o) ? static_cast<QKeyEvent*>(e)->key() : 0;
                return false;
            case QEvent::KeyPress: return Key(o, static_cast<QKeyEvent*>(e));
            case QEvent::MouseButtonPress:
            // Qt sends a double click in place of the second press, so the program hears a click
            // first and then the double click.
            case QEvent::MouseButtonDblClick: return Mouse(o, static_cast<QMouseEvent*>(e));
            case QEvent::FocusIn:
            case QEvent::FocusOut: Focus(o, e->type() == QEvent::FocusIn); return false;
            case QEvent::WindowActivate: Activate(o); return false;
            case QEvent::Close: return Close(o, static_cast<QCloseEvent*>(e));
            case QEvent::Resize: Resize(o); return false;
            case QEvent::DragEnter: return DragEnter(o, static_cast<QDragEnterEvent*>(e));
            case QEvent::Drop: return Drop(o, static_cast<QDropEvent*>(e));
            default: return false;
        }
    }

private:
    // Qt hands an unaccepted event on to the parent widget; the engine reports it once. The
    // same event object seen again for the same control further up is such a hand-on.
    bool Seen(QObject* o, QEvent* e, int panel, int control) {
        auto w = static_cast<QWidget*>(o);
        // The address alone proves nothing, as a later event can reuse it; the receiver must also
        // be an ancestor of the last one. A press handed on to a control of an outer panel has
        // other ids and is reported there too.
        bool again = e == last_ && lastReceiver_ && w != lastReceiver_ && w->isAncestorOf(lastReceiver_) &&
                     panel == lastPanel_ && control == lastControl_;
        if (again) return true;
        last_ = e;
        lastReceiver_ = w;
        lastPanel_ = panel;
        lastControl_ = control;
        return false;
    }

    static bool InPopup(QObject* o) {
        return o->isWidgetType() && static_cast<QWidget*>(o)->window()->windowType() == Qt::Popup;
    }

    bool Key(QObject* o, QKeyEvent* e) {
        if (!o->isWidgetType()) return false;
        // A popup that acted on its key's shortcut pass (a ring's open list takes Return there and
        // closes) has had that key: the key press Qt delivers after it goes no further, whether to
        // the closed list or to the new focus.
        const int popupKey = popupKey_;
        // Cleared at once, so one shortcut pass holds back one key press at most.
        popupKey_ = 0;
        if (popupKey && popupKey == e->key() && !(InPopup(o) && static_cast<QWidget*>(o)->window()->isVisible()))
            return true;
        // The keys of an open menu or list, and of the menu bar walked by the keyboard, are theirs.
        if (InPopup(o) || qobject_cast<QMenuBar*>(o)) return false;
        int panel = 0, control = 0;
        if (!Locate(o, &panel, &control)) return false;
        // Keys go to the focus widget first; its ancestors only see them handed on.
        auto w = static_cast<QWidget*>(o);
        QWidget* focus = w->window()->focusWidget();
        if (focus && w != focus && w->isAncestorOf(focus)) return false;
        if (Seen(o, e, panel, control)) return false;
        // A box that keeps Tab takes Tab and Shift+Tab as typed keys; Ctrl+Tab is the way out of it,
        // the window's and not the program's.
        const bool tab = e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab;
        const Control* c = control ? FindControl(panel, control, nullptr) : nullptr;
        const bool keepsTab = tab && c && c->keepTab && c->widget && (c->widget == w || c->widget->isAncestorOf(w));
        if (keepsTab && (e->modifiers() & Qt::ControlModifier)) {
            // Ctrl+Shift+Tab may come as Backtab or as Tab with Shift; either goes backwards.
            const bool back = e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier);
            if (QWidget* next = NextInTabOrder(static_cast<QWidget*>(o), !back)) next->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            // The key ends here even when no other widget takes the focus, so neither the
            // callbacks nor the box get it.
            return true;
        }
        int code = KeyCode(e);
        if (!code) return false;
        // The control is asked before its panel, and a nonzero result spares the panel the key. If
        // the control's callback discarded the panel, CallPanel finds no such handle and gives 0.
        if (control && CallCtrl(panel, control, EVENT_KEYPRESS, code, 0) != 0) return true;
        if (CallPanel(panel, EVENT_KEYPRESS, code, 0) != 0) return true;
        // For a box that keeps Tab, true stops Qt from moving the focus; the callbacks have had
        // the key by now.
        return keepsTab;
    }

    // The next widget of the window that Tab would reach from `from`.
    static QWidget* NextInTabOrder(QWidget* from, bool forward) {
        // The focus chain is a ring, so coming back to `from` means that nothing else qualifies.
        for (QWidget* w = forward ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
             w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
            // Widgets inside `from` are passed over, since focus there would not leave the box,
            // and so are those that only pass focus to a proxy.
            if (w->window() == from->window() && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() &&
                w->isEnabled() && !w->focusProxy() && !from->isAncestorOf(w))
                return w;
        }
        return nullptr;
    }

    bool Mouse(QObject* o, QMouseEvent* e) {
        if (!o->isWidgetType()) return false;
        int panel = 0, control = 0;
        if (!Locate(o, &panel, &control) || !control || Seen(o, e, panel, control)) return false;
        // Measured from the canvas, so the point does not depend on which inner widget was hit.
        QPoint at = FindPanel(panel)->canvas->mapFromGlobal(e->globalPosition().toPoint());
        bool dbl = e->type() == QEvent::MouseButtonDblClick;
        // Any button but the right one counts as the left, the middle one too.
        int ev = e->button() == Qt::RightButton ? (dbl ? EVENT_RIGHT_DOUBLE_CLICK : EVENT_RIGHT_CLICK)
                                                : (dbl ? EVENT_LEFT_DOUBLE_CLICK : EVENT_LEFT_CLICK);
        // The row goes first: a click at x 30, y 12 gives d1 = 12 and d2 = 30.
        return CallCtrl(panel, control, ev, at.y(), at.x()) != 0;
    }

    void Focus(QObject* o, bool in) {
        int panel = 0, control = 0;
        if (!Locate(o, &panel, &control) || !control) return;
        Control* c = FindControl(panel, control, nullptr);
        // Only the control's own widget counts; focus on a child inside it is not reported.
        if (c && c->widget == o) CallCtrl(panel, control, in ? EVENT_GOT_FOCUS : EVENT_LOST_FOCUS, 0, 0);
    }

    void Activate(QObject* o) {
        Panel* p = PanelOfWindow(o);
        if (!p) return;
        // Set before the call, so that the callback already finds the new active panel.
        S().activePanel = p->handle;
        CallPanel(p->handle, EVENT_GOT_FOCUS, 0, 0);
    }

    bool Close(QObject* o, QCloseEvent* e) {
        Panel* p = PanelOfWindow(o);
        if (!p) return false;
        e->ignore();   // a panel goes only when the program discards or hides it
        // The callback's result is not used: the window stays unless the callback itself hides or
        // discards the panel.
        CallPanel(p->handle, EVENT_CLOSE, 0, 0);
        return true;
    }

    void Resize(QObject* o) {
        Panel* p = PanelOfWindow(o);
        if (!p || !p->canvas) return;
        int w = p->window->width();
        // Panel height leaves out the menu bar: a window 322 high with a menu hint of 22 gives
        // 300.
        int h = p->window->height() - (p->window->menuWidget() ? p->window->menuWidget()->sizeHint().height() : 0);
        // A resize to the size already stored is no news to the program and gives no event.
        if (w == p->width && h == p->height) return;
        p->width = w;
        p->height = h;
        CallPanel(p->handle, EVENT_PANEL_SIZE, 0, 0);
    }

    bool DragEnter(QObject* o, QDragEnterEvent* e) {
        Panel* p = PanelOfWindow(o);
        if (!p || !p->dragDrop || !e->mimeData()->hasUrls()) return false;
        // Without this, Qt sends no drop to the window.
        e->acceptProposedAction();
        return true;
    }

    bool Drop(QObject* o, QDropEvent* e) {
        Panel* p = PanelOfWindow(o);
        if (!p || !p->dragDrop || !e->mimeData()->hasUrls()) return false;
        std::vector<std::string> files;
        // Links that are not local files are left out; the event is sent even if the list ends up
        // empty.
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) files.push_back(FromQt(u.toLocalFile()));
        QPoint at = p->canvas->mapFrom(p->window, e->position().toPoint());
        // Stored before the callback runs, so that it can fetch the files and the point.
        SetDroppedFiles(std::move(files), Point{at.x(), at.y()});
        e->acceptProposedAction();
        CallPanel(p->handle, EVENT_FILESDROPPED, 0, 0);
        return true;
    }

    // Only compared with the address of a new event, never followed: the event is gone by then.
    QEvent* last_ = nullptr;
    int popupKey_ = 0;
    // Turns null when the widget is deleted, and Seen then takes the next event as new.
    QPointer<QWidget> lastReceiver_;
    int lastPanel_ = 0, lastControl_ = 0;
};

}  // namespace

// The first call covers all widgets, since the filter sits on the application, which must exist by
// then; later calls do nothing.
void WatchWidget(QWidget*) {
    static EventFilter* filter = nullptr;
    if (filter) return;
    filter = new EventFilter;
    qApp->installEventFilter(filter);
}

// A control that is gone or has no callback gives 0, the same as one that does not swallow the
// event.
int CallCtrl(int panel, int control, int event, int d1, int d2) {
    Control* c = FindControl(panel, control, nullptr);
    if (!c || !c->callback) return 0;
    // Both are copied first, because the callback may discard the panel and the control with it;
    // nothing is read from `c` afterwards.
    CtrlCallbackPtr cb = c->callback;
    void* data = c->callbackData;
    return cb(panel, control, event, data, d1, d2);
}

int CallPanel(int panel, int event, int d1, int d2) {
    Panel* p = FindPanel(panel);
    if (!p || !p->callback) return 0;
    PanelCallbackPtr cb = p->callback;
    void* data = p->callbackData;
    return cb(panel, event, data, d1, d2);
}

// A commit from a control without a callback is queued too, as CallCtrl then gives 0.
void UserCommit(int panel, int control) {
    if (CallCtrl(panel, control, EVENT_COMMIT, 0, 0) != 0) return;
    PushUserEvent({EVENT_COMMIT, panel, control});
}

// The queue holds 64 events at most: the 65th pushes out the oldest, so a program that never calls
// GetUserEvent does not fill memory.
void PushUserEvent(const UserEvent& e) {
    auto& q = S().userEvents;
    q.push_back(e);
    while (q.size() > 64) q.pop_front();
}

}  // namespace tpx::detail
