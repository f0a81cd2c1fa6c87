/*
 * Shows a fatal error in a modal box and routes reports from other threads to the thread that owns
 * the windows. A report reaches Present, which shows the box directly on the window thread or
 * sends the report to a hidden window there and blocks until the box closes. Installation must
 * come first, because it records the thread, creates that window and remembers the previous
 * presenter for removal. The dialog takes its texts before it opens; OnInitDialog then measures
 * the message and sizes the box, and Layout places the controls again after each size change.
 */
#include "wizard/FatalErrorDialog.h"

#include "app/FatalErrorReport.h"
#include "app/OrlaInstallerApp.h"
#include "app/PrivateWindowMessages.h"
#include "platform/ui/message_pump.h"
#include "platform/win32/sync.h"
#include "wizard/TopDialog.h"

#include <QApplication>
#include <algorithm>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace {

constexpr UINT kErrorTemplate = 235;
constexpr int kDetailsButton = 1068;
constexpr int kIcon = 1069;
constexpr int kDetailsEdit = 1070;

QStyle::StandardPixmap PixmapOf(int kind)
{
    switch (kind) {
    case 16: return QStyle::SP_MessageBoxCritical;
    case 32: return QStyle::SP_MessageBoxQuestion;
    case 48: return QStyle::SP_MessageBoxWarning;
    default: return QStyle::SP_MessageBoxInformation;
    }
}

// A missing control yields an empty rectangle of width and height 0, so it adds nothing to the
// size sums.
QRect Geometry(const ui::Window* w) { return w && w->Widget() ? w->Widget()->geometry() : QRect(); }

}  // namespace

UI_BEGIN_MESSAGE_MAP(CFatalErrorDialog, ui::Dialog)
    ui::OnCommand<&ThisClass::ToggleDetails>(kDetailsButton),
    ui::OnMessage<&ThisClass::OnSize>(WM_SIZE),
UI_END_MESSAGE_MAP()

CFatalErrorDialog::CFatalErrorDialog(ui::Window* parent, int iconKind)
    : ui::Dialog(kErrorTemplate, parent), iconKind_(iconKind)
{
}

std::wstring CFatalErrorDialog::WithCarriageReturns(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "a\nb" becomes "a\r\nb", while "a\r\nb" stays as it is because the character before the
        // feed is already a return.
        if (text[i] == L'\n' && i > 0 && text[i - 1] != L'\r') out.push_back(L'\r');
        out.push_back(text[i]);
    }
    return out;
}

void CFatalErrorDialog::SetTitle(const std::wstring& text)
{
    // Kept as well as shown: before the window exists only the member is set, and OnInitDialog
    // applies it.
    caption_ = text;
    if (GetSafeHwnd()) SetWindowText(text);
}

void CFatalErrorDialog::SetDetails(const std::wstring& text)
{
    details_ = WithCarriageReturns(text);
    if (GetSafeHwnd()) SetDlgItemTextW(GetSafeHwnd(), kDetailsEdit, details_.c_str());
}

QSize CFatalErrorDialog::MeasureMessage(int width) const
{
    const QFontMetrics metrics(ui::QFontFromHandle(GetFont()));
    // The height limit of 1 << 20 is far beyond real text, so only the width decides where lines
    // wrap. A word that cannot wrap may come out wider than asked, hence the maximum in the
    // result.
    const QRect r = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap,
                                         ui::DisplayText(message_, false));
    return QSize(std::max(width, r.width()), r.height());
}

BOOL CFatalErrorDialog::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    auto* icon = dynamic_cast<ui::StaticControl*>(GetDlgItem(kIcon));
    const bool known = iconKind_ == 16 || iconKind_ == 32 || iconKind_ == 48 || iconKind_ == 64;
    if (icon && known) {
        icon->SetIcon(QApplication::style()->standardIcon(PixmapOf(iconKind_)));
    } else {
        if (icon) ShowWindow(icon->GetSafeHwnd(), SW_HIDE);
        // From here on 0 means "no icon", and both the size calculation and Layout test it to
        // leave out the icon's column.
        iconKind_ = 0;
    }
    ui::Window* details = GetDlgItem(kDetailsButton);
    if (offerDetails_) {
        // The plain label is kept so that ToggleDetails can append either arrow without piling
        // them up.
        detailsLabel_ = details->GetWindowText();
        details->SetWindowText(detailsLabel_ + L" >>");
    } else {
        details->SetWindowText(L"");
        ShowWindow(details->GetSafeHwnd(), SW_HIDE);
    }
    SetDlgItemTextW(GetSafeHwnd(), kDetailsEdit, details_.c_str());
    SetWindowText(caption_);

    messageText_ = ui::CreateControl(ui::ControlCreate{this, Widget(), L"Static", message_, 0,
                                                        WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, -1, QRect()});
    ::SendMessageW(messageText_->GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(GetFont()), FALSE);

    // The message's rectangle: as wide as the client area allows, widened while it is taller than wide and
    // taller than its explicit lines.
    const RECT margins = MapDialogRect(0, 0, 7, 7);
    margin_ = margins.right;
    marginY_ = margins.bottom;
    const int iconWidth = iconKind_ ? Geometry(icon).width() : 0;
    // With an icon there are margins at the left, between icon and text, and at the right; without
    // one the middle margin goes.
    const int horizontalMargins = iconKind_ ? 3 : 2;
    const int lines = 1 + static_cast<int>(std::count(message_.begin(), message_.end(), L'\n'));
    const QFontMetrics metrics(ui::QFontFromHandle(GetFont()));
    int width = Widget()->width() - iconWidth - horizontalMargins * margin_;
    QSize size = MeasureMessage(width);
    // Widening stops once the width reaches three quarters of the height: 300 by 500 goes on (1200
    // < 1500), 300 by 400 stops. It also stops when no line wraps any more, since more width could
    // not lower the height then.
    while (size.width() * 4 < size.height() * 3 && size.height() > metrics.lineSpacing() * lines) {
        width += 3 * metrics.averageCharWidth();
        size = MeasureMessage(width);
    }
    messageRect_ = QRect(0, 0, size.width(), size.height());

    const QRect ok = Geometry(GetDlgItem(IDOK));
    // Read from the template's edit control before Layout moves it; folding and unfolding rely on
    // this height.
    detailsHeight_ = Geometry(GetDlgItem(kDetailsEdit)).height();
    const int buttons = offerDetails_ ? 3 * margin_ + 2 * ok.width() : 2 * margin_ + ok.width();
    int clientWidth = std::max(buttons, horizontalMargins * margin_ + size.width() + iconWidth);
    // The three vertical margins lie above the message, between message and buttons, and below the
    // buttons, matching what Layout subtracts. The details are not counted because the box opens
    // folded.
    int clientHeight = std::max(size.height(), iconKind_ ? Geometry(icon).height() : 0) + 3 * marginY_ + ok.height();
    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 1024, 768);
    // A long message is limited to the screen; Layout then gives the text whatever room remains
    // above the buttons.
    clientWidth = std::min(clientWidth, area.width());
    clientHeight = std::min(clientHeight, area.height());
    Widget()->resize(clientWidth, clientHeight);
    QWidget* owner = Parent() && Parent()->Widget() ? Parent()->Widget()->window() : nullptr;
    const QRect around = owner ? owner->frameGeometry() : area;
    Widget()->move(around.center() - QPoint(clientWidth / 2, clientHeight / 2));
    Layout();
    return TRUE;
}

LRESULT CFatalErrorDialog::OnSize(WPARAM, LPARAM)
{
    Layout();
    return 0;
}

void CFatalErrorDialog::Layout()
{
    // Size messages can arrive before OnInitDialog has created the message text, and there is
    // nothing to place until then.
    if (!messageText_ || !Widget() || Widget()->isMinimized()) return;
    const int w = Widget()->width();
    const int h = Widget()->height();
    ui::Window* okButton = GetDlgItem(IDOK);
    ui::Window* detailsButton = GetDlgItem(kDetailsButton);
    ui::Window* edit = GetDlgItem(kDetailsEdit);
    const QRect ok = Geometry(okButton);
    // Works upwards from the bottom edge. With h 300, vertical margin 10, button height 25 and
    // details height 100, the buttons start at 265 folded and at 155 unfolded.
    const int buttonsTop = detailsShown_ ? h - marginY_ - detailsHeight_ - marginY_ - ok.height() : h - marginY_ - ok.height();
    // QRect::right() is the last pixel inside the rectangle, so the 1 leads to the first pixel
    // after the icon.
    const int left = iconKind_ ? Geometry(GetDlgItem(kIcon)).right() + 1 + margin_ : margin_;
    messageRect_ = QRect(left, marginY_, w - margin_ - left, buttonsTop - marginY_ - marginY_);
    messageText_->Widget()->setGeometry(messageRect_);
    if (offerDetails_) {
        const int pair = 2 * ok.width() + margin_;
        // Centres both buttons as one block: for w 400, buttons of 80 and a margin of 10, the pair
        // is 170 wide and starts at 115.
        const int x = (w - pair) / 2;
        okButton->Widget()->move(x, buttonsTop);
        detailsButton->Widget()->move(x + ok.width() + margin_, buttonsTop);
    } else {
        okButton->Widget()->move((w - ok.width()) / 2, buttonsTop);
    }
    if (detailsShown_)
        edit->Widget()->setGeometry(margin_, buttonsTop + ok.height() + marginY_, w - 2 * margin_, detailsHeight_);
    else
        edit->Widget()->move(margin_, h + marginY_);  // below the visible area
    Widget()->update();
}

void CFatalErrorDialog::ToggleDetails()
{
    detailsShown_ = !detailsShown_;
    if (offerDetails_) GetDlgItem(kDetailsButton)->SetWindowText(detailsLabel_ + (detailsShown_ ? L" <<" : L" >>"));
    // The window grows by exactly what Layout reserves for the details, so the message and buttons
    // keep their places: in a box 300 high, 110 more gives 410 - 10 - 100 - 10 - 25 = 265 again.
    const int change = detailsHeight_ + marginY_;
    // Through the window's own call: the dialog's size is held against the user, not against the program.
    const QRect now = Widget()->geometry();
    ::MoveWindow(GetSafeHwnd(), now.x(), now.y(), now.width(), now.height() + (detailsShown_ ? change : -change), TRUE);
    Layout();
}

BOOL CFatalErrorDialog::PreTranslateMessage(MSG* message)
{
    // A negative GetKeyState means the key is held down. Returning TRUE consumes the keystroke, so
    // the focused control does not receive it.
    if (message->message == WM_KEYDOWN && message->wParam == 'D' && GetKeyState(VK_CONTROL) < 0 &&
        GetKeyState(VK_SHIFT) < 0) {
        ToggleDetails();
        return TRUE;
    }
    return ui::Dialog::PreTranslateMessage(message);
}

namespace {

struct FatalReport {
    std::wstring caption;
    std::wstring message;
    std::wstring details;
    bool offerDetails;
};

DWORD presenterThread = 0;
FatalErrorPresenter presenterBefore = nullptr;

void ShowReport(const FatalReport& report)
{
    // Owned by the main window while there is one, so that it opens over it.
    COrlaInstallerApp* app = GetOrlaApp();
    CTopDialog* frame = app ? app->GetTopDialog() : nullptr;
    // A frame without a window is no use as a parent; with null the box is centred on the screen
    // instead.
    CFatalErrorDialog dialog(frame && frame->GetSafeHwnd() ? frame : nullptr, 48);
    dialog.OfferDetailsButton(report.offerDetails);
    dialog.SetTitle(report.caption);
    dialog.SetMessage(report.message);
    dialog.SetDetails(report.details);
    dialog.DoModal();
}

// The window thread's report window: reports from other threads arrive here by a blocking send.
class ReportWindow : public ui::Window {
    UI_DECLARE_MESSAGE_MAP()

protected:
    LRESULT OnReport(WPARAM, LPARAM lParam)
    {
        // The pointer refers to the sender's stack, which stays valid because the sender is
        // blocked until this returns.
        ShowReport(*reinterpret_cast<const FatalReport*>(lParam));
        // Present compares the reply with 1 to tell a shown report from a send that nobody
        // handled.
        return 1;
    }
};

UI_BEGIN_MESSAGE_MAP(ReportWindow, ui::Window)
    ui::OnMessage<&ThisClass::OnReport>(private_messages::kShowFatalError),
UI_END_MESSAGE_MAP()

ReportWindow* reportWindow = nullptr;

// Returns true only after the box was shown and closed; without a report window a call from
// another thread returns false.
bool Present(const std::wstring& caption, const std::wstring& message, const std::wstring& details, bool offer)
{
    const FatalReport report{caption, message, details, offer};
    if (GetCurrentThreadId() == presenterThread) {
        ShowReport(report);
        return true;
    }
    // A worker never touches a window: the window thread shows the box, the worker waits for its end.
    return reportWindow && ::SendMessageW(reportWindow->GetSafeHwnd(), private_messages::kShowFatalError, 0,
                                          reinterpret_cast<LPARAM>(&report)) == 1;
}

}  // namespace

void InstallFatalErrorPresenter()
{
    // Qt needs its application object before the first QWidget is created below.
    ui::EnsureApplication();
    // A repeated installation keeps the existing window.
    if (!reportWindow) {
        reportWindow = new ReportWindow;
        reportWindow->Attach(new QWidget, nullptr, 0, 0, L"FatalErrorReports");
    }
    presenterThread = GetCurrentThreadId();
    const FatalErrorPresenter before = SetFatalErrorPresenter(&Present);
    // On a repeated installation the previous presenter is Present itself; storing it would make
    // the removal restore Present instead of the original one.
    if (before != &Present) presenterBefore = before;
}

void RemoveFatalErrorPresenter()
{
    // The earlier presenter is put back before the window goes, so later reports no longer head
    // for a destroyed window.
    SetFatalErrorPresenter(presenterBefore);
    presenterBefore = nullptr;
    if (reportWindow) {
        reportWindow->DestroyWindow();
        delete reportWindow;
        reportWindow = nullptr;
    }
    presenterThread = 0;
}

void ShowFatalErrorReport(const std::wstring& caption, const std::wstring& message, const std::wstring& details,
                          bool offerDetails)
{
    // Skips the thread check in Present.
    ShowReport(FatalReport{caption, message, details, offerDetails});
}
