/*
 * Gives the wizard's pages their common behaviour inside the frame. CreateDialog picks a page by
 * state; the page then keeps itself fitted above the frame's line, paints the pictures and texts
 * configured for its state beneath its controls, and passes button and cursor requests up to the
 * frame. Commands come the other way, from RouteCommand through a private message into the page's
 * own message map. Each showing first resets the frame's buttons and then chooses the focus from
 * what is enabled. Most calls to the frame are skipped when there is none.
 */
#include "wizard/NestedInstallerDialog.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PrivateWindowMessages.h"
#include "config/DialogInfo.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_font.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/rich_edit_types.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/pe_resources.h"
#include "wizard/DiskUsageDialog.h"
#include "wizard/PageFactory.h"
#include "wizard/PagePicture.h"
#include "wizard/TopDialog.h"
#include "wizard/PageServices.h"

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace {

constexpr UINT kPageCancelQuestion = 124;
constexpr UINT kPageBackText = 136;
constexpr UINT kPageNextText = 137;
constexpr UINT kPageCancelText = 138;
constexpr UINT kPageRichTextFilter = 165;
constexpr UINT kPageQueryNewPalette = 0x030F;

// Paints the page's configured pictures and texts under its controls.
class PagePainter : public QObject {
public:
    explicit PagePainter(CNestedInstallerDialog& page, std::function<void(QPainter&, const QRect&)> paint)
        : page_(page), paint_(std::move(paint))
    {
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && object == page_.Widget()) {
            // The painter lives only in this block, as Qt allows one active painter on a widget
            // and the widget's own paint comes next.
            QPainter painter(page_.Widget());
            paint_(painter, static_cast<QPaintEvent*>(event)->rect());
        }
        // False lets the event go on to the widget, whose own painting then lands on top of what
        // was drawn here.
        return false;
    }

private:
    CNestedInstallerDialog& page_;
    std::function<void(QPainter&, const QRect&)> paint_;
};

// The part of the destination inside the invalid area, each pixel taken from the source by
// (x - left) * sourceWidth / destinationWidth + 0.5, truncated.
void StretchInto(QPainter& painter, const QImage& image, const RECT& destination, const RECT& source, const QRect& invalid)
{
    // RECT leaves out its right and bottom edges while QRect built from two points includes them:
    // 10 to 20 becomes 10 to 19, still 10 pixels wide.
    const QRect target(QPoint(destination.left, destination.top), QPoint(destination.right - 1, destination.bottom - 1));
    const QRect area = target.intersected(invalid);
    const int destinationWidth = destination.right - destination.left;
    const int destinationHeight = destination.bottom - destination.top;
    if (area.isEmpty() || destinationWidth <= 0 || destinationHeight <= 0) return;
    const int sourceWidth = source.right - source.left;
    const int sourceHeight = source.bottom - source.top;
    // Only the part to be repainted is built, yet dx and dy count from the destination's corner,
    // so a partial repaint picks the same source pixels as a full one.
    QImage part(area.size(), QImage::Format_ARGB32);
    for (int y = 0; y < area.height(); ++y) {
        const int dy = area.top() + y - destination.top;
        int sy = source.top + static_cast<int>(static_cast<double>(dy) * sourceHeight / destinationHeight + 0.5);
        // Rounding can step past the last pixel. With 50 source rows over 100 destination rows, dy
        // = 99 gives 49.5 + 0.5 = 50, which is brought back to 49 in an image 50 rows high.
        sy = std::clamp(sy, 0, image.height() - 1);
        for (int x = 0; x < area.width(); ++x) {
            const int dx = area.left() + x - destination.left;
            int sx = source.left + static_cast<int>(static_cast<double>(dx) * sourceWidth / destinationWidth + 0.5);
            sx = std::clamp(sx, 0, image.width() - 1);
            part.setPixel(x, y, image.pixel(sx, sy));
        }
    }
    painter.drawImage(area.topLeft(), part);
}

// Translates DrawText format bits for QPainter. Left is the fallback because DT_LEFT is zero and
// can't be tested, and centre wins if right is set too. The prefix bit is reversed: DrawText
// treats & as a mnemonic unless told not to, while Qt must be asked, so a format of 0 draws
// "&Next" with the N underlined.
int QtTextFlags(UINT format)
{
    int flags = Qt::AlignTop;
    if (format & DT_CENTER) flags |= Qt::AlignHCenter;
    else if (format & DT_RIGHT) flags |= Qt::AlignRight;
    else flags |= Qt::AlignLeft;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
    if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
    return flags;
}

// Called by the rich edit for each block it streams out, with the file handle as cookie. A
// non-zero return stops the streaming and turns up in the stream's dwError, which
// SaveRichTextToFile reads.
DWORD CALLBACK_WriteBlock(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* written)
{
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(cookie), buffer, static_cast<DWORD>(size), &done, nullptr)) {
        *written = 0;
        return GetLastError();
    }
    *written = static_cast<LONG>(done);
    return 0;
}

std::wstring FrameTitle(CTopDialog* frame) { return frame ? frame->GetWindowText() : std::wstring(); }

}  // namespace

UI_BEGIN_MESSAGE_MAP(CNestedInstallerDialog, CBaseDialog)
    ui::OnMessage<&ThisClass::OnShowWindow>(WM_SHOWWINDOW),
    ui::OnMessage<&ThisClass::OnSize>(WM_SIZE),
    ui::OnMessage<&ThisClass::OnQueryNewPalette>(kPageQueryNewPalette),
    ui::OnMessage<&ThisClass::OnFrameCommand>(private_messages::kPageCommand),
    ui::OnMessage<&ThisClass::OnDiskUsageCheck>(private_messages::kDiskUsageCheck),
    ui::OnMessage<&ThisClass::OnWaitCursorMessage>(private_messages::kWaitCursor),
UI_END_MESSAGE_MAP()

CNestedInstallerDialog::CNestedInstallerDialog(UINT dialogId, eDialogState state, CTopDialog* frame)
    : CBaseDialog(dialogId, frame), state_(state), frame_(frame)
{
    // The record comes from the configuration and is looked up by state; the counting and drawing
    // code below accepts a null one as having nothing to show.
    if (COrlaInstallerApp* app = GetOrlaApp(); app && app->GetConfig()) app->GetConfig()->GetDialogInfo(state, dialogInfo_);
    accelerators_ = LoadAcceleratorsW(ui::Dialog::ResourceModule(), MAKEINTRESOURCEW(kAcceleratorTable));
}

CNestedInstallerDialog::~CNestedInstallerDialog()
{
    // The help panel was created as a child of the frame, so it would outlive this page's window
    // if it were not destroyed here.
    if (specFileHelp_ && specFileHelp_->GetSafeHwnd()) specFileHelp_->DestroyWindow();
    // Destroying the window also removes the painter, whose callback holds a pointer to this page.
    if (GetSafeHwnd()) DestroyWindow();
}

std::wstring CNestedInstallerDialog::LoadPageString(UINT id)
{
    return PageString(id);
}

// An unknown state throws ObjectNotFound with the state's number in the message, so callers need
// no test for a missing factory.
CNestedInstallerDialog* CNestedInstallerDialog::CreateDialog(eDialogState state, CTopDialog* frame)
{
    const PageFactoryFunction factory = FindPageFactory(state);
    if (!factory) {
        const std::wstring number = std::to_wstring(state);
        throw ObjectNotFound(__FILE__, __LINE__, typeid(PageRegistry::Entry), L"eDialogState", number.c_str(),
                             L"No dialog matches %2=%3");
    }
    return factory(state, frame);
}

bool CNestedInstallerDialog::VetoState(eDialogState, bool&) { return false; }

// Undoes ShowSpecFileHelp: the panel is hidden but kept for the next time, and the frame is
// restored. A page that never made the panel leaves the frame alone.
void CNestedInstallerDialog::OnDeactivatePage()
{
    if (!specFileHelp_ || !specFileHelp_->GetSafeHwnd()) return;
    ShowWindow(specFileHelp_->GetSafeHwnd(), SW_HIDE);
    if (frame_) frame_->RestoreTopDialog();
}

bool CNestedInstallerDialog::ConfirmCancel()
{
    const std::wstring question = LoadPageString(kPageCancelQuestion);
    const std::wstring caption = FrameTitle(frame_);
    // The second button, No, is the default, so a stray Enter keeps the installation going. The
    // frame is the owner where there is one, which blocks the whole wizard and not just the page.
    return MessageBoxW(frame_ ? frame_->GetSafeHwnd() : GetSafeHwnd(), question.c_str(), caption.c_str(),
                       MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) == IDYES;
}

void CNestedInstallerDialog::OnExtraButton(UINT) {}

void CNestedInstallerDialog::OnPaintExtra(QPainter&) {}

// The starting state for every showing: all three buttons enabled, with their standard texts.
// OnShowWindow relies on it to wipe out what the previous page left behind.
void CNestedInstallerDialog::ResetNavigationButtons()
{
    if (!frame_) return;
    frame_->EnableNext(true);
    frame_->EnableBack(true);
    frame_->EnableCancel(true);
    frame_->SetNextText(kPageNextText);
    frame_->SetBackText(kPageBackText);
    frame_->SetCancelText(kPageCancelText);
}

size_t CNestedInstallerDialog::GetGraphicCount(CConfigInfo::DialogInfo* info)
{
    return info ? info->GetGraphicCount() : 0;
}

// Draws nothing itself; it collects what PaintPage needs for one picture. The result is false for
// a missing record, page or picture, and bitmap and source are then left as they were.
bool CNestedInstallerDialog::DrawGraphic(CConfigInfo::DialogInfo* info, size_t index, CNestedInstallerDialog* page,
                                         ui::Bitmap& bitmap, RECT& destination, RECT& source)
{
    CConfigInfo::Graphic* graphic = info ? info->GetGraphicRecord(index) : nullptr;
    if (!graphic || !page) return false;
    // Works on a copy, since mapping the configured rectangle in place would scale it again at
    // each repaint.
    RECT target = graphic->target;
    page->MapDialogRectScaled(target);
    RECT client{0, 0, 0, 0};
    GetClientRect(page->GetSafeHwnd(), &client);
    CPageGraphicLoader loader;
    // The loader works out the destination from the mapped target and the client area. The cast
    // relies on CPageGraphicLoader being the loader passed in, so the two have to change together.
    const auto* picture = static_cast<const CPagePicture*>(graphic->GetBitmap(loader, target, client, destination));
    if (!picture) return false;
    bitmap = picture->Bitmap();
    source = graphic->bitmapRect;
    return true;
}

size_t CNestedInstallerDialog::GetTextItemCount(CConfigInfo::DialogInfo* info)
{
    return info ? info->GetTextControlCount() : 0;
}

bool CNestedInstallerDialog::GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont,
                                         std::wstring& text, RECT& rect, LOGFONTW& font, UINT& format,
                                         COLORREF& colour)
{
    return info && info->GetTextControl(index, defaultFont, text, rect, font, format, colour);
}

void CNestedInstallerDialog::EnableNavigationButtons(bool enable)
{
    if (!frame_) return;
    frame_->EnableNext(enable);
    frame_->EnableBack(enable);
    frame_->EnableCancel(enable);
}

// These forwarders do nothing without a frame, so a page can call them without testing for one.
void CNestedInstallerDialog::EnableNext(bool enable, bool setFocus) { if (frame_) frame_->EnableNext(enable, setFocus); }
void CNestedInstallerDialog::EnableBack(bool enable) { if (frame_) frame_->EnableBack(enable); }
void CNestedInstallerDialog::EnableCancel(bool enable) { if (frame_) frame_->EnableCancel(enable); }
void CNestedInstallerDialog::ShowNextAndBack(bool show) { if (frame_) frame_->ShowNextAndBack(show); }
void CNestedInstallerDialog::SetNextText(const std::wstring& text) { if (frame_) frame_->SetNextText(text); }
void CNestedInstallerDialog::SetNextText(UINT stringId) { if (frame_) frame_->SetNextText(stringId); }
void CNestedInstallerDialog::SetBackText(const std::wstring& text) { if (frame_) frame_->SetBackText(text); }
void CNestedInstallerDialog::SetBackText(UINT stringId) { if (frame_) frame_->SetBackText(stringId); }
void CNestedInstallerDialog::SetCancelText(const std::wstring& text) { if (frame_) frame_->SetCancelText(text); }
void CNestedInstallerDialog::SetCancelText(UINT stringId) { if (frame_) frame_->SetCancelText(stringId); }
void CNestedInstallerDialog::BeginWaitCursor() { if (frame_) frame_->BeginWaitCursor(); }
void CNestedInstallerDialog::EndWaitCursor() { if (frame_) frame_->EndWaitCursor(); }

// The distribution's disk-space check asks the page it was called from.
LRESULT CNestedInstallerDialog::OnDiskUsageCheck(WPARAM, LPARAM)
{
    COrlaInstallerApp* app = GetOrlaApp();
    CDistribution* distribution = app ? app->GetDistribution() : nullptr;
    // With no application or no distribution there is nothing to measure, and the answer is 0.
    if (!distribution) return 0;
    return AnswerDiskUsageCheck(this, state_, *distribution);
}

// A non-zero wParam begins the wait cursor and zero ends it.
LRESULT CNestedInstallerDialog::OnWaitCursorMessage(WPARAM wParam, LPARAM)
{
    if (wParam)
        BeginWaitCursor();
    else
        EndWaitCursor();
    return 0;
}

// Grows the frame downwards and puts the help panel into the new strip. With a frame 400 high and
// a panel of 120, the frame is asked to become 520 and the panel lands at 520 - 120 = 400. The
// growth starts from the frame's current height, so OnDeactivatePage has to restore the frame
// between two calls.
void CNestedInstallerDialog::ShowSpecFileHelp()
{
    if (!frame_ || !frame_->Widget()) return;
    QWidget* frameWidget = frame_->Widget();
    if (!specFileHelp_) {
        specFileHelp_ = std::make_unique<CSpecFileGenHelpDlg>();
        if (!specFileHelp_->Create(CSpecFileGenHelpDlg::kTemplate, frame_)) {
            // Dropping the half-made panel lets the next call try again from the start.
            specFileHelp_.reset();
            return;
        }
        QWidget* panel = specFileHelp_->Widget();
        panel->setGeometry(0, frameWidget->height(), frameWidget->width(), panel->height());
        // Runs once, when the panel is created; later calls only show it again.
        SetupSpecFileHelp();
    }
    QWidget* panel = specFileHelp_->Widget();
    // Read before the move, because the new height is built on the old one, while the panel's
    // position below is taken from the frame after it has moved.
    const QRect now = frameWidget->geometry();
    frame_->MoveTopDialog(RECT{now.left(), now.top(), now.left() + now.width(), now.top() + now.height() + panel->height()});
    panel->setGeometry(0, frameWidget->height() - panel->height(), frameWidget->width(), panel->height());
    // Shown without being activated, so the focus stays where the user was working.
    ShowWindow(specFileHelp_->GetSafeHwnd(), SW_SHOWNA);
}

void CNestedInstallerDialog::SaveRichTextToFile(ui::Window& richEdit)
{
    // The request keeps only a pointer to this text, so the string has to live until the file
    // dialog has returned.
    const std::wstring filter = ui::FilterListFromBars(LoadPageString(kPageRichTextFilter));
    wchar_t path[MAX_PATH] = {};
    OPENFILENAMEW request{};
    request.lStructSize = sizeof(request);
    request.hwndOwner = GetSafeHwnd();
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = path;
    request.nMaxFile = MAX_PATH;
    request.lpstrDefExt = L"*.rtf";
    request.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    // A cancelled dialog ends here without a word, as nothing has been opened yet.
    if (!GetSaveFileNameW(&request)) return;

    const std::wstring caption = FrameTitle(frame_);
    auto complain = [&](DWORD error) {
        const wchar_t* text = win32::SystemErrorText(error);
        MessageBoxW(GetSafeHwnd(), text ? text : L"", caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    };
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The error code is taken before any other call can overwrite it.
        complain(GetLastError());
        return;
    }
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(file), 0, &CALLBACK_WriteBlock};
    // The dialog writes the chosen filter back into nFilterIndex: the first one saves as RTF, any
    // other as plain text.
    richEdit.SendMessage(EM_STREAMOUT, request.nFilterIndex == 1 ? SF_RTF : SF_TEXT, reinterpret_cast<LPARAM>(&stream));
    // Closed before a possible message box, so the file is not held open while the user reads it.
    CloseHandle(file);
    if (stream.dwError != 0) complain(stream.dwError);
}

// Gives the page the frame's full width and the height above the dividing line. A line at y = 300
// gives a height of 299, leaving one row free above the line; without a line the page takes the
// whole frame. A minimised frame is ignored, as its size says nothing about the layout.
void CNestedInstallerDialog::FitToFrame()
{
    if (!frame_ || !frame_->Widget() || !Widget() || frame_->Widget()->isMinimized()) return;
    ui::Window* line = frame_->GetDlgItem(CTopDialog::kLineId);
    const int bottom = line && line->Widget() ? line->Widget()->geometry().top() - 1 : frame_->Widget()->height();
    const QRect wanted(0, 0, frame_->Widget()->width(), std::max(0, bottom));
    // OnSize calls this method again after a change of geometry; the comparison ends that round
    // once the size fits.
    if (Widget()->geometry() != wanted) Widget()->setGeometry(wanted);
}

// Covers mouse buttons, the wheel and keys. WM_MOUSEMOVE lies just below the first range and so
// still gets through while other input is held back.
bool CNestedInstallerDialog::IsGuardedInput(UINT message)
{
    return (message >= WM_LBUTTONDOWN && message <= WM_MOUSELAST) || (message >= WM_KEYDOWN && message <= 264);
}

bool CNestedInstallerDialog::CreatePageWindow(CTopDialog* frame) { return Create(0, frame); }

bool CNestedInstallerDialog::RouteCommand(WPARAM wParam, LPARAM lParam)
{
    // Cancel is the frame's: a page never takes it.
    if (LOWORD(wParam) == IDCANCEL || !GetSafeHwnd()) return false;
    // The command travels by pointer to a local MSG, which works because SendMessage returns only
    // after the page has dealt with it.
    const MSG command{nullptr, WM_COMMAND, wParam, lParam, 0, {0, 0}};
    return ::SendMessageW(GetSafeHwnd(), private_messages::kPageCommand, 0, reinterpret_cast<LPARAM>(&command)) != 0;
}

LRESULT CNestedInstallerDialog::OnFrameCommand(WPARAM, LPARAM lParam)
{
    const auto* command = reinterpret_cast<const MSG*>(lParam);
    LRESULT result = 0;
    // Answers whether the page's map had a handler, which is what RouteCommand reports. The
    // handler's own result is dropped.
    return command && OnWndMsg(WM_COMMAND, command->wParam, command->lParam, result) ? 1 : 0;
}

BOOL CNestedInstallerDialog::PreTranslateMessage(MSG* message)
{
    // Swallows input while the frame is busy, and input stamped before the resume tick, so clicks
    // queued during the wait don't press something afterwards. The signed difference survives the
    // wrap of the tick count: time 0xFFFFFFF0 against a resume tick of 0x10 gives -32 and is still
    // seen as earlier.
    if (IsGuardedInput(message->message) && frame_ &&
        (frame_->IsBusy() || static_cast<LONG>(message->time - frame_->InputResumeTick()) < 0))
        return TRUE;
    // Accelerators go before the dialog's own key handling, which might otherwise use the key up.
    if (accelerators_ && GetSafeHwnd() && TranslateAcceleratorW(GetSafeHwnd(), accelerators_, message)) return TRUE;
    return CBaseDialog::PreTranslateMessage(message);
}

BOOL CNestedInstallerDialog::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    if (dialogInfo_) {
        // An id of 0 means that the page has no title. The text joins the configured ones in
        // dialogInfo_, so PaintPage draws it like them; the rectangle is in dialog units and is
        // mapped to pixels only there.
        if (const UINT title = GetTitleId()) {
            LOGFONTW mask{};
            LOGFONTW font{};
            // The weight is the one field set in both the mask and the font, and 700 is bold. The
            // subtitle below passes an empty structure for both.
            mask.lfWeight = 1;
            font.lfWeight = 700;
            dialogInfo_->AddControl(LoadPageString(title), RECT{40, 8, 285, 37}, &mask, &font, 0, nullptr);
        }
        if (const UINT subtitle = GetSubtitleId()) {
            LOGFONTW none{};
            dialogInfo_->AddControl(LoadPageString(subtitle), RECT{47, 17, 285, 46}, &none, &none, 0, nullptr);
        }
    }
    InstallPainter();
    // FALSE keeps the dialog manager from setting the focus; OnShowWindow does that on the frame's
    // buttons.
    return FALSE;
}

void CNestedInstallerDialog::InstallPainter()
{
    if (!Widget()) return;
    // The widget owns its painter: both go when the window is destroyed.
    auto* painter = new PagePainter(*this, [this](QPainter& p, const QRect& invalid) { PaintPage(p, invalid); });
    painter->setParent(Widget());
    Widget()->installEventFilter(painter);
}

// Later layers cover earlier ones: pictures first, then texts, then whatever the page adds in
// OnPaintExtra.
void CNestedInstallerDialog::PaintPage(QPainter& painter, const QRect& invalid)
{
    for (size_t n = 0; n < GetGraphicCount(dialogInfo_); ++n) {
        ui::Bitmap bitmap;
        RECT destination{0, 0, 0, 0};
        RECT source{0, 0, 0, 0};
        // A picture that can't be loaded is left out and the rest are still drawn.
        if (!DrawGraphic(dialogInfo_, n, this, bitmap, destination, source) || bitmap.IsNull()) continue;
        StretchInto(painter, bitmap.Image(), destination, source, invalid);
    }
    LOGFONTW defaultFont{};
    GetObjectW(ApplicationDialogFont(), sizeof(defaultFont), &defaultFont);
    for (size_t i = 0; i < GetTextItemCount(dialogInfo_); ++i) {
        std::wstring text;
        RECT rect{0, 0, 0, 0};
        // Font and colour start from the defaults, which stay in force for an item that does not
        // replace them.
        LOGFONTW font = defaultFont;
        UINT format = 0;
        COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
        if (!GetTextItem(dialogInfo_, i, defaultFont, text, rect, font, format, colour)) continue;
        MapDialogRectScaled(rect);
        // Saved and restored for each item so that its font and pen don't carry over into the next
        // one or into OnPaintExtra.
        painter.save();
        painter.setFont(ui::QFontFromLogFont(font));
        painter.setPen(QColor(ui::ToQRgb(colour)));
        painter.drawText(QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)),
                         QtTextFlags(format), QString::fromStdWString(text));
        painter.restore();
    }
    OnPaintExtra(painter);
}

LRESULT CNestedInstallerDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Cancel goes to the frame, never to the page's own dialog handling.
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) return 0;
    return CBaseDialog::WindowProc(message, wParam, lParam);
}

LRESULT CNestedInstallerDialog::OnShowWindow(WPARAM wParam, LPARAM lParam)
{
    DefWindowProc(WM_SHOWWINDOW, wParam, lParam);
    if (!wParam) return 0;
    // The qualified call always runs the reset of this class; the plain one then reaches a derived
    // page's override, if there is one. Such an override can therefore change a single button and
    // rely on the others being in their standard state.
    CNestedInstallerDialog::ResetNavigationButtons();
    ResetNavigationButtons();
    // lParam is 0 when the page is shown by a call to ShowWindow, and not when its parent's state
    // changes; only the first moves the focus. The resets above must have run, as the choice
    // depends on which buttons are enabled.
    if (lParam == 0 && frame_) {
        // In order of preference: the first button that is both enabled and visible gets the
        // focus. WM_NEXTDLGCTL is used so that the default button's border moves along with it.
        for (int id : {CTopDialog::kNextId, CTopDialog::kBackId, CTopDialog::kCancelId}) {
            if (!frame_->IsButtonEnabled(id)) continue;
            ui::Window* button = frame_->GetDlgItem(id);
            if (!button || !button->Widget() || button->Widget()->isHidden()) continue;
            ::SendMessageW(frame_->GetSafeHwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button->GetSafeHwnd()), TRUE);
            break;
        }
    }
    return 0;
}

LRESULT CNestedInstallerDialog::OnSize(WPARAM, LPARAM)
{
    // The size sent with the message is not used; the frame's layout decides.
    FitToFrame();
    return 0;
}

LRESULT CNestedInstallerDialog::OnQueryNewPalette(WPARAM, LPARAM)
{
    // Every surface is true colour: there is no palette to realise.
    return FALSE;
}

void CNestedInstallerDialog::CSpecFileGenHelpDlg::SetText(const std::wstring& text)
{
    if (ui::Window* edit = GetDlgItem(kTextId)) {
        edit->SetWindowText(text);
        // Setting a text also shows the control, so the caller needs no separate step; SW_SHOWNA
        // does so without activating it.
        ShowWindow(edit->GetSafeHwnd(), SW_SHOWNA);
    }
}

void CNestedInstallerDialog::CSpecFileGenHelpDlg::SetCheckboxText(const std::wstring& text)
{
    if (ui::Window* box = GetDlgItem(kCheckboxId)) {
        box->SetWindowText(text);
        ShowWindow(box->GetSafeHwnd(), SW_SHOWNA);
    }
}

bool CNestedInstallerDialog::CSpecFileGenHelpDlg::IsChecked() const
{
    ui::Window* box = GetDlgItem(kCheckboxId);
    // A panel without the box counts as unchecked, and so does any state other than BST_CHECKED.
    return box && box->SendMessage(BM_GETCHECK) == BST_CHECKED;
}
