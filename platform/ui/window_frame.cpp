/*
 * Keeps the frame side of top-level windows on Qt: icons, the system menu, flashing, activation,
 * stacking and placement, offered as user32 functions and ui helpers. A handle is first resolved
 * to its Qt widget; what Qt has no place for sits in a FrameState hung under that widget, made on
 * first need and gone with it. Creating that state also enters the handle in a shared
 * front-to-back list, which activation and the positioning calls reorder and GetWindow reads.
 * Changes to the system menu flow back through a hook into window flags and size limits.
 * Rectangles cross between Win32's outer frame and Qt's client geometry on the way in and out.
 */
#include "platform/ui/window_frame.h"

#include "platform/ui/gdi.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/window.h"
#include "platform/win32/builtin_modules.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QWindow>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The caret's blink rate, the flash rate FlashWindowEx takes for 0.
constexpr DWORD kDefaultFlashRate = 530;

// Our top-level windows, the most recently activated first: the z-order as far as we know it.
std::vector<HWND>& Stacking()
{
    // Allocated once and never freed, so a FrameState destroyed late in shutdown can still take
    // its handle out of the list.
    static auto* order = new std::vector<HWND>;
    return *order;
}

// Puts a window directly behind `below`, or in front when `below` is null or not listed. The old
// entry goes first, so a handle is listed once: with A, B, C, placing C below A gives A, C, B.
void Restack(HWND window, HWND below)
{
    auto& order = Stacking();
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
    auto at = below ? std::find(order.begin(), order.end(), below) : order.end();
    if (at == order.end()) order.insert(order.begin(), window);
    else order.insert(at + 1, window);
}

// What a top-level window keeps of its frame; it goes with the widget.
class FrameState : public QObject {
public:
    // The widget is the QObject parent and so deletes this object. Construction also lists the
    // window as frontmost, so the first call that makes a state changes the order GetWindow
    // reports.
    FrameState(QWidget* widget, HWND window) : QObject(widget), widget_(widget), window_(window)
    {
        // StateOf finds the state by this name, so the two strings must stay equal. The class has
        // no Q_OBJECT macro, so its type alone would not tell it from other QObject children.
        setObjectName(QStringLiteral("kovo-frame-state"));
        widget->installEventFilter(this);
        Restack(window, nullptr);
    }
    // Works from the stored handle instead of asking the widget, which is already being torn down
    // when it deletes its children.
    ~FrameState() override
    {
        if (systemMenu) DestroyMenu(systemMenu);
        auto& order = Stacking();
        order.erase(std::remove(order.begin(), order.end(), window_), order.end());
    }

    // Returns false so that the widget still receives the event; the filter just watches
    // activation to keep the order current.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate) Restack(window_, nullptr);
        return false;
    }

    // Owned by this object: built by the first GetSystemMenu, null again after a revert.
    HMENU systemMenu = nullptr;
    // Indexed by the icon kind, ICON_SMALL (0) or ICON_BIG (1). The handles are not destroyed
    // here.
    HICON icons[2] = {nullptr, nullptr};
    // The count last asked for, not counted down: UINT_MAX when no count was given, 0 after a
    // stop.
    UINT flashes = 0;

private:
    QWidget* widget_;
    HWND window_;
};

// Null for an unknown handle, an object without a widget, and a child window, so callers also use
// it as the test for a top-level window.
QWidget* TopLevelWidget(HWND window)
{
    ui::Window* w = ui::Window::FromHandle(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    return widget && widget->isWindow() ? widget : nullptr;
}

// Readers pass make = false, so that a mere query neither creates a state nor moves the window to
// the front of the order. Null also means the handle is not a top-level window.
FrameState* StateOf(HWND window, bool make)
{
    QWidget* widget = TopLevelWidget(window);
    if (!widget) return nullptr;
    auto* state = widget->findChild<FrameState*>(QStringLiteral("kovo-frame-state"), Qt::FindDirectChildrenOnly);
    if (!state && make) state = new FrameState(widget, window);
    return state;
}

DWORD StyleOf(HWND window)
{
    ui::Window* w = ui::Window::FromHandle(window);
    return w ? w->Style() : 0;
}

bool Greyed(HMENU menu, UINT command)
{
    const UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) != 0;
}

// What the window manager may offer follows the system menu: no Maximize entry, no maximise; no Size entry, no
// resizing (the size is held).
void ApplySystemMenu(HWND window)
{
    // Does nothing until the menu is stored in the state; a window whose system menu was never
    // asked for keeps the flags it was made with.
    QWidget* widget = TopLevelWidget(window);
    FrameState* state = StateOf(window, false);
    if (!widget || !state || !state->systemMenu) return;
    const bool maximise = !Greyed(state->systemMenu, SC_MAXIMIZE);
    const bool minimise = !Greyed(state->systemMenu, SC_MINIMIZE);
    Qt::WindowFlags flags = widget->windowFlags();
    flags.setFlag(Qt::WindowMaximizeButtonHint, maximise);
    flags.setFlag(Qt::WindowMinimizeButtonHint, minimise);
    if (flags != widget->windowFlags()) {
        // Qt hides a window whose flags change.
        const bool visible = widget->isVisible();
        widget->setWindowFlags(flags);
        if (visible) widget->show();
    }
    if (Greyed(state->systemMenu, SC_SIZE) || !maximise) ui::HoldFrameSize(window);
}

// The style decides which entries start out enabled. Without WS_MAXIMIZEBOX, for example, Maximize
// is grey, and ApplySystemMenu then drops the maximise button and holds the size.
HMENU MakeSystemMenu(HWND window)
{
    const DWORD style = StyleOf(window);
    HMENU menu = CreatePopupMenu();
    const auto add = [&](UINT command, const wchar_t* text, bool enabled) {
        AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), command, text);
    };
    add(SC_RESTORE, L"&Restore", false);
    add(SC_MOVE, L"&Move", true);
    add(SC_SIZE, L"&Size", (style & WS_THICKFRAME) != 0);
    add(SC_MINIMIZE, L"Mi&nimize", (style & WS_MINIMIZEBOX) != 0);
    add(SC_MAXIMIZE, L"Ma&ximize", (style & WS_MAXIMIZEBOX) != 0);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(SC_CLOSE, L"&Close\tAlt+F4", true);
    // Set after the entries are in. It captures the handle rather than the widget or state, and
    // both are looked up afresh on each change.
    ui::SetMenuChangedHook(menu, [window] { ApplySystemMenu(window); });
    return menu;
}

// The order of the tests matters: a hidden window can keep its minimised or maximised state, and a
// minimised one can still carry the maximised flag.
UINT ShownAs(const QWidget* widget)
{
    if (!widget->isVisible()) return SW_HIDE;
    if (widget->isMinimized()) return SW_SHOWMINIMIZED;
    if (widget->isMaximized()) return SW_MAXIMIZE;
    return SW_SHOWNORMAL;
}

// Qt hands the attribute to the native window only when it makes it; a window shown again is told itself, or
// the window manager gives it the keyboard.
constexpr char kShowWithoutActivating[] = "_q_showWithoutActivating";

// The no-activation mark has to be in place before the widget is shown, and is cleared at the end
// so that a later plain show() activates as usual.
void ShowAs(QWidget* widget, UINT command)
{
    const bool activate = command != SW_SHOWNOACTIVATE && command != SW_SHOWNA && command != SW_SHOWMINNOACTIVE;
    ui::SetShowWithoutActivating(widget, !activate);
    switch (command) {
    case SW_HIDE: widget->hide(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: widget->showMinimized(); break;
    case SW_MAXIMIZE: widget->showMaximized(); break;
    case SW_RESTORE: widget->showNormal(); break;
    default: widget->show(); break;
    }
    if (activate && command != SW_HIDE) widget->activateWindow();
    ui::SetShowWithoutActivating(widget, false);
}

// The outer rectangle a client rectangle has with the window's frame; before the window manager framed it the
// two are the same.
QMargins FrameMargins(const QWidget* widget)
{
    // The differences between the two rectangles: an outer left edge at 10 and an inner one at 12
    // give a left margin of 2. QRect's inclusive right and bottom cancel out in the subtraction.
    const QRect outer = widget->frameGeometry();
    const QRect inner = widget->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

void SetClientGeometry(QWidget* widget, const QRect& client)
{
    // Equal minimum and maximum mean a held size (see HoldFrameSize). Qt would clamp setGeometry
    // to it, so the hold is moved to the new size first.
    if (widget->minimumSize() == widget->maximumSize()) widget->setFixedSize(client.size());
    widget->setGeometry(client);
}

// The windows of user32 that the application shell binds by name (it does not link the user interface).
[[maybe_unused]] const bool registered = [] {
    // Runs during static initialisation; the variable exists just to give the registrations a
    // place to run.
    win32::RegisterBuiltinFunction(L"user32.dll", "FlashWindowEx", reinterpret_cast<void*>(&::FlashWindowEx));
    win32::RegisterBuiltinFunction(L"user32.dll", "FlashWindow", reinterpret_cast<void*>(&::FlashWindow));
    win32::RegisterBuiltinFunction(L"user32.dll", "GetParent", reinterpret_cast<void*>(&::GetParent));
    win32::RegisterBuiltinFunction(L"user32.dll", "MapDialogRect", reinterpret_cast<void*>(&::MapDialogRect));
    return true;
}();

}  // namespace

namespace ui {

// Stores the icon and returns the one it replaces, as WM_SETICON does. A null icon empties its
// slot.
LRESULT SetFrameIcon(HWND window, WPARAM kind, HICON icon)
{
    FrameState* state = StateOf(window, true);
    // The bound on kind keeps the index inside the two-element array.
    if (!state || kind > ICON_BIG) return 0;
    HICON previous = state->icons[kind];
    state->icons[kind] = icon;
    QIcon shown;
    // Qt takes one QIcon for the window, so it is rebuilt from both slots and Qt picks the fitting
    // size.
    for (HICON each : state->icons)
        if (each && !each->image.isNull()) shown.addPixmap(QPixmap::fromImage(each->image));
    TopLevelWidget(window)->setWindowIcon(shown);
    return reinterpret_cast<LRESULT>(previous);
}

LRESULT GetFrameIcon(HWND window, WPARAM kind)
{
    FrameState* state = StateOf(window, false);
    return state && kind <= ICON_BIG ? reinterpret_cast<LRESULT>(state->icons[kind]) : 0;
}

// Fixes the window at its present size, so callers must have sized it before.
void HoldFrameSize(HWND window)
{
    if (QWidget* widget = TopLevelWidget(window)) widget->setFixedSize(widget->size());
}

void SetShowWithoutActivating(QWidget* window, bool withoutActivating)
{
    window->setAttribute(Qt::WA_ShowWithoutActivating, withoutActivating);
    // There is no native window before the widget is first created; the attribute alone covers
    // that case.
    if (QWindow* native = window->windowHandle()) native->setProperty(kShowWithoutActivating, withoutActivating);
}

UINT FlashesAsked(HWND window)
{
    FrameState* state = StateOf(window, false);
    return state ? state->flashes : 0;
}

// Asks the X server who holds the focus and climbs from there to one of our visible top-level
// windows. Without an X11 connection or a reply it falls back to Qt's active window; null means
// the focus lies elsewhere, for instance in another program.
QWidget* TopLevelWithKeyboard()
{
    QWidget* active = QApplication::activeWindow();
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return active;
    // xcb replies are allocated with malloc and belong to the caller, hence the free deleter. The
    // call waits for the server.
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    if (!focus) return active;
    // The window manager gives the keyboard to a top-level window; a native child of one may hold it too.
    for (xcb_window_t window = focus->focus; window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT;) {
        // internalWinId reads the id without creating a native window, which winId would do.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->internalWinId() == window && top->isVisible()) return top;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
        // A parent equal to the root means the top of the tree is reached without a match.
        if (!tree || tree->parent == tree->root) break;
        window = tree->parent;
    }
    return nullptr;
}

}  // namespace ui

extern "C" {

// The first plain call builds the menu and applies it, which can change the window's flags and fix
// its size. A revert destroys the menu and returns null; the next plain call builds a new one from
// the style at that time.
HMENU GetSystemMenu(HWND window, BOOL revert)
{
    FrameState* state = StateOf(window, true);
    if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (revert) {
        if (state->systemMenu) DestroyMenu(state->systemMenu);
        state->systemMenu = nullptr;
        return nullptr;
    }
    if (!state->systemMenu) {
        // Stored before it is applied, because ApplySystemMenu reads the menu from the state.
        state->systemMenu = MakeSystemMenu(window);
        ApplySystemMenu(window);
    }
    return state->systemMenu;
}

// Returns whether the window was active before the call, so a FALSE need not be a failure;
// failures also set the last error.
BOOL FlashWindowEx(const FLASHWINFO* info)
{
    if (!info || info->cbSize != sizeof(FLASHWINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FrameState* state = StateOf(info->hwnd, true);
    if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    QWidget* widget = TopLevelWidget(info->hwnd);
    const BOOL wasActive = widget->isActiveWindow() ? TRUE : FALSE;
    // FLASHW_ALL is the caption and tray bits together; with neither set the request is a stop.
    if ((info->dwFlags & FLASHW_ALL) == 0) {
        state->flashes = 0;
        return wasActive;
    }
    state->flashes = info->uCount ? info->uCount : UINT_MAX;
    const DWORD rate = info->dwTimeout ? info->dwTimeout : kDefaultFlashRate;
    // The taskbar button stays marked after its flashes until the window is activated; the caption alone stops.
    const qint64 span = info->uCount && !(info->dwFlags & FLASHW_TRAY) ? static_cast<qint64>(info->uCount) * rate : 0;
    // A span of 0 makes Qt alert until the window is activated. Three caption flashes at the
    // default rate give 3 * 530 = 1590 ms. The product is 64-bit and capped, since alert takes an
    // int.
    QApplication::alert(widget, static_cast<int>(std::min<qint64>(span, INT_MAX)));
    return wasActive;
}

// One caption flash at the default rate, or a stop when invert is FALSE.
BOOL FlashWindow(HWND window, BOOL invert)
{
    FLASHWINFO info{sizeof(FLASHWINFO), window, invert ? FLASHW_CAPTION : FLASHW_STOP, 1, 0};
    return FlashWindowEx(&info);
}

// Null when none of our windows has the keyboard.
HWND GetForegroundWindow()
{
    QWidget* active = ui::TopLevelWithKeyboard();
    ui::Window* w = active ? ui::Window::FromWidget(active) : nullptr;
    return w ? w->TopLevel()->GetSafeHwnd() : nullptr;
}

BOOL SetForegroundWindow(HWND window)
{
    QWidget* widget = TopLevelWidget(window);
    if (!widget) return FALSE;
    // The state must exist before the restacking: its destructor is what removes the handle from
    // the list when the widget goes.
    StateOf(window, true);
    Restack(window, nullptr);
    widget->raise();
    widget->activateWindow();
    return TRUE;
}

// Answers just for the previous (nearer the front) and next window, from our own list. With A, B,
// C, the previous of B is A and the next is C; the ends and unlisted handles give null.
HWND GetWindow(HWND window, UINT command)
{
    const auto& order = Stacking();
    const auto at = std::find(order.begin(), order.end(), window);
    if (at == order.end()) return nullptr;
    if (command == GW_HWNDPREV) return at == order.begin() ? nullptr : *(at - 1);
    if (command == GW_HWNDNEXT) return at + 1 == order.end() ? nullptr : *(at + 1);
    return nullptr;
}

BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags)
{
    QWidget* widget = TopLevelWidget(window);
    // A child window is moved and resized directly, without frame margins; the stacking and
    // activation flags play no part for it.
    if (!widget) {
        ui::Window* w = ui::Window::FromHandle(window);
        if (!w || !w->Widget()) return FALSE;
        if (!(flags & SWP_NOMOVE)) w->Widget()->move(x, y);
        if (!(flags & SWP_NOSIZE)) w->Widget()->resize(std::max(cx, 0), std::max(cy, 0));
        return TRUE;
    }
    if (!(flags & SWP_NOZORDER)) {
        StateOf(window, true);
        Restack(window, after);
        if (!after) widget->raise();
    }
    QRect client = widget->geometry();
    const QMargins margins = FrameMargins(widget);
    // The caller's position and size are those of the outer frame. With margins of 2 left and
    // right and 30 on top, x = 100 puts the client at 102 and cx = 400 makes it 396 wide; sizes
    // smaller than the frame end at 0.
    if (!(flags & SWP_NOMOVE)) client.moveTopLeft(QPoint(x + margins.left(), y + margins.top()));
    if (!(flags & SWP_NOSIZE))
        client.setSize(QSize(std::max(cx - margins.left() - margins.right(), 0),
                             std::max(cy - margins.top() - margins.bottom(), 0)));
    if (client != widget->geometry()) SetClientGeometry(widget, client);
    if (!(flags & SWP_NOACTIVATE) && widget->isVisible()) widget->activateWindow();
    return TRUE;
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement)
{
    QWidget* widget = TopLevelWidget(window);
    if (!widget || !placement || placement->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(widget ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // normalGeometry is the restored rectangle, also while the window is maximised or minimised;
    // the current geometry stands in when Qt has none.
    const QRect normal = widget->normalGeometry().isValid() ? widget->normalGeometry() : widget->geometry();
    const QRect outer = normal.marginsAdded(FrameMargins(widget));
    placement->flags = 0;
    placement->showCmd = ShownAs(widget);
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    // QRect's right and bottom are the last pixel inside, RECT's lie one past it: left 100 and
    // width 200 give right() 299 and a RECT right of 300. SetWindowPlacement subtracts the 1
    // again.
    placement->rcNormalPosition = RECT{outer.left(), outer.top(), outer.right() + 1, outer.bottom() + 1};
    return TRUE;
}

BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement)
{
    QWidget* widget = TopLevelWidget(window);
    if (!widget || !placement || placement->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(widget ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const RECT& r = placement->rcNormalPosition;
    const QRect outer(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    // The geometry is set before the show command, so that a hidden window appears at its new
    // place.
    SetClientGeometry(widget, outer.marginsRemoved(FrameMargins(widget)));
    ShowAs(widget, placement->showCmd);
    return TRUE;
}

BOOL IsIconic(HWND window)
{
    QWidget* widget = TopLevelWidget(window);
    return widget && widget->isMinimized() ? TRUE : FALSE;
}

BOOL IsZoomed(HWND window)
{
    QWidget* widget = TopLevelWidget(window);
    return widget && widget->isMaximized() ? TRUE : FALSE;
}

}  // extern "C"
