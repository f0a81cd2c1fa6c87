/*
 * Runs the install on a worker thread while the window thread draws its progress and asks the
 * user's questions. OnActivatePage starts the thread. InstallThread calls the runner, whose
 * handler sends each installer message to the window and waits for the answer.
 * HandleInstallerMessage feeds the messages to model_, and ShowBars copies the model to the
 * controls. The two threads share pauseEvent_, which holds the installer back, and abandoned_,
 * which makes the handler answer Cancel by itself. The first exit code to reach Finish ends the
 * page. While a linked child setup runs, its messages drive bar 1039 and the place of the frame.
 */
#include "wizard/ProgressPage.h"

#include "app/OrlaInstallerApp.h"
#include "app/OrlaWorkerThread.h"
#include "app/FatalErrorReport.h"
#include "engine/Distribution.h"
#include "engine/InstallPageMessages.h"
#include "engine/InstallUiScope.h"
#include "engine/Part.h"
#include "platform/ui/controls.h"
#include "platform/ui/user32.h"
#include "platform/ui/window_frame.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/error_text.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/sync.h"
#include "platform/win32/sync_objects.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/KovoAutoPlay.h"
#include "toolbox/TextUtilities.h"
#include "wizard/LinkedWindowPlace.h"
#include "wizard/MediaPromptDlg.h"
#include "wizard/TopDialog.h"
#include "wizard/WindowPlacementCopy.h"
#include "app/PrivateWindowMessages.h"
#include "toolbox/FileVersion.h"
#include "platform/win32/os_version.h"
#include "wizard/PageServices.h"

#include <QFontMetrics>
#include <QWidget>

namespace {

constexpr UINT kProgressTemplate = 139;
constexpr int kOverallBar = 1038;
constexpr int kCurrentBar = 1039;
constexpr int kActionTitle = 1040;
constexpr int kPercentText = 1075;
constexpr int kStatusLine = 1097;
constexpr UINT kToggleStatusCommand = 32786;
constexpr UINT kInstallDoneMessage = 1031;

using ui::PBM_SETPOS;
using ui::PBM_SETRANGE32;

// The first common-controls version whose progress bar takes a 32-bit range.
constexpr ULONGLONG kRange32Version = 0x0004004700000000ull;  // 4.71
// Zero until the first page is constructed. The message map takes the address and not the value,
// so the number can be filled in later.
UINT linkedPlaceMessage = 0;

// The job the worker thread runs: the page's install.
struct ProgressInstallJob : CCmdTarget {
    explicit ProgressInstallJob(CProgressDialog* page) : page(page) {}
    CProgressDialog* page;
};

std::wstring ProgressResourceString(UINT id)
{
    return PageString(id);
}

// The resource text is the printf format itself, so its placeholders must fit two wide strings in
// this order. A longer result is cut at 4095 characters and stays terminated.
std::wstring PrintfString(UINT id, const wchar_t* first, const wchar_t* second)
{
    wchar_t buffer[4096] = {};
    _snwprintf_s(buffer, 4096, 4095, ProgressResourceString(id).c_str(), first, second);
    return buffer;
}

// Like PrintfString, but the second placeholder in the resource text must take an int.
std::wstring PrintfStringCode(UINT id, const wchar_t* name, int code)
{
    wchar_t buffer[4096] = {};
    _snwprintf_s(buffer, 4096, 4095, ProgressResourceString(id).c_str(), name, code);
    return buffer;
}

}  // namespace

// Takes at most three inserts. Missing ones become empty texts and a fourth is ignored. The
// argument pointers are borrowed from the vector, which has to stay unchanged until the text is
// formatted.
std::wstring ProgressPageString(UINT id, const std::vector<std::wstring>& inserts)
{
    const std::wstring format = ProgressResourceString(id);
    const wchar_t* a[3] = {L"", L"", L""};
    for (size_t i = 0; i < inserts.size() && i < 3; ++i) a[i] = inserts[i].c_str();
    std::wstring out;
    KovoToolbox::FormatMessageTextArgs(out, format.c_str(), a[0], a[1], a[2]);
    return out;
}

UI_BEGIN_MESSAGE_MAP(CProgressDialog, CNestedInstallerDialog)
    ui::OnMessage<&ThisClass::OnInstallerMessage>(kInstallerMessageToPage),
    ui::OnMessage<&ThisClass::OnInstallDone>(kInstallDoneMessage),
    ui::OnMessage<&ThisClass::OnPackageFailed>(kPackageFailedMessage),
    ui::OnMessage<&ThisClass::OnPackageCancelled>(kPackageCancelledMessage),
    ui::OnMessage<&ThisClass::OnMediaPrompt>(kMediaPromptMessage),
    ui::OnMessage<&ThisClass::OnTimer>(WM_TIMER),
    ui::OnCommand<&ThisClass::OnToggleStatusLine>(kToggleStatusCommand),
    ui::OnMessage<&ThisClass::OnLinkedStarted>(private_messages::kLinkedStarted),
    ui::OnMessage<&ThisClass::OnChildTopWindow>(private_messages::kChildTopWindow),
    ui::OnMessage<&ThisClass::OnChildLoadRange>(private_messages::kLoadRangeEnd),
    ui::OnMessage<&ThisClass::OnChildLoadStepSize>(private_messages::kLoadStarted),
    ui::OnMessage<&ThisClass::OnChildLoadStep>(private_messages::kLoadStep),
    ui::OnMessage<&ThisClass::OnChildLoadOver>(private_messages::kLoadOver),
    ui::OnMessage<&ThisClass::OnChildFrameClosing>(private_messages::kChildFrameClosing),
    ui::OnMessage<&ThisClass::OnLinkedEnded>(private_messages::kLinkedEnded),
    ui::OnMessage<&ThisClass::OnRespawnedProcess>(private_messages::kRespawnedProcess),
    ui::OnRegistered<&ThisClass::OnLinkedPlace>(&linkedPlaceMessage),
UI_END_MESSAGE_MAP()

namespace {

// A static inside the function is built at first use, so hooks can be set at any point of
// start-up.
CProgressDialog::InstallHooks& ProgressInstallHooks()
{
    static CProgressDialog::InstallHooks hooks;
    return hooks;
}

}  // namespace

// The version of the system's common controls, read once by the first page.
ULONGLONG CommonControlsVersion()
{
    // Stays 0 when the folder or the file version cannot be read. That compares below
    // kRange32Version, so OnChildLoadRange then takes the older 16-bit message.
    static const ULONGLONG version = [] {
        wchar_t folder[MAX_PATH] = {};
        ULONGLONG value = 0;
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        // GetSystemDirectoryW returns the size it needs when the buffer is too small, so a length
        // of MAX_PATH or more means that folder holds no path.
        if (length == 0 || length >= MAX_PATH) return value;
        const std::wstring path = std::wstring(folder) + L"\\comctl32.dll";
        return KovoToolbox::GetFileVersion64(path.c_str(), value) ? value : 0;
    }();
    return version;
}

CProgressDialog::InstallHooks CProgressDialog::SetInstallHooks(InstallHooks hooks)
{
    // After the swap the parameter holds the old hooks, which the caller can keep and put back.
    // Pages already made are unaffected, as the constructor copies what it uses.
    std::swap(ProgressInstallHooks(), hooks);
    return hooks;
}

// The distribution comes from the hooks, else from the application, else it is null, and the code
// that uses it checks for that.
CProgressDialog::CProgressDialog(eDialogState state, CTopDialog* frame)
    : CNestedInstallerDialog(kProgressTemplate, state, frame),
      distribution_(ProgressInstallHooks().distribution ? ProgressInstallHooks().distribution
                    : GetOrlaApp()                         ? GetOrlaApp()->GetDistribution()
                                                           : nullptr)
{
    // Manual reset and signalled from the start: the installer's handler passes freely until
    // ConfirmCancel resets the event.
    pauseEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CommonControlsVersion();
    linkedPlaceMessage = LinkedPlaceMessage();
    // With neither a hook nor a distribution the runner stays empty, and InstallThread ends with
    // 1603.
    if (ProgressInstallHooks().runner) {
        runner_ = ProgressInstallHooks().runner;
    } else if (distribution_) {
        runner_ = [this](HWND page, INSTALLUI_HANDLERW handler, DWORD filter, void* context) {
            return distribution_->InstallWithProgress(page, handler, filter, context);
        };
    }
    if (ProgressInstallHooks().lookup) {
        lookup_ = ProgressInstallHooks().lookup;
        return;
    }
    // Both default functions capture this page, so they must not be called after it is gone.
    // Without a distribution the lookup answers count of count, such as 2 of 2, with an empty
    // name.
    lookup_ = [this](int count) {
        ProgressPackage package;
        package.index = count;
        package.total = count;
        if (!distribution_) return package;
        package.oemBuilt = distribution_->IsOemBuilt();
        // Parts are counted first and patches after them. With 3 parts and 1 patch the total is 4
        // and the fourth start is marked as a patch. A fifth start raises the total to 5, so the
        // index never passes the total. With no parts to install, nothing is marked as a patch.
        const int parts = std::max(distribution_->GetPartsToInstall(), 0);
        package.total = std::max(parts + distribution_->GetRequiredPatchCount(), count);
        if (CPart* part = distribution_->GetCurrentPart()) {
            package.name = part->productName;
            package.removing = !part->WillInstall() && part->WillRemove();
        }
        package.patch = count > parts && parts > 0;
        return package;
    };
}

CProgressDialog::~CProgressDialog()
{
    // The install thread must be gone before the distribution it works on.
    JoinInstallThread();
    for (; autoPlaySuppressions_ > 0; --autoPlaySuppressions_) KovoToolbox::RestoreAutoPlay();
    if (pauseEvent_) CloseHandle(pauseEvent_);
}

// Waits without limit until the install thread has ended, then frees the thread object and its
// job. Does nothing when no thread was started or it was already joined.
void CProgressDialog::JoinInstallThread()
{
    if (!thread_) return;
    // A handler held at the pause could not return, and the wait below would never end.
    SetEvent(pauseEvent_);
    WaitForSingleObject(thread_->m_hThread, INFINITE);
    delete thread_;
    thread_ = nullptr;
    // The job goes after the wait because InstallThread reads the page pointer from it.
    delete job_;
    job_ = nullptr;
}

HWND CProgressDialog::FrameWindow() const { return GetTopDialog() ? GetTopDialog()->GetSafeHwnd() : nullptr; }

BOOL CProgressDialog::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    // The frame's title is kept as the caption of the message boxes for the installer's messages
    // and the cancel question.
    if (GetTopDialog()) caption_ = GetTopDialog()->GetWindowText();
    ShowBars();
    SetDlgItemTextW(GetSafeHwnd(), kActionTitle, L"");
    SetStatusLine(L"");
    // The action title is one line of the dialog font high, whatever the template gives it.
    if (ui::Window* title = GetDlgItem(kActionTitle)) {
        ScaleChild(*title);
        QWidget* w = title->Widget();
        w->setGeometry(w->x(), w->y(), w->width(), QFontMetrics(w->font()).height());
    }
    return TRUE;
}

void CProgressDialog::SetStatusLine(const std::wstring& text) { SetDlgItemTextW(GetSafeHwnd(), kStatusLine, text.c_str()); }

// Copies the whole model to the controls, so callers change the model first and then call this.
// The range is set before the position, because a progress bar limits a position to the range it
// has at that moment.
void CProgressDialog::ShowBars()
{
    // While a linked child runs, bar 1039 shows the child's load and the install's own bars stand still.
    if (linkedChildRunning_) return;
    const ProgressBarState& overall = model_.Overall();
    const ProgressBarState& current = model_.Current();
    const HWND page = GetSafeHwnd();
    SendDlgItemMessageW(page, kOverallBar, PBM_SETRANGE32, static_cast<WPARAM>(overall.low), overall.high);
    SendDlgItemMessageW(page, kOverallBar, PBM_SETPOS, static_cast<WPARAM>(overall.position), 0);
    SendDlgItemMessageW(page, kCurrentBar, PBM_SETRANGE32, static_cast<WPARAM>(current.low), current.high);
    SendDlgItemMessageW(page, kCurrentBar, PBM_SETPOS, static_cast<WPARAM>(current.position), 0);
    SetDlgItemTextW(page, kPercentText, ProgressPageString(326, {std::to_wstring(model_.Percent())}).c_str());
}

// The page moves on through Finish and not through Next, so Cancel is the one button left enabled.
void CProgressDialog::ResetNavigationButtons()
{
    EnableNext(false);
    EnableBack(false);
    EnableCancel(true);
}

void CProgressDialog::OnActivatePage()
{
    // The page may be activated again, but the install must run once. thread_ stays set until the
    // destructor joins it, and finished_ covers a thread that could not be started.
    if (thread_ || finished_) return;
    model_ = ProgressModel();
    initializeCount_ = 0;
    ShowBars();
    job_ = new ProgressInstallJob(this);
    // Started suspended so that m_bAutoDelete is cleared before the thread can run.
    // JoinInstallThread waits on the handle in the thread object and deletes it, so the object
    // must not delete itself when the thread ends.
    thread_ = StartWorkerThread(&CProgressDialog::InstallThread, job_, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
    if (!thread_) {
        // Nothing would ever end the page: the user is told why and the install ends as failed.
        const DWORD error = GetLastError();
        delete job_;
        job_ = nullptr;
        wchar_t details[512] = {};
        const wchar_t* text = win32::SystemErrorText(error);
        _snwprintf_s(details, 512, 511, L"Windows Error %d: %s", static_cast<int>(error), text ? text : L"");
        ReportFatalError(L"The installation could not be started.", details, true, true);
        // 1603 is Windows Installer's code for a failed install. Finish also sets finished_, so
        // activating the page again does not retry.
        Finish(1603);
        return;
    }
    thread_->m_bAutoDelete = FALSE;
    thread_->ResumeThread();
}

// Body of the install thread. It touches no control; the result goes to the window as a posted
// message and is also the thread's exit code.
UINT CProgressDialog::InstallThread(CCmdTarget* target)
{
    CProgressDialog* page = static_cast<ProgressInstallJob*>(target)->page;
    const HWND window = page->GetSafeHwnd();
    int result = 1603;
    try {
        result = page->runner_ ? page->runner_(window, &CProgressDialog::InstallerHandler, kProgressPageMessageFilter, page)
                               : 1603;
    } catch (...) {
        // A failed install is never reported as success; the wrapper reports the error itself.
        PostMessageW(window, kInstallDoneMessage, 1603, 0);
        throw;
    }
    // Posted and not sent: the thread does not wait for the page to handle it, so the window
    // thread can join this thread without each waiting for the other.
    PostMessageW(window, kInstallDoneMessage, static_cast<WPARAM>(result), 0);
    return static_cast<UINT>(result);
}

// Runs on the thread that does the install, with the page as context. Its return value is the
// installer's answer: a button code, or 0 for a message the page does not handle.
int CProgressDialog::InstallerHandler(LPVOID context, UINT messageType, LPCWSTR message)
{
    auto* page = static_cast<CProgressDialog*>(context);
    if (page->abandoned_) return IDCANCEL;
    // While the user is deciding about a cancel, the installer is held here.
    WaitForSingleObject(page->pauseEvent_, INFINITE);
    // Checked again because the watchdog may have fired during the wait. OnTimer sets abandoned_
    // before it signals the event, so a handler woken by it sees the flag.
    if (page->abandoned_) return IDCANCEL;
    InstallerMessage m{messageType, message};
    // SendMessageW returns only when the window thread has answered, so the record on this stack
    // and the installer's text stay valid while the page reads them.
    return static_cast<INT>(SendMessageW(page->GetSafeHwnd(), kInstallerMessageToPage, 0, reinterpret_cast<LPARAM>(&m)));
}

LRESULT CProgressDialog::OnInstallerMessage(WPARAM, LPARAM lParam)
{
    const auto* m = reinterpret_cast<const InstallerMessage*>(lParam);
    // Catches a message that was already on its way to the window when the watchdog gave up.
    if (abandoned_) return IDCANCEL;
    const UINT flags = m->type & 0x00FFFFFFu;
    const int answer = HandleInstallerMessage(m->type, m->text ? m->text : L"");
    // A confirmed cancel takes effect on the installer here, when its next message is answered,
    // and not at the moment the user presses Yes.
    return AnswerAfterCancel(cancelRequested_, flags, answer);
}

int CProgressDialog::Box(const std::wstring& text, const std::wstring& caption, UINT flags)
{
    return MessageBoxW(GetSafeHwnd(), text.c_str(), caption.c_str(), flags);
}

// The top byte of the type is the kind of message, and the low 24 bits are message box flags. For
// example, 0x01000010 is kind 1, an error, with flags 0x10, the stop icon. A result of 1 means
// handled and 0 leaves the message to the installer; boxes return the button pressed.
int CProgressDialog::HandleInstallerMessage(UINT type, const std::wstring& text)
{
    const UINT flags = type & 0x00FFFFFFu;
    switch (type >> 24) {
    case 0x00: return Box(text, caption_, flags | MB_SETFOREGROUND);
    case 0x01:
        // An error without box flags is not shown now. It is kept for AskAfterFailure, which adds
        // it to the question if the package fails with 1603.
        if (flags == 0) {
            lastErrorText_ = text;
            return 1;
        }
        return Box(packageName_ + L":\n\n" + text, caption_, flags | MB_SETFOREGROUND);
    case 0x02: return Box(text, caption_, flags);
    case 0x03: return Box(text, caption_, flags | MB_SETFOREGROUND);
    case 0x07: return Box(text, caption_, flags | MB_SETFOREGROUND);
    case 0x08: {
        // The separator depends on the language of the user interface and stays empty when there
        // is no application object.
        wchar_t separator[16] = {};
        if (COrlaInstallerApp* app = GetOrlaApp()) KovoToolbox::GetLanguageText(app->GetUILanguage(), separator);
        SetDlgItemTextW(GetSafeHwnd(), kActionTitle, ActionTitleOf(text, separator, ProgressResourceString(25)).c_str());
        return 1;
    }
    case 0x09:
        model_.ActionData();
        ShowBars();
        return 1;
    case 0x0A: {
        // Progress text the model cannot read is answered with 0, as not handled; the bars are
        // redrawn in both cases.
        const bool readable = model_.Progress(text);
        ShowBars();
        return readable ? 1 : 0;
    }
    case 0x0B: return 1;
    case 0x0C: StartPackage(); return 1;
    case 0x0D:
        model_.EndPackage();
        ShowBars();
        return 1;
    case 0x0E: return 1;
    default: return 0;
    }
}

// Resets what belongs to one package. Without this, the last error text or the retry count of the
// previous package would show up in the next one's failure question.
void CProgressDialog::StartPackage()
{
    lastErrorText_.clear();
    retryCount_ = 0;
    // The count is raised before the lookup, so the first package asks with 1.
    const ProgressPackage package = lookup_(++initializeCount_);
    packageName_ = package.name;
    model_.StartPackage(package.index, package.total);
    const std::wstring index = std::to_wstring(package.index), total = std::to_wstring(package.total);
    // The order decides: an OEM-built distribution gets a text with numbers only, then a patch has
    // its own text, and only then does removing or installing matter.
    if (package.oemBuilt) SetStatusLine(ProgressPageString(5015, {index, total}));
    else if (package.patch) SetStatusLine(ProgressPageString(191, {package.name, index, total}));
    else SetStatusLine(ProgressPageString(package.removing ? 158 : 125, {package.name, index, total}));
    SetDlgItemTextW(GetSafeHwnd(), kActionTitle, L"");
    ShowBars();
}

bool CProgressDialog::ConfirmCancel()
{
    // A second request is ignored while the first is pending, so there is one question and one
    // watchdog.
    if (cancelRequested_ || finished_) return false;
    // The installer waits at its next message while the user decides.
    ResetEvent(pauseEvent_);
    const int answer = MessageBoxW(FrameWindow(), ProgressResourceString(124).c_str(), caption_.c_str(),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer == IDYES) {
        // Set before the event is signalled below, so the message held at the pause is already
        // answered as cancelled.
        cancelRequested_ = true;
        BeginWaitCursor();
        // From here the installer has 15 seconds. OnPackageCancelled, a failure question or the
        // end of the install stops the timer; otherwise OnTimer gives up on the installer.
        SetTimer(GetSafeHwnd(), kWatchdogTimer, kWatchdogMilliseconds, nullptr);
    }
    // Signalled for both answers, since after a No the install has to go on.
    SetEvent(pauseEvent_);
    return false;
}

// The cancel has arrived, so the watchdog and the wait cursor end. Clearing the flag lets the user
// cancel again later.
LRESULT CProgressDialog::OnPackageCancelled(WPARAM, LPARAM)
{
    KillTimer(GetSafeHwnd(), kWatchdogTimer);
    EndWaitCursor();
    cancelRequested_ = false;
    return 1;
}

LRESULT CProgressDialog::OnTimer(WPARAM wParam, LPARAM)
{
    if (wParam != kWatchdogTimer) return 0;
    // Stopped first, because a window timer repeats and the box below handles messages while it is
    // open; it would fire again every 15 seconds.
    KillTimer(GetSafeHwnd(), kWatchdogTimer);
    // The install thread is not killed: from now on every installer message gets Cancel at once, the engine's
    // abort stops it between packages, and the thread is joined before the page goes.
    abandoned_ = true;
    if (distribution_) distribution_->SignalAbort();
    // Wakes a handler still held at the pause, which then finds abandoned_ set and returns Cancel.
    SetEvent(pauseEvent_);
    EndWaitCursor();
    AskAfterFailure(kCancelTimeOutCode, packageName_, false);
    cancelRequested_ = false;
    // 1602 is Windows Installer's code for an install the user cancelled.
    Finish(1602);
    return 0;
}

// If the watchdog has already ended the page with 1602, the thread's own result still arrives here
// and Finish drops it.
LRESULT CProgressDialog::OnInstallDone(WPARAM wParam, LPARAM)
{
    Finish(static_cast<int>(wParam));
    return 0;
}

// The first exit code wins and later calls do nothing. The frame is sent the code before it is
// told to advance, so it knows the result when it picks the next page.
void CProgressDialog::Finish(int exitCode)
{
    if (finished_) return;
    finished_ = true;
    KillTimer(GetSafeHwnd(), kWatchdogTimer);
    // The frame takes the result as its exit code and moves on.
    if (CTopDialog* frame = GetTopDialog()) {
        ::SendMessageW(frame->GetSafeHwnd(), private_messages::kInstallEnded, static_cast<WPARAM>(exitCode), 0);
        frame->AdvanceToNextState(true);
    }
}

// Returns the answer to whoever reported the failure. The record is read during the call, so it
// must live that long; a null record gives an empty name and no own return code.
LRESULT CProgressDialog::OnPackageFailed(WPARAM wParam, LPARAM lParam)
{
    const auto* failure = reinterpret_cast<const PackageFailure*>(lParam);
    const std::wstring name = failure && failure->packageName ? failure->packageName : L"";
    return AskAfterFailure(static_cast<int>(wParam), name, failure && failure->ownReturnCode);
}

// Turns an exit code into an answer: 1 for success, the button pressed where a box asks, IDRETRY
// for a silent retry, or IDCANCEL after the time-out.
int CProgressDialog::AskAfterFailure(int code, const std::wstring& name, bool ownReturnCode)
{
    // The question may stay open for longer than 15 seconds, and the watchdog must not fire
    // meanwhile.
    KillTimer(GetSafeHwnd(), kWatchdogTimer);
    const std::wstring error = ProgressResourceString(5002);
    const UINT question = MB_YESNO | MB_ICONEXCLAMATION | MB_SETFOREGROUND;
    switch (code) {
    case 0: return 1;
    case 1603:
        return Box(lastErrorText_.empty() ? PrintfString(20004, name.c_str(), L"")
                                          : PrintfString(20005, name.c_str(), lastErrorText_.c_str()),
                   error, question);
    case 1618:
        // 1618 means that another installation is running. The first three failures each wait a
        // second and retry unasked. The fourth sets the count back to 0 and asks, so a Retry there
        // allows three more silent attempts.
        if (++retryCount_ <= 3) {
            Sleep(1000);
            return IDRETRY;
        }
        retryCount_ = 0;
        return Box(ProgressResourceString(20002), error, MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    case kCancelTimeOutCode:
        Box(ProgressResourceString(20003), error, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
        if (distribution_) distribution_->SetPartsToInstall(0);
        // The box has only an OK button, so the answer is Cancel whatever the user does.
        return IDCANCEL;
    default:
        // A package's own return code is no Windows error number, so the number itself is shown
        // and no system text is looked up.
        if (ownReturnCode) return Box(PrintfStringCode(20006, name.c_str(), code), error, question);
        const wchar_t* text = win32::SystemErrorText(static_cast<DWORD>(code));
        return Box(PrintfString(20005, name.c_str(), text ? text : L""), error, question);
    }
}

// Answers 1 when the media is present and 2 when it is not, or when no prompt was passed.
LRESULT CProgressDialog::OnMediaPrompt(WPARAM wParam, LPARAM lParam)
{
    auto* prompt = reinterpret_cast<MediaPrompt*>(wParam);
    auto* answer = reinterpret_cast<MediaPromptAnswer*>(lParam);
    int result = 2;
    if (prompt) {
        bool present = prompt->IsMediaPresent();
        COrlaInstallerApp* app = GetOrlaApp();
        // The folder from the command line is tried before the user is asked, and it counts only
        // if the media is found there.
        if (!present && app && !app->GetCmdLine().GetDiskPromptDir().empty()) {
            prompt->SetMediaPath(app->GetCmdLine().GetDiskPromptDir());
            present = prompt->IsMediaPresent();
        }
        if (!present) {
            // Ended when the page goes, as the prompt itself starts and ends one of its own.
            KovoToolbox::SuppressAutoPlay();
            ++autoPlaySuppressions_;
            if (CTopDialog* frame = GetTopDialog()) frame->BringToAttention();
            CMediaPromptDlg dialog(*prompt, this);
            present = dialog.DoModal() == IDOK;
        }
        result = present ? 1 : 2;
    }
    if (answer) {
        answer->answer = result;
        // Signalled after the answer is written, so a thread waiting on the event reads the
        // finished value.
        if (answer->event) SetEvent(answer->event);
    }
    return 0;
}

void CProgressDialog::OnToggleStatusLine()
{
    const HWND line = ::GetDlgItem(GetSafeHwnd(), kStatusLine);
    ShowWindow(line, IsWindowVisible(line) ? SW_HIDE : SW_SHOW);
}

// ---- a linked child setup ----

LRESULT CProgressDialog::OnLinkedStarted(WPARAM, LPARAM name)
{
    // From here ShowBars returns at once, so the range and position set below belong to the child
    // until OnLinkedEnded.
    linkedChildRunning_ = true;
    const HWND page = GetSafeHwnd();
    for (const int id : {kPercentText, kOverallBar, kStatusLine}) ShowWindow(::GetDlgItem(page, id), SW_HIDE);
    model_.ClearPhaseTotal();
    const wchar_t* title = reinterpret_cast<const wchar_t*>(name);
    SetDlgItemTextW(page, kActionTitle, ProgressPageString(268, {title ? title : L""}).c_str());
    // A range to start with, used until the child reports its own through OnChildLoadRange.
    SendDlgItemMessageW(page, kCurrentBar, PBM_SETRANGE32, 0, 100);
    SendDlgItemMessageW(page, kCurrentBar, PBM_SETPOS, 0, 0);
    CTopDialog* frame = GetTopDialog();
    // Remembers whether the user was working in this frame. OnChildTopWindow brings the frame
    // forward only then, so it does not take the keyboard from another program.
    frameWasForeground_ = frame && frame->Widget() && ui::TopLevelWithKeyboard() == frame->Widget();
    // Places left from an earlier child must not be used for this one.
    childPlace_.reset();
    placeBeforeChild_.reset();
    // The name by which the child's process reaches this page: the frame's door.
    return reinterpret_cast<LRESULT>(frame ? frame->GetSharedWindow() : nullptr);
}

LRESULT CProgressDialog::OnChildTopWindow(WPARAM, LPARAM)
{
    CTopDialog* frame = GetTopDialog();
    if (frameWasForeground_ && frame && frame->Widget()) {
        frame->Widget()->raise();
        frame->Widget()->activateWindow();
    }
    return 0;
}

// PBM_GETRANGE with FALSE returns the upper limit. Once the bar is full, at 100 of 100 for
// example, a new range is ignored, so a finished load does not start over.
LRESULT CProgressDialog::OnChildLoadRange(WPARAM lower, LPARAM upper)
{
    const HWND bar = ::GetDlgItem(GetSafeHwnd(), kCurrentBar);
    const LRESULT range = SendMessageW(bar, ui::PBM_GETRANGE, FALSE, 0);
    if (SendMessageW(bar, ui::PBM_GETPOS, 0, 0) >= range) return 0;
    // The older message carries both limits as 16-bit words in one parameter, so an upper limit of
    // 70000 would arrive as 4464.
    if (CommonControlsVersion() >= kRange32Version)
        SendMessageW(bar, PBM_SETRANGE32, lower, upper);
    else
        SendMessageW(bar, ui::PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lower), static_cast<WORD>(upper)));
    return 0;
}

LRESULT CProgressDialog::OnChildLoadStepSize(WPARAM step, LPARAM)
{
    return SendDlgItemMessageW(GetSafeHwnd(), kCurrentBar, ui::PBM_SETSTEP, step, 0);
}

// PBM_SETSTEP returns the step it replaces, so setting 0 reads the step and the second call puts
// it back. The new position stops at the upper limit, where PBM_STEPIT would start again from the
// beginning: at 95 with step 10 and limit 100, the bar goes to 100.
LRESULT CProgressDialog::OnChildLoadStep(WPARAM, LPARAM)
{
    const HWND bar = ::GetDlgItem(GetSafeHwnd(), kCurrentBar);
    const LRESULT step = SendMessageW(bar, ui::PBM_SETSTEP, 0, 0);
    SendMessageW(bar, ui::PBM_SETSTEP, static_cast<WPARAM>(step), 0);
    const LRESULT upper = SendMessageW(bar, ui::PBM_GETRANGE, FALSE, 0);
    const LRESULT next = std::min<LRESULT>(SendMessageW(bar, ui::PBM_GETPOS, 0, 0) + step, upper);
    return SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(next), 0);
}

LRESULT CProgressDialog::OnChildLoadOver(WPARAM, LPARAM)
{
    // The child's frame shows in this frame's place: where this frame was is kept for the child's question.
    CTopDialog* frame = GetTopDialog();
    // A frame already hidden is left alone, so a repeated message cannot overwrite the place
    // stored the first time.
    if (!frame || !frame->Widget() || frame->Widget()->isHidden()) return 0;
    placeBeforeChild_ = std::make_unique<LinkedWindowPlace>(PlaceOfFrame(frame->Widget()));
    ShowWindow(frame->GetSafeHwnd(), SW_HIDE);
    return 0;
}

LRESULT CProgressDialog::OnChildFrameClosing(WPARAM, LPARAM)
{
    CTopDialog* frame = GetTopDialog();
    if (!frame || !frame->Widget()) return 0;
    // A child that never said where it was leaves this frame where it was.
    LinkedWindowPlace child = childPlace_ ? *childPlace_ : PlaceOfFrame(frame->Widget());
    // The frame may be hidden by now, and its own show command would then keep it hidden.
    if (!childPlace_) child.showCommand = SW_SHOWNORMAL;
    placementCopy_ = std::make_unique<CWindowPlacementCopy>();
    // The place is only captured here; OnLinkedEnded applies it once the child has ended.
    placementCopy_->Capture(PlacementOf(child, frame->GetSafeHwnd()), child.foreground, frame->GetSafeHwnd());
    return 0;
}

LRESULT CProgressDialog::OnLinkedEnded(WPARAM, LPARAM)
{
    linkedChildRunning_ = false;
    // From now on a question about the place is answered with where the frame really is.
    placeBeforeChild_.reset();
    if (placementCopy_) {
        placementCopy_->Apply(true);
        placementCopy_.reset();
    } else if (CTopDialog* frame = GetTopDialog(); frame && frame->Widget() && frame->Widget()->isHidden()) {
        // A child that ended without a word (it failed, or was killed) must not leave the master hidden; the
        // keyboard stays where the user put it.
        ShowWindow(frame->GetSafeHwnd(), SW_SHOWNA);
    }
    return 0;
}

// Hands out the thread and process ids that the frame keeps for a respawned process, and returns
// the process id. Without a frame both are 0, and a null output pointer is skipped.
LRESULT CProgressDialog::OnRespawnedProcess(WPARAM threadOut, LPARAM processOut)
{
    LPARAM lParam = 0;
    WPARAM wParam = 0;
    if (CTopDialog* frame = GetTopDialog()) frame->GetSpawnParameters(lParam, wParam);
    if (auto* thread = reinterpret_cast<DWORD*>(threadOut)) *thread = static_cast<DWORD>(wParam);
    if (auto* process = reinterpret_cast<DWORD*>(processOut)) *process = static_cast<DWORD>(lParam);
    return lParam;
}

LRESULT CProgressDialog::OnLinkedPlace(WPARAM packed, LPARAM kind)
{
    CTopDialog* frame = GetTopDialog();
    if (kind == kLinkedPlaceQuestion) {
        // While the child shows in this frame's place the frame is hidden, so the answer is the
        // place stored just before hiding.
        if (placeBeforeChild_ && linkedChildRunning_) return static_cast<LRESULT>(PackLinkedPlace(*placeBeforeChild_));
        return static_cast<LRESULT>(frame ? PackLinkedPlace(PlaceOfFrame(frame->Widget())) : 0);
    }
    LinkedWindowPlace place;
    // A report counts only while a child runs and only if it unpacks, so a late one cannot move
    // the frame. The last report received is the one used.
    if (kind == kLinkedPlaceReport && linkedChildRunning_ && UnpackLinkedPlace(static_cast<uint64_t>(packed), place))
        childPlace_ = std::make_unique<LinkedWindowPlace>(place);
    return 0;
}
