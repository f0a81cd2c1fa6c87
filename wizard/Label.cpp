/*
 * Shows a static text through its Qt widget. The setters store colour, weight and link state, and
 * each ends in Restyle, which pushes them all into the widget together. Without a widget Restyle
 * does nothing, and the stored values wait for its next run. A click on the label's window is
 * caught before dispatch and opens the target through the shell.
 */
#include "wizard/Label.h"

#include "platform/ui/dialog_font.h"
#include "platform/ui/gdi.h"
#include "platform/ui/shell.h"
#include "wizard/BaseDialog.h"

#include <QWidget>

CLabel::CLabel() : textColour_(GetSysColor(COLOR_WINDOWTEXT)), background_(GetSysColor(COLOR_BTNFACE)) {}

void CLabel::SetTextColor(COLORREF colour)
{
    textColour_ = colour;
    Restyle();
}

void CLabel::SetFontBold(bool bold)
{
    bold_ = bold;
    Restyle();
}

void CLabel::SetLink(bool link, const wchar_t* target)
{
    link_ = link;
    SetStyle(link ? (Style() | SS_NOTIFY) : (Style() & ~SS_NOTIFY));
    // A null target keeps the earlier one; an empty target makes a click open the label's own
    // text.
    if (target) target_ = target;
    // Either way the label looks like a link from now on, as it always did.
    textColour_ = RGB(0, 0, 255);
    underline_ = true;
    bold_ = true;
    if (Widget()) Widget()->setCursor(Qt::PointingHandCursor);
    Restyle();
}

void CLabel::ApplyFont() { Restyle(); }

void CLabel::Restyle()
{
    QWidget* widget = Widget();
    if (!widget) return;
    QFont font = ui::QFontFromHandle(GetFont() ? GetFont() : ApplicationDialogFont());
    font.setWeight(bold_ ? QFont::Bold : QFont::Normal);
    font.setUnderline(underline_);
    widget->setFont(font);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor(ui::ToQRgb(textColour_)));
    widget->setPalette(palette);
    widget->update();
}

BOOL CLabel::PreTranslateMessage(MSG* message)
{
    if (message->message == WM_LBUTTONDOWN && message->hwnd == GetSafeHwnd()) {
        const std::wstring file = target_.empty() ? Text() : target_;
        ShellExecuteW(Parent() ? Parent()->GetSafeHwnd() : nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    // FALSE lets the click go on to normal dispatch.
    return FALSE;
}
