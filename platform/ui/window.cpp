/*
 * Puts Win32-style window handles and messages over Qt widgets. A message for a handle enters at
 * Procedure, which finds the front object in the handle's user data and runs its WindowProc: the
 * message maps come first, then DefWindowProc, which passes what is left down the chain of
 * subclassed objects to the one made with the window, where text, font and closing have their
 * defaults. Objects on one handle are linked by previous_ and next_ and keep their own copies of
 * its state. An object needs Attach or SubclassWindow before it has a handle. The C functions at
 * the end look the object up and act on its widget or send it a message.
 */
#include "platform/ui/window.h"

#include "platform/ui/dialog_font.h"
#include "platform/ui/window_frame.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace ui {
namespace {

// Each thread has its own copy, so GetMessageTime and GetKeyState answer with what was recorded on
// the calling thread, and with zero or "up" where nothing was.
thread_local LONG currentMessageTime = 0;
thread_local bool keyShift = false;
thread_local bool keyControl = false;
thread_local bool keyAlt = false;

// Holds the address of the Window made with the widget. SubclassWindow leaves it alone, so it
// leads to the attached object and not to one subclassing it.
const char kWindowProperty[] = "kovo_window";
// The activation last reported. Unset reads as false, so a first report of "inactive" is dropped
// as no change.
const char kActiveProperty[] = "kovo_active";

// Tests one map entry against a message. Reflected entries come out false here because OnWndMsg
// compares them itself before it asks.
bool Matches(const MessageMapEntry& e, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (e.kind) {
    case MapKind::Message: return e.message == message;
    // The number is read through the pointer at each test, since it is known only at run time.
    // Zero means not registered yet and must not match message 0.
    case MapKind::Registered: return e.registered && *e.registered != 0 && *e.registered == message;
    case MapKind::Command:
    case MapKind::CommandRange: {
        if (message != WM_COMMAND) return false;
        const UINT id = LOWORD(wParam);
        const UINT code = HIWORD(wParam);
        if (id < e.firstId || id > e.lastId) return false;
        // Accelerators (code 1) and menus come as plain commands.
        if (e.kind == MapKind::CommandRange || e.code == 0) return code == 0 || code == 1;
        return code == e.code;
    }
    case MapKind::Notify:
    case MapKind::NotifyRange: {
        // The header is read through lParam, so a notification without one has to be turned away
        // before the cast.
        if (message != WM_NOTIFY || !lParam) return false;
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        return header->idFrom >= e.firstId && header->idFrom <= e.lastId && header->code == e.code;
    }
    default: return false;
    }
}

}  // namespace

// Sends WM_ACTIVATE only on a change and only for a top-level widget.
void ReportActivation(QWidget* window, bool active, HWND other)
{
    if (!window || !window->isWindow() || window->property(kActiveProperty).toBool() == active) return;
    Window* w = Window::FromWidget(window);
    // FromWidget also climbs to ancestors. A top-level widget without a Window of its own would
    // otherwise report its activation in the name of its parent's window.
    if (!w || w->Widget() != window) return;
    // Stored before the send, so a repeated report made while the handler runs is seen as no
    // change.
    window->setProperty(kActiveProperty, active);
    ::SendMessageW(w->GetSafeHwnd(), WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, reinterpret_cast<LPARAM>(other));
}

void SetCurrentMessageTime(LONG time) { currentMessageTime = time; }
void SetCurrentKeyState(bool shift, bool control, bool alt)
{
    keyShift = shift;
    keyControl = control;
    keyAlt = alt;
}

// Only the object made with the window takes the window down; a subclassing object just leaves the
// chain. By now the derived parts are gone, so a derived DefWindowProc no longer runs for this
// object.
Window::~Window()
{
    *self_ = nullptr;
    if (handle_ && !previous_) DestroyWindow();
    // Either neighbour in a subclassing chain may go first: each is told.
    if (next_) next_->previous_ = previous_;
    if (previous_) {
        // A subclassing object that goes first hands the handle back.
        previous_->next_ = next_;
        // The user data names the front object, so it is rewritten only when that one goes. An
        // object in the middle of the chain needs just the two links.
        if (handle_ && !next_) SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(previous_));
    }
}

// Gives the front object of the handle's subclassing chain. The procedure is compared first,
// because the user data of a handle with another procedure need not be a Window.
Window* Window::FromHandle(HWND window)
{
    if (!window) return nullptr;
    const auto binding = win32::FindWindowBinding(window);
    if (!binding || binding->procedure != &Window::Procedure) return nullptr;
    return reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Climbs from the widget to the nearest one that carries a Window, so an inner widget of a
// composite control resolves to the control.
Window* Window::FromWidget(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        const QVariant value = widget->property(kWindowProperty);
        if (value.isValid()) return reinterpret_cast<Window*>(value.value<quintptr>());
    }
    return nullptr;
}

// Registers a new handle for this object and ties it to the widget. The parent keeps a bare
// pointer at the end of its list, so children stand in order of creation until PlaceChildBefore
// moves one.
HWND Window::Attach(QWidget* widget, Window* parent, int id, DWORD style, std::wstring className)
{
    widget_ = widget;
    parent_ = parent;
    id_ = id;
    style_ = style;
    className_ = std::move(className);
    handle_ = win32::RegisterWindow(&Window::Procedure, reinterpret_cast<LONG_PTR>(this));
    widget->setProperty(kWindowProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    if (parent) parent->children_.push_back(this);
    // A widget Qt deletes with its parent leaves no handle behind.
    QObject::connect(widget, &QObject::destroyed, [self = self_, handle = handle_] {
        // The cell is shared with the object, whose destructor empties it, so a signal that comes
        // later finds null. The handle is compared because the object may have lost that handle
        // already. This path sends no WM_DESTROY and calls no PostNcDestroy.
        Window* window = *self;
        if (window && window->handle_ == handle) {
            window->widget_ = nullptr;
            window->Unbind();
        }
    });
    return handle_;
}

// Puts this object in front of the one now answering for the handle and copies its state. Fails
// when the handle has no Window or this object already has a handle. Later text and font changes
// are copied forward by DefWindowProc.
bool Window::SubclassWindow(HWND window)
{
    Window* present = FromHandle(window);
    if (!present || handle_) return false;
    previous_ = present;
    present->next_ = this;
    handle_ = window;
    widget_ = present->widget_;
    parent_ = present->parent_;
    id_ = present->id_;
    style_ = present->style_;
    className_ = present->className_;
    text_ = present->text_;
    font_ = present->font_;
    // From here on Procedure delivers to this object first, and what it does not handle reaches
    // the former front through previous_.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

bool Window::SubclassDlgItem(int id, Window* parent)
{
    Window* child = parent ? parent->ChildById(id) : nullptr;
    return child && SubclassWindow(child->GetSafeHwnd());
}

// Changes the order of the child list: with A, B, C, placing C before A gives C, A, B. The list is
// left as it was when either window is not in it.
bool Window::PlaceChildBefore(Window& child, const Window& before)
{
    auto it = std::find(children_.begin(), children_.end(), &child);
    if (it == children_.end() || std::find(children_.begin(), children_.end(), &before) == children_.end()) return false;
    children_.erase(it);
    // The position is searched again because the erase has invalidated iterators into the list.
    children_.insert(std::find(children_.begin(), children_.end(), &before), &child);
    return true;
}

// Looks at direct children only, and the first one with the id wins. The list holds the objects
// the windows were made with, so the handle is used to reach the subclassing object in front.
Window* Window::ChildById(int id) const
{
    for (Window* child : children_)
        if (child->id_ == id) return FromHandle(child->handle_);
    return nullptr;
}

// Climbs only while the window is a WS_CHILD, so a popup that has a parent is its own top level.
Window* Window::TopLevel()
{
    Window* w = this;
    while (w->parent_ && (w->style_ & WS_CHILD)) w = w->parent_;
    return FromHandle(w->handle_);
}

// Takes the handle away from the whole chain, whichever object it is called on, and cuts the ties
// to parent and children. Does nothing the second time, as the handle is then null.
void Window::Unbind()
{
    if (!handle_) return;
    // Kept aside because the next loop clears handle_ in this object too.
    const HWND handle = handle_;
    for (Window* w = this; w; w = w->previous_) w->handle_ = nullptr;
    for (Window* w = next_; w; w = w->next_) w->handle_ = nullptr;
    win32::UnregisterWindow(handle);
    // The parent lists the object the window was made with, which a subclassing object stands in front of.
    if (parent_) {
        for (Window* w = this; w; w = w->previous_) std::erase(parent_->children_, w);
        for (Window* w = next_; w; w = w->next_) std::erase(parent_->children_, w);
    }
    // Children that outlive this window must not reach back to it through parent_.
    for (Window* child : children_) child->parent_ = nullptr;
    children_.clear();
}

// Takes the window down in a fixed order: the parent is told, this window gets WM_DESTROY, the
// children go, the handle is released, the widget is left for Qt to delete, and PostNcDestroy ends
// it.
void Window::DestroyWindow()
{
    // A WM_DESTROY handler may ask for the same destruction again; the flag ends that inner call.
    if (!handle_ || destroying_) return;
    Window* front = FromHandle(handle_);
    // Starting at the front lets WM_DESTROY pass through the whole subclassing chain.
    if (front && front != this) {
        front->DestroyWindow();
        return;
    }
    destroying_ = true;
    if (parent_ && parent_->handle_ && (style_ & WS_CHILD))
        ::SendMessageW(parent_->handle_, WM_PARENTNOTIFY, WM_DESTROY, reinterpret_cast<LPARAM>(handle_));
    // Sent while the handle, the widget and the children still exist, so a handler can still read
    // its controls.
    WindowProc(WM_DESTROY, 0, 0);
    // A copy, because each child's Unbind erases it from its parent's list while this loop runs.
    const std::vector<Window*> children = children_;
    for (Window* child : children) {
        if (Window* childFront = FromHandle(child->handle_)) childFront->DestroyWindow();
    }
    // Saved before widget_ is cleared. The guarded pointer turns null if the widget is deleted in
    // the meantime.
    QPointer<QWidget> widget = widget_;
    for (Window* w = this; w; w = w->previous_) w->widget_ = nullptr;
    Unbind();
    if (widget) {
        // The widget lives on until the event loop deletes it, so FromWidget must stop finding
        // this object through it. Deletion is deferred because this call may come from one of the
        // widget's own events.
        widget->setProperty(kWindowProperty, QVariant());
        widget->hide();
        widget->deleteLater();
    }
    destroying_ = false;
    for (Window* w = previous_; w; w = w->previous_) w->PostNcDestroy();
    // The last step: no member is touched after this call.
    PostNcDestroy();
}

// The root of the map chain. Its null base ends the walk in OnWndMsg.
const MessageMap* Window::ClassMessageMap()
{
    static const MessageMapEntry entries[] = {kEndOfMap};
    static const MessageMap map{nullptr, entries};
    return &map;
}

const MessageMap* Window::GetMessageMap() const { return ClassMessageMap(); }

BOOL Window::PreTranslateMessage(MSG*) { return FALSE; }

// A control's own message is first offered to that control; then this object's maps are searched
// from the most derived to the base. The first match wins, so a derived entry hides a base entry
// for the same message. On false, the caller goes on to the defaults.
bool Window::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // A command from a menu or an accelerator has no control in lParam, so there is nobody to
    // reflect it to.
    if (message == WM_COMMAND && lParam && ReflectToChild(message, wParam, lParam, result)) return true;
    if (message == WM_NOTIFY && lParam && ReflectToChild(message, wParam, lParam, result)) return true;
    if (message == WM_CTLCOLORSTATIC && lParam && ReflectToChild(message, wParam, lParam, result)) return true;
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const MessageMapEntry* e = map->entries; e->kind != MapKind::End; ++e) {
            if (e->kind == MapKind::Reflected) {
                // WM_COMMAND reflected is 0xBC00 + 0x0111 = 0xBD11, and taking the base off gives
                // 0x0111 again. The lower bound is tested first because the unsigned subtraction
                // would wrap for smaller messages.
                if (message < WM_REFLECT_BASE || e->message != message - WM_REFLECT_BASE) continue;
                // Stays 0 for messages without a notification code, such as WM_CTLCOLORSTATIC, so
                // their entries must carry code 0.
                UINT code = 0;
                if (e->message == WM_COMMAND) code = HIWORD(wParam);
                if (e->message == WM_NOTIFY) code = reinterpret_cast<const NMHDR*>(lParam)->code;
                if (code != e->code) continue;
                result = e->thunk(*this, message, wParam, lParam);
                return true;
            }
            if (!Matches(*e, message, wParam, lParam)) continue;
            result = e->thunk(*this, message, wParam, lParam);
            return true;
        }
    }
    return false;
}

// Offers the message to the control it came from, if that is a direct child of this object. When
// the parent is subclassed, the message travels down its chain until the object recorded as the
// child's parent reflects it.
bool Window::ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    HWND child = message == WM_NOTIFY ? reinterpret_cast<const NMHDR*>(lParam)->hwndFrom
                                      : reinterpret_cast<HWND>(lParam);
    Window* target = FromHandle(child);
    if (!target || target == this || target->parent_ != this) return false;
    // Reflected messages carry the original's parameters; the child's map decides.
    for (Window* w = target; w; w = w->previous_) {
        // Goes to the maps and not to WindowProc, so a reflected message the child does not handle
        // runs no defaults and the parent's map still gets its turn. The shifted number also keeps
        // it from being reflected again.
        if (w->OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, result)) return true;
    }
    return false;
}

LRESULT Window::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, result)) return result;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT Window::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The next object's maps get their turn here. Only the object at the end of the chain reaches
    // the switch below.
    if (previous_) return previous_->WindowProc(message, wParam, lParam);
    switch (message) {
    case WM_SETTEXT:
        text_ = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        // The subclassing objects hold copies of the text, which would go stale without this; the
        // font below is treated the same way.
        for (Window* w = next_; w; w = w->next_) w->text_ = text_;
        ApplyText();
        return TRUE;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(text_.size());
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        const size_t capacity = wParam;
        if (!buffer || capacity == 0) return 0;
        // The capacity counts the terminator: for "Hello" and a capacity of 4, three characters
        // are copied, the zero goes to index 3 and 3 is returned.
        const size_t n = std::min(capacity - 1, text_.size());
        std::copy_n(text_.data(), n, buffer);
        buffer[n] = L'\0';
        return static_cast<LRESULT>(n);
    }
    case WM_SETFONT:
        font_ = reinterpret_cast<HFONT>(wParam);
        for (Window* w = next_; w; w = w->next_) w->font_ = font_;
        ApplyFont();
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(font_);
    case WM_SETICON: return ui::SetFrameIcon(handle_, wParam, reinterpret_cast<HICON>(lParam));
    case WM_GETICON: return ui::GetFrameIcon(handle_, wParam);
    // Reached only when no map in the chain handled WM_CLOSE, so a handler can keep the window
    // open.
    case WM_CLOSE: DestroyWindow(); return 0;
    default: return 0;
    }
}

void Window::ApplyText()
{
    // A top-level window's text is its caption.
    if (widget_ && widget_->isWindow()) widget_->setWindowTitle(QString::fromStdWString(text_));
}

void Window::ApplyFont()
{
    QWidget* widget = Widget();
    // Without a font handle the widget keeps the font it has.
    if (widget && font_) widget->setFont(QFontFromHandle(font_));
}

LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(handle_, message, wParam, lParam);
}

std::wstring Window::GetWindowText() const
{
    const int length = GetWindowTextLengthW(handle_);
    // One more than the length, for the terminator. The string is then cut to the count really
    // copied, as the two answers come from separate messages and may differ.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(handle_, text.data(), length + 1)));
    return text;
}

void Window::SetWindowText(const std::wstring& text) { SetWindowTextW(handle_, text.c_str()); }

LRESULT Window::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* self = FromHandle(window);
    // The handle is looked up for each message, so a change of the front object takes effect at
    // once. A handle without an object answers 0.
    return self ? self->WindowProc(message, wParam, lParam) : 0;
}

}  // namespace ui

namespace {

// The lookup for the functions below that report a bad handle through the last error.
ui::Window* Known(HWND window)
{
    ui::Window* w = ui::Window::FromHandle(window);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

}  // namespace

extern "C" {

HWND GetDlgItem(HWND dialog, int id)
{
    ui::Window* w = Known(dialog);
    ui::Window* child = w ? w->ChildById(id) : nullptr;
    // The error is set here only for a known dialog, so a caller can tell a missing control from a
    // bad dialog handle.
    if (w && !child) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return child ? child->GetSafeHwnd() : nullptr;
}

int GetDlgCtrlID(HWND window)
{
    ui::Window* w = Known(window);
    return w ? w->GetDlgCtrlID() : 0;
}

HWND GetParent(HWND window)
{
    ui::Window* w = Known(window);
    return w && w->Parent() ? w->Parent()->GetSafeHwnd() : nullptr;
}

// Climbs the parents of the window, so deeper descendants count too, while a window is not its own
// child. An unknown handle gives FALSE and leaves the last error as it was.
BOOL IsChild(HWND parent, HWND window)
{
    for (ui::Window* w = ui::Window::FromHandle(window); w && w->Parent(); w = w->Parent()) {
        if (w->Parent()->GetSafeHwnd() == parent) return TRUE;
    }
    return FALSE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    if (!Known(window)) return FALSE;
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int maxCount)
{
    // A negative count would turn into a huge capacity when cast to WPARAM.
    if (!Known(window) || maxCount <= 0) return 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window)
{
    if (!Known(window)) return 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount)
{
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        // A missing control leaves an empty string, so the caller does not read old buffer
        // contents.
        if (text && maxCount > 0) text[0] = L'\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, text, maxCount));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageW(item, message, wParam, lParam) : 0;
}

// Returns whether the window was disabled before the call, not whether the call succeeded. A
// disabled ancestor counts as disabled, and WM_ENABLE is sent only when the state changes.
BOOL EnableWindow(HWND window, BOOL enable)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget()) return FALSE;
    const bool wasDisabled = !w->Widget()->isEnabledTo(nullptr) || !w->Widget()->isEnabled();
    const bool disable = !enable;
    if (wasDisabled != disable) {
        w->Widget()->setEnabled(enable != FALSE);
        SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    ui::Window* w = Known(window);
    return w && w->Widget() && w->Widget()->isEnabled() ? TRUE : FALSE;
}

// Returns whether the window was shown before the call.
BOOL ShowWindow(HWND window, int command)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget()) return FALSE;
    QWidget* widget = w->Widget();
    // This is the widget's own flag: a control that was shown inside a hidden dialog already
    // counts as visible here, though IsWindowVisible says no.
    const bool wasVisible = !widget->isHidden();
    const bool show = command != SW_HIDE;
    if (show == wasVisible) return wasVisible ? TRUE : FALSE;
    const bool keepKeyboard = command == SW_SHOWNA || command == SW_SHOWNOACTIVATE || command == SW_SHOWMINNOACTIVE;
    // Set just for this one show and taken back after it, so that a later show may activate the
    // window again.
    if (show && widget->isWindow()) ui::SetShowWithoutActivating(widget, keepKeyboard);
    if (show && command == SW_MINIMIZE) widget->showMinimized();
    else widget->setVisible(show);
    if (show && widget->isWindow()) ui::SetShowWithoutActivating(widget, false);
    SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window)
{
    ui::Window* w = Known(window);
    return w && w->Widget() && w->Widget()->isVisible() ? TRUE : FALSE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget()) return FALSE;
    // A frame whose size the user may not change is held at the size the program gives it.
    QWidget* widget = w->Widget();
    // Equal minimum and maximum sizes mark a fixed frame. Qt would hold setGeometry to the old
    // limits, so they are moved first.
    if (widget->isWindow() && widget->minimumSize() == widget->maximumSize())
        widget->setFixedSize(std::max(width, 0), std::max(height, 0));
    widget->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget() || !rect) return FALSE;
    QWidget* widget = w->Widget();
    // A top-level window is measured with its frame, a child by its own area in screen
    // coordinates.
    const QPoint origin = widget->isWindow() ? widget->frameGeometry().topLeft() : widget->mapToGlobal(QPoint(0, 0));
    // RECT's right and bottom lie one past the last pixel: a left of 100 and a width of 50 give
    // 150, where QRect::right() would give 149.
    const QSize size = widget->isWindow() ? widget->frameGeometry().size() : widget->size();
    *rect = RECT{origin.x(), origin.y(), origin.x() + size.width(), origin.y() + size.height()};
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget() || !rect) return FALSE;
    *rect = RECT{0, 0, w->Widget()->width(), w->Widget()->height()};
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget() || !point) return FALSE;
    const QPoint p = w->Widget()->mapFromGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget() || !point) return FALSE;
    const QPoint p = w->Widget()->mapToGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

HWND SetFocus(HWND window)
{
    // Read before the focus moves, since it is the return value; it is null when no window here
    // had the focus.
    HWND previous = GetFocus();
    ui::Window* w = Known(window);
    if (!w || !w->Widget()) return nullptr;
    // The program places the focus for the keyboard: its frame shows at once, not only after a first key.
    w->Widget()->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    w->Widget()->setFocus(Qt::OtherFocusReason);
    return previous;
}

HWND GetFocus()
{
    // Qt may give the focus to an inner widget, so the search climbs to the control that owns it.
    ui::Window* w = ui::Window::FromWidget(QApplication::focusWidget());
    return w ? w->GetSafeHwnd() : nullptr;
}

BOOL DestroyWindow(HWND window)
{
    ui::Window* w = Known(window);
    if (!w) return FALSE;
    w->DestroyWindow();
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget()) return FALSE;
    // The right and bottom edges are exclusive, so plain differences give the size: 10 to 30 is 20
    // wide. A null rectangle means the whole widget.
    if (rect) w->Widget()->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else w->Widget()->update();
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    ui::Window* w = Known(window);
    if (!w || !w->Widget()) return FALSE;
    // Paints before returning, where update() in InvalidateRect only schedules it.
    w->Widget()->repaint();
    return TRUE;
}

LONG GetWindowLongW(HWND window, int index)
{
    ui::Window* w = Known(window);
    if (!w) return 0;
    switch (index) {
    case GWL_STYLE: {
        // The stored style may be out of date for these two bits, so they are dropped and taken
        // from the widget as it is now.
        DWORD style = w->Style() & ~(WS_VISIBLE | WS_DISABLED);
        if (w->Widget() && !w->Widget()->isHidden()) style |= WS_VISIBLE;
        if (w->Widget() && !w->Widget()->isEnabled()) style |= WS_DISABLED;
        return static_cast<LONG>(style);
    }
    case GWL_ID: return w->GetDlgCtrlID();
    // Other indexes, GWL_EXSTYLE among them, answer 0 with the last error set.
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
    }
}

// Answers from the state recorded by SetCurrentKeyState, and only for Shift, Control and Alt;
// other keys read as up.
SHORT GetKeyState(int virtualKey)
{
    bool down = false;
    switch (virtualKey) {
    case VK_SHIFT: down = ui::keyShift; break;
    case VK_CONTROL: down = ui::keyControl; break;
    case VK_MENU: down = ui::keyAlt; break;
    default: break;
    }
    // The high bit makes the SHORT negative (-32768), so tests for a value below zero work as well
    // as masking.
    return down ? static_cast<SHORT>(0x8000) : 0;
}

LONG GetMessageTime() { return ui::currentMessageTime; }

}  // extern "C"
