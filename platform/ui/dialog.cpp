#include "platform/ui/dialog.h"

#include "platform/ui/controls.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/window_frame.h"
#include "platform/win32/last_error.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/winerror.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include <cwctype>

namespace ui {
namespace {

HMODULE resourceModule = nullptr;

// The dialog's own surface: the close box asks the dialog (WM_CLOSE) instead of closing the widget.
class DialogWidget : public QWidget {
public:
    DialogWidget(QWidget* parent, Qt::WindowFlags flags, Dialog& owner) : QWidget(parent, flags), owner_(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (owner_.GetSafeHwnd()) ::SendMessageW(owner_.GetSafeHwnd(), WM_CLOSE, 0, 0);
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (owner_.GetSafeHwnd())
            ::SendMessageW(owner_.GetSafeHwnd(), WM_SIZE, 0, MAKELPARAM(width(), height()));
    }

private:
    Dialog& owner_;
};

bool IsChildDialog(const Window* w)
{
    const auto* d = dynamic_cast<const Dialog*>(w);
    return d && (d->Style() & WS_CHILD);
}

bool Reachable(const Window* w)
{
    return w->Widget() && w->Widget()->isVisible() && w->Widget()->isEnabled();
}

void CollectTabStops(const Window& parent, std::vector<Window*>& out)
{
    for (Window* child : parent.Children()) {
        Window* front = Window::FromHandle(child->GetSafeHwnd());
        if (!front || !Reachable(front)) continue;
        if (IsChildDialog(front)) {
            CollectTabStops(*front, out);
            continue;
        }
        if (front->Style() & WS_TABSTOP) out.push_back(front);
    }
}

void CollectControls(const Window& parent, std::vector<Window*>& out)
{
    for (Window* child : parent.Children()) {
        Window* front = Window::FromHandle(child->GetSafeHwnd());
        if (!front) continue;
        if (IsChildDialog(front)) {
            if (Reachable(front)) CollectControls(*front, out);
            continue;
        }
        out.push_back(front);
    }
}

bool IsPushButton(const Window* w)
{
    if (!w || w->ClassName().empty()) return false;
    std::wstring name = w->ClassName();
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    const DWORD type = w->Style() & BS_TYPEMASK;
    return name == L"BUTTON" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool IsEdit(const Window* w)
{
    return w && w->Widget() && (qobject_cast<QLineEdit*>(w->Widget()) || qobject_cast<QPlainTextEdit*>(w->Widget()));
}

}  // namespace

UI_BEGIN_MESSAGE_MAP(Dialog, Window)
    OnCommand<&ThisClass::HandleOk>(IDOK),
    OnCommand<&ThisClass::HandleCancel>(IDCANCEL),
    OnMessage<&ThisClass::NextControl>(WM_NEXTDLGCTL),
UI_END_MESSAGE_MAP()

Dialog::~Dialog()
{
    if (GetSafeHwnd()) DestroyWindow();
}

void Dialog::SetResourceModule(HMODULE module) { resourceModule = module; }
HMODULE Dialog::ResourceModule() { return resourceModule; }

bool Dialog::Build(const DialogTemplate& t, Window* parent, bool modal)
{
    EnsureApplication();
    template_ = t;
    ended_ = false;
    result_ = 0;
    const bool child = (t.style & WS_CHILD) != 0;
    QWidget* parentWidget = parent ? parent->Widget() : nullptr;
    Qt::WindowFlags flags = child ? Qt::Widget : (Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    if (!child && (t.style & WS_SYSMENU)) flags |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    auto* widget = new DialogWidget(child ? parentWidget : (parentWidget ? parentWidget->window() : nullptr), flags, *this);
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    if (modal) widget->setWindowModality(Qt::ApplicationModal);
    Attach(widget, parent, 0, t.style, L"#32770");

    HFONT font = DefaultDialogFont();
    if (t.hasFont) {
        LOGFONTW description{};
        description.lfHeight = -MulDiv(t.pointSize, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 72);
        description.lfWeight = t.weight ? t.weight : FW_NORMAL;
        description.lfItalic = t.italic ? 1 : 0;
        description.lfCharSet = t.charset;
        t.face.copy(description.lfFaceName, LF_FACESIZE - 1);
        font = CreateFontIndirectW(&description);
    }
    font_ = font;
    widget->setFont(QFontFromHandle(font));
    units_ = MeasureBaseUnits(QFontFromHandle(font));
    widget->setWindowTitle(QString::fromStdWString(t.caption));
    text_ = t.caption;
    const RECT client = MapDialogRect(0, 0, t.cx, t.cy);
    widget->resize(client.right, client.bottom);
    if (child) {
        const RECT at = MapDialogRect(t.x, t.y, 0, 0);
        widget->move(at.left, at.top);
    }

    defaultId_ = 0;
    for (const DialogItemTemplate& item : t.items) {
        const RECT r = MapDialogRect(item.x, item.y, item.cx, item.cy);
        ControlCreate create{this,
                             widget,
                             item.className,
                             item.title,
                             item.titleOrdinal,
                             item.style,
                             item.exStyle,
                             static_cast<int>(static_cast<short>(item.id)),
                             QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)};
        auto control = CreateControl(create);
        if (!control) continue;
        ::SendMessageW(control->GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (IsPushButton(control.get()) && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && defaultId_ == 0)
            defaultId_ = control->GetDlgCtrlID();
        controls_.push_back(std::move(control));
    }

    const BOOL focusFirst = static_cast<BOOL>(::SendMessageW(GetSafeHwnd(), WM_INITDIALOG, 0, 0));
    if (!GetSafeHwnd()) return false;  // the dialog ended itself while starting
    if (!child) {
        // Centred on the owner, or on the screen.
        QRect area = parentWidget ? parentWidget->window()->frameGeometry()
                                  : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                      : QRect(0, 0, 1024, 768));
        // Placed by its client area, as every later move places it: a place that included the frame would be one
        // the window knows only once the manager has framed it.
        widget->setGeometry(QRect(area.center() - QPoint(widget->width() / 2, widget->height() / 2), widget->size()));
        // Without a sizing border the user cannot resize it, and a window manager that sees a fixed size offers
        // no maximise either; the dialog's own code still sizes it through MoveWindow and SetWindowPos.
        if (!(t.style & WS_THICKFRAME)) HoldFrameSize(GetSafeHwnd());
    }
    if (modal || (t.style & WS_VISIBLE)) ShowWindow(GetSafeHwnd(), SW_SHOW);
    if (focusFirst) {
        const auto stops = TabOrder();
        if (!stops.empty()) SetFocus(stops.front()->GetSafeHwnd());
    }
    return true;
}

INT_PTR Dialog::DoModal()
{
    const auto t = template_ ? template_ : LoadDialogTemplate(resourceModule, MAKEINTRESOURCEW(templateId_));
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    QWidget* owner = parentWindow_ && parentWindow_->Widget() ? parentWindow_->Widget()->window() : nullptr;
    const bool ownerWasEnabled = owner && owner->isEnabled();
    if (!Build(*t, parentWindow_, true)) return result_;
    if (ownerWasEnabled) {
        // The dialog takes the activation from its owner: the owner hears it while its focus is still where the
        // user left it, which disabling it below takes away.
        if (owner->isActiveWindow()) ReportActivation(owner, false, GetSafeHwnd());
        owner->setEnabled(false);
        // Qt disables child windows with their parent: the dialog itself must stay usable.
        if (Widget() && Widget()->isWindow()) Widget()->setEnabled(true);
    }
    QEventLoop loop;
    loop_ = &loop;
    if (!ended_) RunModalLoop(loop);
    loop_ = nullptr;
    if (owner && ownerWasEnabled) owner->setEnabled(true);
    if (GetSafeHwnd()) DestroyWindow();
    controls_.clear();
    // An owner that never lost the activation to the window system gets it back here.
    if (owner && owner->isActiveWindow()) ReportActivation(owner, true, nullptr);
    return ended_ ? result_ : -1;
}

INT_PTR Dialog::DoModalIndirect(const DialogTemplate& dialogTemplate, Window* parent)
{
    template_ = dialogTemplate;
    parentWindow_ = parent;
    return DoModal();
}

bool Dialog::Create(UINT templateId, Window* parent)
{
    if (templateId) templateId_ = templateId;
    const auto t = LoadDialogTemplate(resourceModule, MAKEINTRESOURCEW(templateId_));
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    return CreateIndirect(*t, parent);
}

bool Dialog::CreateIndirect(const DialogTemplate& dialogTemplate, Window* parent)
{
    parentWindow_ = parent;
    return Build(dialogTemplate, parent, false);
}

void Dialog::EndDialog(INT_PTR result)
{
    ended_ = true;
    result_ = result;
    if (loop_) loop_->exit(0);
    else if (GetSafeHwnd() && Widget()) Widget()->hide();
}

bool Dialog::UpdateData(bool save)
{
    DataExchange dx(*this, save);
    DoDataExchange(dx);
    return true;
}

void Dialog::MapDialogRect(RECT& rect) const
{
    rect.left = MulDiv(rect.left, units_.x, 4);
    rect.right = MulDiv(rect.right, units_.x, 4);
    rect.top = MulDiv(rect.top, units_.y, 8);
    rect.bottom = MulDiv(rect.bottom, units_.y, 8);
}

RECT Dialog::MapDialogRect(int x, int y, int cx, int cy) const
{
    RECT r{x, y, x + cx, y + cy};
    MapDialogRect(r);
    return r;
}

BOOL Dialog::OnInitDialog()
{
    UpdateData(false);
    return TRUE;
}

void Dialog::OnOK()
{
    if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT Dialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_CLOSE:
        // The close box is Cancel, unless Cancel exists and is disabled.
        if (Window* cancel = ChildById(IDCANCEL); cancel && !IsWindowEnabled(cancel->GetSafeHwnd())) return 0;
        ::SendMessageW(GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case DM_GETDEFID: return defaultId_ ? MAKELONG(defaultId_, DC_HASDEFID) : 0;
    case DM_SETDEFID: {
        const int id = static_cast<int>(wParam);
        if (Window* old = ChildById(defaultId_); old && IsPushButton(old))
            old->SendMessage(BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        defaultId_ = id;
        if (Window* now = ChildById(id); now && IsPushButton(now)) now->SendMessage(BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        return TRUE;
    }
    default: return Window::DefWindowProc(message, wParam, lParam);
    }
}

std::vector<Window*> Dialog::TabOrder() const
{
    std::vector<Window*> stops;
    CollectTabStops(*this, stops);
    return stops;
}

LRESULT Dialog::NextControl(WPARAM wParam, LPARAM lParam)
{
    HWND target = nullptr;
    if (LOWORD(lParam)) {
        target = reinterpret_cast<HWND>(wParam);
    } else {
        const auto stops = TabOrder();
        if (stops.empty()) return 0;
        HWND focus = GetFocus();
        auto it = std::find_if(stops.begin(), stops.end(), [&](Window* w) { return w->GetSafeHwnd() == focus; });
        if (it == stops.end()) target = (wParam ? stops.back() : stops.front())->GetSafeHwnd();
        else if (wParam) target = (it == stops.begin() ? stops.back() : *(it - 1))->GetSafeHwnd();
        else target = (it + 1 == stops.end() ? stops.front() : *(it + 1))->GetSafeHwnd();
    }
    if (target) SetFocus(target);
    return 0;
}

void Dialog::ClickControl(int id)
{
    Window* control = nullptr;
    std::vector<Window*> all;
    CollectControls(*this, all);
    for (Window* w : all)
        if (w->GetDlgCtrlID() == id) control = w;
    if (control && !IsWindowEnabled(control->GetSafeHwnd())) return;
    HWND owner = control && control->Parent() ? control->Parent()->GetSafeHwnd() : GetSafeHwnd();
    ::SendMessageW(owner, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(control ? control->GetSafeHwnd() : nullptr));
}

bool Dialog::RunMnemonic(wchar_t letter)
{
    std::vector<Window*> all;
    CollectControls(*this, all);
    for (size_t i = 0; i < all.size(); ++i) {
        Window* w = all[i];
        if (!Reachable(w) || MnemonicOf(w->Text()) != letter) continue;
        std::wstring name = w->ClassName();
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
        const DWORD type = w->Style() & BS_TYPEMASK;
        if (name == L"BUTTON" && type != BS_GROUPBOX) {
            SetFocus(w->GetSafeHwnd());
            if (IsPushButton(w)) ClickControl(w->GetDlgCtrlID());
            else w->SendMessage(BM_CLICK);
            return true;
        }
        // A label's letter moves to the next control that takes the focus.
        for (size_t j = i + 1; j < all.size(); ++j) {
            if (Reachable(all[j]) && (all[j]->Style() & WS_TABSTOP)) {
                SetFocus(all[j]->GetSafeHwnd());
                return true;
            }
        }
    }
    return false;
}

BOOL Dialog::IsDialogMessage(MSG* message)
{
    if (!message || !GetSafeHwnd()) return FALSE;
    if (message->hwnd != GetSafeHwnd() && !IsChild(GetSafeHwnd(), message->hwnd)) return FALSE;
    if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return FALSE;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    Window* focus = Window::FromHandle(message->hwnd);
    switch (message->wParam) {
    case VK_TAB:
        if (control || alt) return FALSE;
        NextControl(shift ? 1 : 0, 0);
        return TRUE;
    case VK_RETURN: {
        if (focus && IsEdit(focus) && (focus->Style() & ES_WANTRETURN)) return FALSE;
        int id = IDOK;
        if (focus && IsPushButton(focus)) id = focus->GetDlgCtrlID();
        else if (const LRESULT def = ::SendMessageW(GetSafeHwnd(), DM_GETDEFID, 0, 0); HIWORD(def) == DC_HASDEFID)
            id = LOWORD(def);
        ClickControl(id);
        return TRUE;
    }
    case VK_ESCAPE:
        ClickControl(IDCANCEL);
        return TRUE;
    default: break;
    }
    const UINT key = static_cast<UINT>(message->wParam);
    const bool letter = (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
    if (!letter || control) return FALSE;
    // A plain letter in an edit is typing; with Alt, or outside an edit, it is a mnemonic.
    if (!alt && (IsEdit(focus) || !focus)) return FALSE;
    const bool found = RunMnemonic(static_cast<wchar_t>(key));
    return found || alt ? TRUE : FALSE;
}

BOOL Dialog::PreTranslateMessage(MSG* message)
{
    // A dialog inside another leaves its keys to the outer one, whose tab order includes its controls.
    if (Style() & WS_CHILD) return FALSE;
    return IsDialogMessage(message);
}

void DDX_Text(DataExchange& dx, int id, std::wstring& value)
{
    Window* control = dx.GetDialog().GetDlgItem(id);
    if (!control) return;
    if (dx.Saving()) value = control->GetWindowText();
    else control->SetWindowText(value);
}

void DDX_Check(DataExchange& dx, int id, int& value)
{
    Window* control = dx.GetDialog().GetDlgItem(id);
    if (!control) return;
    if (dx.Saving()) value = static_cast<int>(control->SendMessage(BM_GETCHECK));
    else control->SendMessage(BM_SETCHECK, static_cast<WPARAM>(value));
}

void DDX_Control(DataExchange& dx, int id, Window& control)
{
    if (!control.GetSafeHwnd()) control.SubclassDlgItem(id, &dx.GetDialog());
}

}  // namespace ui

extern "C" {

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    auto* d = dynamic_cast<ui::Dialog*>(ui::Window::FromHandle(dialog));
    if (!d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d->EndDialog(result);
    return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    // The front object may be a subclass: look for the dialog along the chain's handle.
    auto* d = dynamic_cast<ui::Dialog*>(ui::Window::FromHandle(dialog));
    if (!d || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d->MapDialogRect(*rect);
    return TRUE;
}

LONG GetDialogBaseUnits()
{
    const ui::BaseUnits units = ui::MeasureBaseUnits(ui::QFontFromHandle(ui::DefaultDialogFont()));
    return MAKELONG(units.x, units.y);
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    auto* d = dynamic_cast<ui::Dialog*>(ui::Window::FromHandle(dialog));
    if (!d) return nullptr;
    const auto stops = d->TabOrder();
    if (stops.empty()) return nullptr;
    auto it = std::find_if(stops.begin(), stops.end(), [&](ui::Window* w) { return w->GetSafeHwnd() == control; });
    if (it == stops.end()) return (previous ? stops.back() : stops.front())->GetSafeHwnd();
    if (previous) return (it == stops.begin() ? stops.back() : *(it - 1))->GetSafeHwnd();
    return (it + 1 == stops.end() ? stops.front() : *(it + 1))->GetSafeHwnd();
}

}  // extern "C"
