/*
 * Gives dialogs a common look by moving windows from the dialog's own base units to those of a
 * reference font. On WM_INITDIALOG the window procedure measures both units, lets the inherited
 * procedure run, then fits the children and lastly the dialog's own size. A set of window handles
 * shared by all dialogs records what is done, so that no window is scaled twice; destroy messages
 * take handles out again. The rectangle conversions use the same two units and so need
 * WM_INITDIALOG to have run.
 */
#include "wizard/BaseDialog.h"

#include "app/OrlaInstallerApp.h"
#include "platform/win32/pe_resources.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cwctype>
#include <set>

namespace {

constexpr UINT kReferenceTemplate = 233;

// Every window that already has the font and the scaling; window thread only.
std::set<HWND>& ScaledWindows()
{
    static std::set<HWND> windows;
    return windows;
}

std::wstring Upper(std::wstring text)
{
    // Window class names are compared without regard to case, so ScaleWindow raises them first.
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

}  // namespace

ui::BaseUnits ReferenceBaseUnits()
{
    std::wstring face = L"MS Sans Serif";
    int points = 8;
    if (const auto t = ui::LoadDialogTemplate(ui::Dialog::ResourceModule(), MAKEINTRESOURCEW(kReferenceTemplate));
        t && t->hasFont) {
        face = t->face;
        points = t->pointSize;
    }
    LOGFONTW description{};
    // A negative height asks for the character height rather than the cell height: 8 points at 96
    // dots per inch give -11.
    description.lfHeight = -MulDiv(points, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 72);
    description.lfWeight = FW_NORMAL;
    // copy adds no terminator; stopping one short keeps the last zero of the cleared structure.
    face.copy(description.lfFaceName, LF_FACESIZE - 1);
    return ui::MeasureBaseUnits(ui::QFontFromLogFont(description));
}

HFONT ApplicationDialogFont()
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (app && app->GetDialogFont()) return app->GetDialogFont();
    return ui::DefaultDialogFont();
}

void CBaseDialog::MarkWindowScaled(HWND window) { ScaledWindows().insert(window); }
bool CBaseDialog::IsWindowScaled(HWND window) { return ScaledWindows().count(window) != 0; }

void CBaseDialog::CenterOnParent()
{
    QWidget* widget = Widget();
    if (!widget) return;
    QWidget* owner = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
    QRect area = owner ? owner->frameGeometry() : QRect();
    // An owner whose frame is empty also falls back to the screen.
    if (area.isEmpty() && QGuiApplication::primaryScreen()) area = QGuiApplication::primaryScreen()->availableGeometry();
    widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
}

void CBaseDialog::MapDialogRectScaled(RECT& rect) const
{
    MapDialogRect(rect);
    // With reference 6 and actual 8, a mapped edge at 80 pixels goes to 60.
    rect.left = MulDiv(rect.left, reference_.x, actual_.x);
    rect.right = MulDiv(rect.right, reference_.x, actual_.x);
    rect.top = MulDiv(rect.top, reference_.y, actual_.y);
    rect.bottom = MulDiv(rect.bottom, reference_.y, actual_.y);
}

void CBaseDialog::PixelsToDialogUnitsScaled(RECT& rect) const
{
    // The window's mapping of a 1000 x 1000 rectangle converts back.
    RECT thousand{0, 0, 1000, 1000};
    // With a base unit 8 pixels wide the right edge becomes 2000, so 200 pixels are 100 units; at
    // reference 6 the next step makes them 133.
    MapDialogRect(thousand);
    rect.left = MulDiv(rect.left, 1000, thousand.right);
    rect.right = MulDiv(rect.right, 1000, thousand.right);
    rect.top = MulDiv(rect.top, 1000, thousand.bottom);
    rect.bottom = MulDiv(rect.bottom, 1000, thousand.bottom);
    rect.left = MulDiv(rect.left, actual_.x, reference_.x);
    rect.right = MulDiv(rect.right, actual_.x, reference_.x);
    rect.top = MulDiv(rect.top, actual_.y, reference_.y);
    rect.bottom = MulDiv(rect.bottom, actual_.y, reference_.y);
}

void CBaseDialog::ScaleWindow(ui::Window& window, bool font)
{
    const std::wstring name = Upper(window.ClassName());
    // Edit controls keep their font but are still moved and resized below.
    if (font && name != L"RICHEDIT" && name != L"EDIT")
        ::SendMessageW(window.GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(ApplicationDialogFont()), TRUE);
    QWidget* widget = window.Widget();
    if (widget) {
        const QRect g = widget->geometry();
        // Edges are scaled, not sizes, so controls that share an edge still share it after
        // rounding. At 6 to 8, left 10 and width 15 become left 8 and right 19, a width of 11.
        const int left = MulDiv(g.left(), reference_.x, actual_.x);
        const int right = MulDiv(g.left() + g.width(), reference_.x, actual_.x);
        const int top = MulDiv(g.top(), reference_.y, actual_.y);
        const int bottom = MulDiv(g.top() + g.height(), reference_.y, actual_.y);
        widget->setGeometry(left, top, right - left, bottom - top);
    }
    ScaledWindows().insert(window.GetSafeHwnd());
}

bool CBaseDialog::ScaleChild(ui::Window& child)
{
    if (child.Parent() != this && ui::Window::FromHandle(child.GetSafeHwnd())->Parent() != this) return false;
    if (!IsWindowScaled(child.GetSafeHwnd())) ScaleWindow(child, true);
    return true;
}

LRESULT CBaseDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Four horizontal and eight vertical dialog units make one base unit, so the mapped corner
        // is the pair itself.
        const RECT units = MapDialogRect(0, 0, 4, 8);
        actual_ = ui::BaseUnits{units.right, units.bottom};
        reference_ = ReferenceBaseUnits();
        const LRESULT result = TOrlaWnd<ui::Dialog>::WindowProc(message, wParam, lParam);
        // The dialog may have been destroyed during its own initialisation; there is nothing left
        // to scale then.
        if (!GetSafeHwnd()) return result;
        const std::vector<ui::Window*> children = Children();
        for (ui::Window* child : children) {
            ui::Window* front = ui::Window::FromHandle(child->GetSafeHwnd());
            if (front && !IsWindowScaled(front->GetSafeHwnd())) ScaleWindow(*front, true);
        }
        // Only a dialog that is not a child window is resized; one with WS_CHILD keeps its size.
        if (!(Style() & WS_CHILD) && Widget()) {
            Widget()->resize(MulDiv(Widget()->width(), reference_.x, actual_.x),
                             MulDiv(Widget()->height(), reference_.y, actual_.y));
            ScaledWindows().insert(GetSafeHwnd());
        }
        return result;
    }
    // Windows may reuse a handle value; a stale entry would make a new control look already
    // scaled.
    if (message == WM_PARENTNOTIFY && LOWORD(wParam) == WM_DESTROY)
        ScaledWindows().erase(reinterpret_cast<HWND>(lParam));
    if (message == WM_DESTROY) ScaledWindows().erase(GetSafeHwnd());
    return TOrlaWnd<ui::Dialog>::WindowProc(message, wParam, lParam);
}
