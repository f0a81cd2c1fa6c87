/*
 * A wizard page runs the notification check on a worker thread and shows how it goes. Activating
 * the page starts the worker, which hands its lists to the window thread by a blocking message;
 * the handlers there switch between the checking, error, report and no-notifications views. The
 * notification state kept by the distribution ties this together: it decides whether the page
 * shows, which title it bears and whether Next is blocked or needs confirming. The worker uses the
 * page through a plain pointer, so the page's destructor joins the thread before the object goes.
 */
#include "wizard/NotificationPage.h"

#include "app/OrlaInstallerApp.h"
#include "app/OrlaWorkerThread.h"
#include "app/PrivateWindowMessages.h"
#include "config/ConfigLog.h"
#include "engine/Distribution.h"
#include "platform/ui/controls.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/rich_edit_window.h"
#include "platform/ui/user32.h"
#include "platform/win32/clock.h"
#include "platform/win32/message_box.h"
#include "platform/win32/sync.h"
#include "wizard/FeatureInfoPage.h"
#include "wizard/FormatModifier.h"
#include "wizard/PageServices.h"
#include "wizard/RichTextWriter.h"
#include "wizard/TopDialog.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include <cstdlib>
#include <ostream>

namespace {

using ui::PBM_SETPOS;
using ui::PBM_SETRANGE;
using ui::PBM_SETSTEP;
using ui::PBM_STEPIT;

// The job the worker thread runs: the page's check.
struct NotificationCheckJob : CCmdTarget {
    explicit NotificationCheckJob(CPhoneHomeDialog* page) : page(page) {}
    // Not owned. The worker reads it, so the page must outlive the thread, which JoinCheck in the
    // destructor ensures.
    CPhoneHomeDialog* page;
};

// COLORREF keeps red in the lowest byte, so 0x000000FF is full red without green or blue.
constexpr COLORREF kNotificationRed = 0x000000FF;
// WM_CLEAR: deletes the selection.
constexpr UINT kNotificationClear = 0x0303;

}  // namespace

UI_BEGIN_MESSAGE_MAP(CPhoneHomeDialog, CNestedInstallerDialog)
    ui::OnMessage<&ThisClass::OnCheckStatus>(private_messages::kNotificationStatus),
    ui::OnMessage<&ThisClass::OnCheckEnded>(private_messages::kNotificationEnded),
    ui::OnMessage<&ThisClass::OnCheckStarts>(private_messages::kNotificationStarts),
    ui::OnMessage<&ThisClass::OnCheckErrorText>(private_messages::kNotificationErrorText),
    ui::OnMessage<&ThisClass::OnReport>(private_messages::kNotificationReport),
    ui::OnMessage<&ThisClass::OnTimer>(WM_TIMER),
    ui::OnNotify<&ThisClass::OnLink>(CPhoneHomeDialog::kReport, EN_LINK),
UI_END_MESSAGE_MAP()

CPhoneHomeDialog::CPhoneHomeDialog(eDialogState state, CTopDialog* frame) : CNestedInstallerDialog(kTemplate, state, frame) {}

CPhoneHomeDialog::~CPhoneHomeDialog()
{
    // Without the window the worker's messages fall through; then it may be stopped and waited for.
    if (GetSafeHwnd()) DestroyWindow();
    JoinCheck();
}

// Cancels a check that is still running, waits for the worker without a time limit, then frees the
// thread object and the job. The job goes only after the thread has ended, because the worker
// reads the page pointer from it. Clearing both pointers makes a second call harmless.
void CPhoneHomeDialog::JoinCheck()
{
    if (!thread_) return;
    if (running_)
        if (CDistribution* distribution = PageDistribution()) distribution->CancelNotificationCheck();
    // A message the worker sent before the window went is answered while waiting.
    while (WaitForSingleObject(thread_->m_hThread, 10) != WAIT_OBJECT_0) {
        MSG message{};
        // PeekMessageW delivers messages sent from other threads even when it removes nothing from
        // the queue. Without it, a worker blocked in SendMessageW and this loop would wait for
        // each other forever.
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    }
    delete thread_;
    thread_ = nullptr;
    delete job_;
    job_ = nullptr;
}

// Waits for the worker to end while still answering its sent messages; true when it ended or none
// was started, false once the time is exceeded. The thread object stays, so JoinCheck is still
// needed.
bool CPhoneHomeDialog::WaitForCheck(DWORD milliseconds)
{
    if (!thread_) return true;
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(thread_->m_hThread, 5) != WAIT_OBJECT_0) {
        MSG message{};
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to
        // 0x00000010 gives 32 milliseconds.
        if (GetTickCount() - start > milliseconds) return false;
    }
    return true;
}

UINT CPhoneHomeDialog::GetTitleId()
{
    CDistribution* distribution = PageDistribution();
    return distribution && distribution->GetNotificationState().messagesFound ? 310 : 118;
}

UINT CPhoneHomeDialog::GetSubtitleId()
{
    CDistribution* distribution = PageDistribution();
    return distribution && distribution->GetNotificationState().messagesFound ? 311 : 304;
}

bool CPhoneHomeDialog::GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont,
                                   std::wstring& text, RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour)
{
    const bool result = CNestedInstallerDialog::GetTextItem(info, index, defaultFont, text, rect, font, format, colour);
    // Title and subtitle follow the check's result on every repaint.
    if (index == 0) text = LoadPageString(GetTitleId());
    // The base call has to come first, since it fills in the configured text that these two items
    // replace; rectangle, font and colour stay as configured.
    if (index == 1) text = LoadPageString(GetSubtitleId());
    return result;
}

bool CPhoneHomeDialog::ShouldShow()
{
    CDistribution* distribution = PageDistribution();
    return distribution && distribution->GetNotificationState().showPage;
}

BOOL CPhoneHomeDialog::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    report_ = GetDlgItem(kReport);
    status_ = GetDlgItem(kStatus);
    progress_ = GetDlgItem(kProgress);
    icon_ = GetDlgItem(kIcon);
    if (report_) {
        report_->SendMessage(EM_AUTOURLDETECT, TRUE);
        // Adds link events to the mask already set, so other notifications stay on. Without
        // ENM_LINK the control sends no EN_LINK and OnLink is never reached.
        report_->SendMessage(EM_SETEVENTMASK, 0, report_->SendMessage(EM_GETEVENTMASK) | ENM_LINK);
    }
    if (auto* icon = dynamic_cast<ui::StaticControl*>(icon_))
        icon->SetIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    return TRUE;
}

void CPhoneHomeDialog::OnActivatePage()
{
    CDistribution* distribution = PageDistribution();
    if (!distribution) return;
    CDistribution::NotificationState& state = distribution->GetNotificationState();
    if (state.checkEnabled && state.checkPending) {
        // Cleared before the start, so coming back to the page does not launch a second check,
        // even if this start fails.
        state.checkPending = false;
        job_ = new NotificationCheckJob(this);
        thread_ = StartWorkerThread(&CPhoneHomeDialog::NotificationThread, job_, THREAD_PRIORITY_NORMAL, 0,
                                    CREATE_SUSPENDED, nullptr);
        if (thread_) {
            // Set while the thread is still suspended: a running thread could end and delete its
            // own object before JoinCheck waits on the handle and deletes it.
            thread_->m_bAutoDelete = FALSE;
            thread_->ResumeThread();
        } else {
            delete job_;
            job_ = nullptr;
            ConfigLog(4) << L"The notification check could not be started." << std::flush;
            ShowView(View::Error, PageString(325));
        }
    }
    // Repeated on each activation, because the navigation buttons are reset whenever the page
    // shows, which would enable Next again after a fatal result.
    if (state.fatalConditionFound) {
        EnableNext(false);
        FocusStatusLine();
    }
}

// Runs on the worker thread. SendMessageW returns only after OnReport has finished, so the address
// of the local lists stays valid there; a posted message would leave it dangling.
UINT CPhoneHomeDialog::NotificationThread(CCmdTarget* target)
{
    CPhoneHomeDialog* page = static_cast<NotificationCheckJob*>(target)->page;
    CDistribution* distribution = PageDistribution();
    if (!distribution) return 0;
    const HWND window = page->GetSafeHwnd();
    NotificationLists lists = distribution->CheckForNotifications(window);
    // The report is the window thread's to write: the control lives there.
    SendMessageW(window, private_messages::kNotificationReport, 0, reinterpret_cast<LPARAM>(&lists));
    distribution->ReportNotifications(lists);
    return 0;
}

// Rebuilds the whole report from the worker's lists, which are valid only during this call. The
// control is made writable for the edit, emptied by selecting everything and clearing it, and then
// set read-only again.
LRESULT CPhoneHomeDialog::OnReport(WPARAM, LPARAM lParam)
{
    const auto* lists = reinterpret_cast<const NotificationLists*>(lParam);
    auto* window = dynamic_cast<ui::RichEditWindow*>(report_);
    CDistribution* distribution = PageDistribution();
    if (!lists || !window || !window->Edit() || !distribution) return 0;
    ui::RichEditControl& edit = *window->Edit();
    edit.HandleMessage(EM_SETREADONLY, FALSE, 0);
    edit.HandleMessage(EM_SETSEL, 0, -1);
    edit.HandleMessage(kNotificationClear, 0, 0);
    for (const RichTextRun& run : distribution->BuildNotificationReport(*lists)) {
        FontEffectModifier<CFE_BOLD> bold(run.bold);
        FontColorModifier colour(run.red ? kNotificationRed : GetSysColor(COLOR_WINDOWTEXT));
        FontSizeModifier size(run.points);
        FormatModifierList list;
        list.Add(&bold);
        list.Add(&colour);
        // A run with zero points adds no size change and leaves the font size alone.
        if (run.points != 0) list.Add(&size);
        AppendFormattedText(edit, run.text, list, false);
    }
    edit.HandleMessage(EM_SETREADONLY, TRUE, 0);
    edit.HandleMessage(EM_SETSEL, 0, 0);
    return 0;
}

// The report and the status line exclude each other; the icon shows only for errors and the
// progress bar only while checking. The report view leaves the status text untouched. OnInitDialog
// must have looked up the controls first.
void CPhoneHomeDialog::ShowView(View view, const std::wstring& status)
{
    view_ = view;
    const bool report = view == View::Report;
    const bool checking = view == View::Checking;
    const bool error = view == View::Error;
    ShowWindow(report_->GetSafeHwnd(), report ? SW_SHOW : SW_HIDE);
    ShowWindow(status_->GetSafeHwnd(), report ? SW_HIDE : SW_SHOW);
    ShowWindow(icon_->GetSafeHwnd(), error ? SW_SHOW : SW_HIDE);
    ShowWindow(progress_->GetSafeHwnd(), checking ? SW_SHOW : SW_HIDE);
    if (!report) status_->SetWindowText(status);
}

void CPhoneHomeDialog::RedrawNow()
{
    InvalidateRect(GetSafeHwnd(), nullptr, TRUE);
    UpdateWindow(GetSafeHwnd());
}

void CPhoneHomeDialog::FocusStatusLine()
{
    // With TRUE as the last argument, WM_NEXTDLGCTL takes a window handle, and the dialog manager
    // moves the focus and updates the default button as well.
    if (status_) SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(status_->GetSafeHwnd()), TRUE);
}

// Turns a status code into a view; code 0 gives the report or the no-notifications text, depending
// on messagesFound. Unlisted codes keep the view.
LRESULT CPhoneHomeDialog::OnCheckStatus(WPARAM, LPARAM lParam)
{
    CDistribution* distribution = PageDistribution();
    switch (lParam) {
    case 0:
        if (distribution && distribution->GetNotificationState().messagesFound)
            ShowView(View::Report);
        else
            ShowView(View::NoNotifications, PageString(308));
        break;
    case 1:
        ShowView(View::Checking, PageString(306));
        break;
    case 3:
        ShowView(View::Error, PageString(309));
        break;
    case 4:
        ShowView(View::Error, PageString(324));
        break;
    case 5:
        ShowView(View::Error, PageString(325));
        break;
    default:
        break;
    }
    // Title and subtitle are painted from the current state, so the page must be repainted for
    // them to follow the new result.
    RedrawNow();
    return 0;
}

LRESULT CPhoneHomeDialog::OnCheckEnded(WPARAM, LPARAM)
{
    // After Back, the frame's buttons belong to another page, so a late end message must not
    // change them.
    if (!GetTopDialog() || GetTopDialog()->GetCurrentPage() != this) return 0;
    running_ = false;
    KillTimer(GetSafeHwnd(), kTimerId);
    timer_ = 0;
    CDistribution* distribution = PageDistribution();
    if (distribution && distribution->GetNotificationState().fatalConditionFound) {
        FocusStatusLine();
        EnableNext(false);
    } else {
        EnableNext(true, true);
    }
    EnableCancel(true);
    return 0;
}

LRESULT CPhoneHomeDialog::OnCheckStarts(WPARAM, LPARAM)
{
    running_ = true;
    progress_->SendMessage(PBM_SETPOS, 0);
    EnableNext(false);
    // Back is left as it is here; OnBack cancels the running check.
    EnableCancel(false);
    StartProgressAnimation();
    ShowView(View::Checking, PageString(306));
    return 0;
}

// Takes ownership of the text, which must therefore come from malloc or a relative. A null pointer
// shows an empty line, and freeing it does nothing.
LRESULT CPhoneHomeDialog::OnCheckErrorText(WPARAM, LPARAM lParam)
{
    auto* text = reinterpret_cast<wchar_t*>(lParam);
    ShowView(View::Error, text ? text : L"");
    RedrawNow();
    std::free(text);
    return 0;
}

// The bar shows elapsed time, not real progress: at 3 of 100 every 100 milliseconds, it reaches 99
// after 33 ticks, about 3.3 seconds.
void CPhoneHomeDialog::StartProgressAnimation()
{
    steps_ = 0;
    timer_ = SetTimer(GetSafeHwnd(), kTimerId, 100, nullptr);
    progress_->SendMessage(PBM_SETSTEP, 3);
    progress_->SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
}

LRESULT CPhoneHomeDialog::OnTimer(WPARAM wParam, LPARAM)
{
    if (wParam == kTimerId) progress_->SendMessage(PBM_STEPIT);
    return 0;
}

// Returning false keeps the wizard here. A critical warning needs a Yes, with No as the default
// button, unless the command line has already confirmed such warnings.
bool CPhoneHomeDialog::OnNext()
{
    CDistribution* distribution = PageDistribution();
    if (!distribution || !distribution->GetNotificationState().criticalWarningFound) return true;
    COrlaInstallerApp* app = GetOrlaApp();
    if (app && app->GetCmdLine().ConfirmCriticalWarnings()) return true;
    const std::wstring caption = GetTopDialog() ? GetTopDialog()->GetWindowText() : std::wstring();
    const HWND owner = GetTopDialog() ? GetTopDialog()->GetSafeHwnd() : GetSafeHwnd();
    if (MessageBoxW(owner, PageString(322).c_str(), caption.c_str(), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
        return false;
    // Clearing the flag after a Yes keeps the question from coming again on the next pass.
    distribution->GetNotificationState().criticalWarningFound = 0;
    return true;
}

bool CPhoneHomeDialog::OnBack()
{
    if (running_) {
        if (CDistribution* distribution = PageDistribution()) distribution->CancelNotificationCheck();
        // With this cleared, JoinCheck will not cancel a second time; the thread and job remain
        // until then.
        running_ = false;
        // The end of a cancelled check comes while another page shows, where it changes nothing.
        KillTimer(GetSafeHwnd(), kTimerId);
        timer_ = 0;
    }
    return true;
}

void CPhoneHomeDialog::OnLink(NMHDR* header, LRESULT* result)
{
    const auto* link = reinterpret_cast<const ENLINK*>(header);
    *result = 1;
    // EN_LINK also reports mouse moves and button presses over a link, so only the release of the
    // left button opens it.
    if (link->msg != WM_LBUTTONUP || !report_) return;
    OpenRichEditLink(GetSafeHwnd(), RichEditRangeText(*report_, link->chrg));
}
