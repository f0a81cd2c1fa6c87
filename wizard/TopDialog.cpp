/*
 * Runs the wizard frame: it owns the pages, decides which one comes next and yields the exit code.
 * Next and Back enter through Navigate, which asks the current page, then AdvanceToNextState walks
 * the page order and ShowDialogState tries each candidate, building pages on first use. history_
 * holds the pages passed on the way; it feeds Back and lets earlier pages veto later ones.
 * Everything asked of the program goes through the functions in environment_. The wizard ends
 * through EndDialog, and RunModalLoop then returns exitCode_, which an install-ended message may
 * have set before.
 */
#include "wizard/TopDialog.h"

#include "app/OrlaInstallerApp.h"
#include "app/PrivateWindowMessages.h"
#include "app/WindowUtilities.h"
#include "engine/Distribution.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_font.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/window_frame.h"
#include "platform/win32/clock.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/pe_resources.h"
#include "wizard/LinkedWindowPlace.h"
#include "wizard/PageFactory.h"
#include "wizard/RebootDialog.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

namespace {

// This and kFrameShutDownAnswer must equal the values CRebootDialog passes to EndDialog, or
// PromptForRestart would take a chosen restart for a refusal.
constexpr UINT kFrameRestartAnswer = 3;
constexpr UINT kFrameIcon = 128;
constexpr UINT kAttentionFlashes = 5;
constexpr UINT kFrameShutDownAnswer = 1083;

// Pages shown neither while writing a spec file nor, for the second list, inside a suite.
bool SkippedInSpecFileGeneration(eDialogState state)
{
    return state == 4 || (state >= 10 && state <= 17);
}
// Consulted only while a spec file is generated; in an ordinary suite run this list hides nothing.
bool SkippedInSuite(eDialogState state) { return state == 2 || state == 5 || state == 6 || state == 18; }

// The message map holds the address of this variable, so the constructor registers the message
// before the window can receive it.
UINT frameSpawnMessage = 0;

}  // namespace

UI_BEGIN_MESSAGE_MAP(CTopDialog, CBaseDialog)
    ui::OnCommand<&ThisClass::OnNextButton>(CTopDialog::kNextId),
    ui::OnCommand<&ThisClass::OnBackButton>(CTopDialog::kBackId),
    ui::OnCommandRange<&ThisClass::OnExtraButton>(CTopDialog::kFirstExtraButton, CTopDialog::kLastExtraButton),
    ui::OnMessage<&ThisClass::OnSize>(WM_SIZE),
    ui::OnMessage<&ThisClass::OnActivate>(WM_ACTIVATE),
    ui::OnMessage<&ThisClass::OnSetExitCode>(private_messages::kInstallEnded),
    ui::OnMessage<&ThisClass::OnWaitCursorMessage>(private_messages::kWaitCursor),
    ui::OnRegistered<&ThisClass::OnSpawn>(&frameSpawnMessage),
UI_END_MESSAGE_MAP()

UINT CTopDialog::SpawnMessage()
{
    // Windows gives the same number to each process that registers this text, so the text is part
    // of the contract between them. A failed registration leaves 0 and is tried again on the next
    // call.
    if (!frameSpawnMessage) frameSpawnMessage = RegisterWindowMessageW(L"QVInstallerSpawn");
    return frameSpawnMessage;
}

// Each function looks up the application when it is called, not when the environment is made.
// Without an application, pages are shown, no condition skips them, no spec file is generated and
// no restart is offered.
CTopDialog::Environment CTopDialog::ProgramEnvironment()
{
    Environment e;
    e.shouldShowDialog = [](eDialogState state) {
        COrlaInstallerApp* app = GetOrlaApp();
        return app ? app->ShouldShowDialog(state, false, false) : true;
    };
    e.skipCondition = [](eDialogState state) {
        COrlaInstallerApp* app = GetOrlaApp();
        CDistribution* distribution = app ? app->GetDistribution() : nullptr;
        if (!distribution) return false;
        std::wstring condition;
        distribution->GetDialogCondition(state, condition);
        // The condition is one for skipping: only a result of 1 leaves the page out. An empty
        // condition, or any other result, lets it through.
        return !condition.empty() && distribution->EvaluateCondition(condition) == 1;
    };
    e.specFileGeneration = [] {
        COrlaInstallerApp* app = GetOrlaApp();
        return app && app->GetCmdLine().GenerateSpecFile();
    };
    e.runningInSuite = [] {
        COrlaInstallerApp* app = GetOrlaApp();
        return app && app->GetDistribution() && app->GetDistribution()->IsRunningInSuite();
    };
    e.writeSpecFile = [] {
        COrlaInstallerApp* app = GetOrlaApp();
        if (app && app->GetDistribution()) app->GetDistribution()->WriteSpecFile();
    };
    e.rebootAllowed = [] {
        COrlaInstallerApp* app = GetOrlaApp();
        return app && app->IsRebootAllowed(false, false);
    };
    e.distributionTitle = []() -> std::wstring {
        COrlaInstallerApp* app = GetOrlaApp();
        const wchar_t* title = app ? app->GetDistributionTitle() : nullptr;
        // A null title is turned into an empty text, since a std::wstring must not be built from a
        // null pointer.
        return title ? title : L"";
    };
    e.masterWindow = []() -> HWND {
        COrlaInstallerApp* app = GetOrlaApp();
        return app ? app->GetCmdLine().GetMasterWindow() : nullptr;
    };
    e.missingPage = [](eDialogState state) {
        if (COrlaInstallerApp* app = GetOrlaApp())
            app->GetLog(2, 0) << L"The wizard has no page for state " << state << L"; it goes on with the next one."
                              << std::flush;
    };
    e.refusedMessage = [](const std::wstring& text) {
        if (COrlaInstallerApp* app = GetOrlaApp()) app->GetLog(2, 0) << text << std::flush;
    };
    return e;
}

CTopDialog::CTopDialog(ui::Window* parent) : CTopDialog(parent, ProgramEnvironment()) {}

CTopDialog::CTopDialog(ui::Window* parent, Environment environment)
    : CBaseDialog(kTemplate, parent), environment_(std::move(environment))
{
    SpawnMessage();
    accelerators_ = LoadAcceleratorsW(ui::Dialog::ResourceModule(), MAKEINTRESOURCEW(CNestedInstallerDialog::kAcceleratorTable));
}

// The order matters. The mailbox goes first because its functions read this frame and its current
// page. currentPage_ is cleared before the pages are deleted, so that a message arriving meanwhile
// is not routed to a deleted page, and the pages go while the frame window still exists.
CTopDialog::~CTopDialog()
{
    mailbox_.reset();
    if (busy_) QApplication::restoreOverrideCursor();
    extraButtons_.clear();
    currentPage_ = nullptr;
    for (auto& page : pages_) page.reset();
    if (GetSafeHwnd()) DestroyWindow();
    if (icon_) DestroyIcon(icon_);
    // The foreground lock timeout is a setting of the whole session, not of this window; the value
    // OnActivate saved is put back here.
    if (savedForegroundLockTimeout_ >= 0)
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(savedForegroundLockTimeout_)),
                              SPIF_SENDWININICHANGE);
}

CNestedInstallerDialog* CTopDialog::GetPage(eDialogState state) const
{
    // States count from 1 and slots from 0, so state 5 is in pages_[4]. The result is null for a
    // state out of range and for a page not built yet.
    return state >= 1 && state <= kPageSlots ? pages_[static_cast<size_t>(state - 1)].get() : nullptr;
}

BOOL CTopDialog::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    ShowDistributionTitle();
    if (HMENU systemMenu = GetSystemMenu(GetSafeHwnd(), FALSE))
        EnableMenuItem(systemMenu, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
    // The template has no sizing border: the pages are laid out for one size.
    if (!(Style() & WS_THICKFRAME)) ui::HoldFrameSize(GetSafeHwnd());
    // Loaded without LR_SHARED, so the frame owns the icon and the destructor destroys it.
    if (!icon_)
        icon_ = static_cast<HICON>(LoadImageW(ui::Dialog::ResourceModule(), MAKEINTRESOURCEW(kFrameIcon), IMAGE_ICON, 0, 0,
                                              LR_DEFAULTCOLOR));
    if (icon_) {
        ::SendMessageW(GetSafeHwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        ::SendMessageW(GetSafeHwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
    // Opened once the frame window exists and before the first page. The functions read the
    // handles at the time of use, so the mailbox follows each change of page.
    mailbox_ = std::make_unique<CFrameMailbox>(CFrameMailbox::Targets{
        [this] { return GetSafeHwnd(); },
        [this]() -> HWND { return currentPage_ ? currentPage_->GetSafeHwnd() : nullptr; },
        environment_.refusedMessage});
    mailbox_->Open();
    // The first page may be refused too; currentPage_ then stays null, a case GoToTargetState
    // handles.
    ShowDialogState(1);
    return TRUE;
}

void CTopDialog::ShowDistributionTitle()
{
    if (!environment_.distributionTitle || !GetSafeHwnd()) return;
    const std::wstring title = environment_.distributionTitle();
    // An empty title leaves the template's caption in place.
    if (!title.empty() && title != GetWindowText()) SetWindowText(title);
}

HWND CTopDialog::GetSharedWindow() const { return mailbox_ ? mailbox_->Handle() : nullptr; }

int CTopDialog::RunModalLoop()
{
    if (!GetSafeHwnd() || !Widget()) return exitCode_;
    // The frame may have ended before the loop starts; its hide event is then already past, and
    // the loop would wait for it forever.
    if (Ended()) return exitCode_;
    QEventLoop loop;
    // EndDialog of a frame made with Create hides it: that ends this loop.
    struct EndWatch : QObject {
        CTopDialog& frame;
        QEventLoop& loop;
        EndWatch(CTopDialog& f, QEventLoop& l) : frame(f), loop(l) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            // A hide alone is not the end, as the frame can be hidden for other reasons; Ended
            // tells them apart.
            if (event->type() == QEvent::Hide && frame.Ended()) loop.exit(0);
            return false;
        }
    } watch(*this, loop);
    Widget()->installEventFilter(&watch);
    const bool ended = ui::RunModalLoop(loop);
    // The filter lives on this stack frame and must not outlast it; the widget may already be
    // gone.
    if (Widget()) Widget()->removeEventFilter(&watch);
    // Neither the loop nor the frame reports an end, so a pending quit supplies the code. Without
    // one, exitCode_ stays as it is.
    if (!ended && !Ended()) {
        if (const auto quit = ui::TakeQuit()) exitCode_ = *quit;
    } else if (Ended()) {
        // An error raised after the end by the handler that ended the wizard (the spec file written at the end of a
        // generating run) ends the run with its code, not with the code of the end it followed.
        MSG quit;
        if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
            exitCode_ = static_cast<int>(quit.wParam);
        else if (const auto pending = ui::TakeQuit())
            exitCode_ = *pending;
    }
    return exitCode_;
}

// The page is passed in because a new one is not in its slot yet. The tests run from the program's
// rules through the earlier pages to the page's own ShouldShow, which is asked only when the
// others agree.
bool CTopDialog::CanShowDialogState(eDialogState state, CNestedInstallerDialog* page)
{
    if (environment_.shouldShowDialog && !environment_.shouldShowDialog(state)) return false;
    if (environment_.skipCondition && environment_.skipCondition(state)) return false;
    bool show = true;
    // The last page with an opinion wins: if the first page in the history says no and a later one
    // says yes, the page is shown. A page whose VetoState returns false leaves the result alone.
    for (const eDialogState earlier : history_) {
        CNestedInstallerDialog* judge = GetPage(earlier);
        bool flag = show;
        if (judge && judge->VetoState(state, flag)) show = flag;
    }
    if (!show) return false;
    if (environment_.specFileGeneration && environment_.specFileGeneration()) {
        if (SkippedInSpecFileGeneration(state)) return false;
        if (SkippedInSuite(state) && environment_.runningInSuite && environment_.runningInSuite()) return false;
    }
    return page->ShouldShow();
}

// Whatever can refuse comes before the old page is touched, so a false result leaves the current
// page and its buttons as they were and the caller can try the next state.
bool CTopDialog::ShowDialogState(eDialogState state)
{
    if (state < 1 || state > kPageSlots) return false;
    auto& slot = pages_[static_cast<size_t>(state - 1)];
    CNestedInstallerDialog* page = slot.get();
    if (page) {
        page->PrepareToShow();
        if (!CanShowDialogState(state, page)) return false;
    } else {
        if (!FindPageFactory(state)) {
            // A page number without a page class is left out, and said once.
            if (std::find(reportedMissing_.begin(), reportedMissing_.end(), state) == reportedMissing_.end()) {
                reportedMissing_.push_back(state);
                if (environment_.missingPage) environment_.missingPage(state);
            }
            return false;
        }
        // The page is held locally until it is accepted. A refused one is deleted and built anew
        // on the next try, and it never gets a window unless CanShowDialogState agreed.
        std::unique_ptr<CNestedInstallerDialog> made(CNestedInstallerDialog::CreateDialog(state, this));
        made->PrepareToShow();
        if (!CanShowDialogState(state, made.get())) return false;
        if (!made->CreatePageWindow(this)) return false;
        // A template that shows itself is hidden first, so that showing it below runs the page's show handling.
        ShowWindow(made->GetSafeHwnd(), SW_HIDE);
        page = made.get();
        slot = std::move(made);
    }
    // Extra buttons belong to the page being left. They go before OnActivatePage, where the new
    // page may add its own.
    DestroyExtraButtons();
    if (currentPage_) {
        // Takes the input from the old page's controls into its members before it is hidden;
        // UpdateData(false) below is the opposite direction for the new page.
        currentPage_->UpdateData(true);
        ShowWindow(currentPage_->GetSafeHwnd(), SW_HIDE);
        currentPage_->OnDeactivatePage();
    }
    // Set before the activation, so that calls the new page makes into the frame and commands sent
    // meanwhile find it as the current page.
    currentPage_ = page;
    currentState_ = state;
    page->UpdateData(false);
    // Fitted while still hidden, so the user does not see the page change size.
    page->FitToFrame();
    ShowWindow(page->GetSafeHwnd(), SW_SHOWNA);
    page->OnActivatePage();
    return true;
}

// Shows the first page in the wizard's order whose number is at least targetState_ and which
// agrees to be shown. With target 5 and page 5 refused, the walk goes on to the next such page.
// The pages passed over do not enter history_, so Back does not lead to them.
void CTopDialog::GoToTargetState()
{
    // With no page shown yet the walk starts at the target even when it is the current state.
    if (targetState_ == currentState_ && currentPage_) return;
    for (eDialogState state = CNestedInstallerDialog::GetNextDialogState(0); state != 0;
         state = CNestedInstallerDialog::GetNextDialogState(state))
        if (state >= targetState_ && ShowDialogState(state)) return;
    SendToMaster(private_messages::kPackageFailed, 0, 0);
    // With no page at all there is nothing to wait for: the wizard ends as after its last page instead of
    // showing an empty window.
    if (!currentPage_) {
        FinishWizard(-1);
        if (environment_.specFileGeneration && environment_.specFileGeneration() && environment_.writeSpecFile)
            environment_.writeSpecFile();
    }
}

void CTopDialog::AdvanceToNextState(bool forward)
{
    if (!forward) {
        if (history_.empty()) return;
        const eDialogState previous = history_.back();
        // Removed before the page is shown, so that the page does not judge itself in
        // CanShowDialogState and EnableBack sees only the history that is left.
        history_.pop_back();
        ShowDialogState(previous);
        return;
    }
    // Added before the walk, so the page being left can veto the ones that follow and the next
    // page finds something to go back to.
    history_.push_back(currentState_);
    for (eDialogState state = CNestedInstallerDialog::GetNextDialogState(currentState_); state != 0;
         state = CNestedInstallerDialog::GetNextDialogState(state))
        if (ShowDialogState(state)) return;
    // No page is left. The -1 keeps the exit code already stored; the spec file is written after
    // the end, and RunModalLoop picks up an error code raised by that.
    FinishWizard(-1);
    if (environment_.specFileGeneration && environment_.specFileGeneration() && environment_.writeSpecFile)
        environment_.writeSpecFile();
}

void CTopDialog::Navigate(bool forward)
{
    CNestedInstallerDialog* page = currentPage_;
    // These are the states the pages last asked for, not those of the windows, and are needed to
    // undo the disabling below.
    const bool nextWas = nextEnabled_;
    const bool backWas = backEnabled_;
    // Both buttons and the page are off while the page works, so a second click cannot start
    // another step in the middle of this one.
    EnableWindow(Button(kNextId)->GetSafeHwnd(), FALSE);
    EnableWindow(Button(kBackId)->GetSafeHwnd(), FALSE);
    if (page) EnableWindow(page->GetSafeHwnd(), FALSE);
    // A destructor does this, so the page is enabled again on each way out, an exception included.
    // The pointer stays valid, since pages_ keeps a page until the frame is destroyed.
    struct Reenable {
        CNestedInstallerDialog* page;
        ~Reenable()
        {
            if (page && page->GetSafeHwnd()) EnableWindow(page->GetSafeHwnd(), TRUE);
        }
    } reenable{page};
    const bool go = !page || (forward ? page->OnNext() : page->OnBack());
    if (go) {
        AdvanceToNextState(forward);
        // A step that stayed on the page (nothing further to show, or Back with no history) leaves the buttons
        // as they were.
        if (currentPage_ == page && !Ended()) {
            EnableNext(nextWas);
            EnableBack(backWas);
        }
    } else {
        EnableNext(nextWas);
        EnableBack(backWas);
    }
}

void CTopDialog::OnCancel()
{
    if (currentPage_ && !currentPage_->ConfirmCancel()) return;
    TellMasterFrameCloses();
    // 1602 is the Windows Installer code for an installation the user cancelled.
    exitCode_ = 1602;
    EndDialog(1602);
}

void CTopDialog::FinishWizard(int exitCode)
{
    // The last page gets its OnDeactivatePage here, because no ShowDialogState follows to call it.
    if (currentPage_) currentPage_->OnDeactivatePage();
    TellMasterFrameCloses();
    // With -1 the code from OnSetExitCode stands; any other value, 0 included, replaces it.
    if (exitCode != -1) exitCode_ = exitCode;
    EndDialog(exitCode_);
}

void CTopDialog::PromptForRestart()
{
    if (!environment_.rebootAllowed || !environment_.rebootAllowed()) return;
    CRebootDialog reboot(this);
    if (environment_.distributionTitle) {
        const std::wstring title = environment_.distributionTitle();
        if (!title.empty()) reboot.SetTitle(title);
    }
    const INT_PTR answer = reboot.DoModal();
    // Any other answer leaves the wizard open and the exit code unchanged.
    if (answer != kFrameRestartAnswer && answer != kFrameShutDownAnswer) return;
    // A restart the system refused leaves the machine needing one: 3010, not 1641.
    exitCode_ = reboot.ExitCodeAfter(answer, exitCode_);
    EndDialog(exitCode_);
}

void CTopDialog::TellMasterFrameCloses()
{
    // Without a master window the wizard runs alone and nobody has to be told. The callers do this
    // before EndDialog, while the frame still has its place on the screen.
    HWND master = environment_.masterWindow ? environment_.masterWindow() : nullptr;
    if (!master) return;
    // The master comes back in front only when this frame has the keyboard now, not when it had it last.
    ReportLastPlaceToMaster(Widget(), master);
    ::SendMessageW(master, private_messages::kChildFrameClosing, 0, reinterpret_cast<LPARAM>(GetSharedWindow()));
}

void CTopDialog::SendToMaster(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND master = environment_.masterWindow ? environment_.masterWindow() : nullptr;
    if (master) ::SendMessageW(master, message, wParam, lParam);
}

void CTopDialog::SetButtonText(int id, const std::wstring& text)
{
    if (ui::Window* button = Button(id)) button->SetWindowText(text);
}

void CTopDialog::EnableNext(bool enable, bool setFocus)
{
    // Remembered even if the button is missing, because Navigate reads it to restore the state
    // after a refused step.
    nextEnabled_ = enable;
    ui::Window* next = Button(kNextId);
    if (!next) return;
    EnableWindow(next->GetSafeHwnd(), enable ? TRUE : FALSE);
    if (!enable) return;
    ::SendMessageW(GetSafeHwnd(), DM_SETDEFID, kNextId, 0);
    // WM_NEXTDLGCTL moves the focus through the dialog manager, which also keeps the default
    // button's look in step; a plain SetFocus would not.
    if (setFocus) ::SendMessageW(GetSafeHwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next->GetSafeHwnd()), TRUE);
}

void CTopDialog::EnableBack(bool enable)
{
    // Keeps the request, not the result: on the first page EnableBack(true) stores true while the
    // button stays off.
    backEnabled_ = enable;
    // Nothing to go back to: Back stays off whatever the page asks.
    if (ui::Window* back = Button(kBackId)) EnableWindow(back->GetSafeHwnd(), enable && !history_.empty());
}

void CTopDialog::EnableCancel(bool enable)
{
    if (ui::Window* cancel = Button(kCancelId)) EnableWindow(cancel->GetSafeHwnd(), enable ? TRUE : FALSE);
}

void CTopDialog::ShowNextAndBack(bool show)
{
    for (int id : {kNextId, kBackId})
        if (ui::Window* button = Button(id)) ShowWindow(button->GetSafeHwnd(), show ? SW_SHOWNA : SW_HIDE);
}

void CTopDialog::SetNextText(const std::wstring& text) { SetButtonText(kNextId, text); }
void CTopDialog::SetNextText(UINT stringId) { SetButtonText(kNextId, CNestedInstallerDialog::LoadPageString(stringId)); }
void CTopDialog::SetBackText(const std::wstring& text) { SetButtonText(kBackId, text); }
void CTopDialog::SetBackText(UINT stringId) { SetButtonText(kBackId, CNestedInstallerDialog::LoadPageString(stringId)); }
void CTopDialog::SetCancelText(const std::wstring& text) { SetButtonText(kCancelId, text); }
void CTopDialog::SetCancelText(UINT stringId)
{
    SetButtonText(kCancelId, CNestedInstallerDialog::LoadPageString(stringId));
}

bool CTopDialog::IsButtonEnabled(int controlId) const
{
    ui::Window* control = GetDlgItem(controlId);
    // Falls back to the list of extra buttons. An id found in neither place counts as disabled.
    if (!control) {
        for (const auto& extra : extraButtons_)
            if (extra->GetDlgCtrlID() == controlId) control = extra.get();
    }
    return control && IsWindowEnabled(control->GetSafeHwnd());
}

void CTopDialog::EnableButton(int controlId, bool enable)
{
    // Enabling moves both the default and the focus to the control. It leaves nextEnabled_ and
    // backEnabled_ alone, so Next and Back belong to EnableNext and EnableBack, whose values
    // Navigate restores.
    ui::Window* control = GetDlgItem(controlId);
    if (!control) return;
    EnableWindow(control->GetSafeHwnd(), enable ? TRUE : FALSE);
    if (!enable) return;
    ::SendMessageW(GetSafeHwnd(), DM_SETDEFID, static_cast<WPARAM>(controlId), 0);
    ::SendMessageW(GetSafeHwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->GetSafeHwnd()), TRUE);
}

// Returns the id of the new button, or 0 when the id range is used up or the button cannot be
// made. The page gets that id back in its OnExtraButton.
UINT CTopDialog::AddExtraButton(const std::wstring& text)
{
    const UINT id = kFirstExtraButton + static_cast<UINT>(extraButtons_.size());
    if (id > kLastExtraButton || !Widget()) return 0;
    // The row grows to the left: the first extra button stands beside Back, each later one beside
    // the one added before.
    ui::Window* neighbour = extraButtons_.empty() ? Button(kBackId) : extraButtons_.back().get();
    if (!neighbour || !neighbour->Widget()) return 0;
    const QRect beside = neighbour->Widget()->geometry();
    const QFontMetrics metrics(ui::QFontFromHandle(neighbour->GetFont() ? neighbour->GetFont() : ApplicationDialogFont()));
    // The ampersand of the access key is not drawn, so it is left out of the measured width.
    const int width = metrics.horizontalAdvance(ui::DisplayText(text, true).remove('&')) + metrics.averageCharWidth();
    // With the neighbour's left edge at 300 and a width of 80, the button starts at 300 - 5 - 80 =
    // 215.
    const QRect at(beside.left() - 5 - width, beside.top(), width, beside.height());
    ui::ControlCreate create{this, Widget(), L"Button", text, 0, WS_CHILD | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, 0,
                             static_cast<int>(id), at};
    std::unique_ptr<ui::Window> button = ui::CreateControl(create);
    if (!button) return 0;
    ::SendMessageW(button->GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(neighbour->GetFont()), FALSE);
    CBaseDialog::MarkWindowScaled(button->GetSafeHwnd());
    // The new button stands left of its neighbour, so it also comes before it in the order of the
    // child windows.
    PlaceChildBefore(*button, *neighbour);
    ShowWindow(button->GetSafeHwnd(), SW_SHOWNA);
    // Stored last, so a failed attempt uses up no id.
    extraButtons_.push_back(std::move(button));
    return id;
}

void CTopDialog::OnExtraButton(UINT id)
{
    if (currentPage_) currentPage_->OnExtraButton(id);
}

void CTopDialog::DestroyExtraButtons()
{
    for (auto& button : extraButtons_)
        if (button->GetSafeHwnd()) button->DestroyWindow();
    // Emptying the list makes the ids start again at kFirstExtraButton for the next page.
    extraButtons_.clear();
}

void CTopDialog::BeginWaitCursor()
{
    // The calls are not counted: after two calls in a row, one EndWaitCursor ends the wait.
    if (busy_) return;
    busy_ = true;
    ApplyWaitCursor();
}

void CTopDialog::EndWaitCursor()
{
    if (busy_) {
        busy_ = false;
        ApplyWaitCursor();
    }
    // Recorded even when the frame was not busy. PreTranslateMessage drops input older than this
    // moment, so clicks made during the work do not hit the page afterwards.
    inputResumeTick_ = GetTickCount();
}

void CTopDialog::SetWaitCursor(bool on)
{
    if (on) BeginWaitCursor();
    else EndWaitCursor();
}

void CTopDialog::ApplyWaitCursor()
{
    // The hourglass over the frame, but not over Cancel: the user may still stop the work.
    if (Widget()) {
        if (busy_) Widget()->setCursor(Qt::WaitCursor);
        else Widget()->unsetCursor();
    }
    if (ui::Window* cancel = Button(kCancelId); cancel && cancel->Widget()) {
        if (busy_) cancel->Widget()->setCursor(Qt::ArrowCursor);
        else cancel->Widget()->unsetCursor();
    }
}

LRESULT CTopDialog::OnWaitCursorMessage(WPARAM wParam, LPARAM)
{
    SetWaitCursor(wParam != 0);
    return 0;
}

void CTopDialog::MoveTopDialog(const RECT& rect)
{
    if (!Widget()) return;
    // Only the first move saves the placement; later ones keep the original. RestoreTopDialog does
    // not clear the flag, so it leads back to that first place each time.
    if (!placementSaved_) {
        const QRect g = Widget()->geometry();
        savedPlacement_ = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
        placementSaved_ = true;
    }
    MoveWindow(GetSafeHwnd(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

void CTopDialog::RestoreTopDialog()
{
    if (!placementSaved_ || !Widget()) return;
    const RECT r = savedPlacement_;
    MoveWindow(GetSafeHwnd(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void CTopDialog::GetSpawnParameters(LPARAM& lParam, WPARAM& wParam) const
{
    lParam = spawnLParam_;
    wParam = spawnWParam_;
}

void CTopDialog::BringToAttention()
{
    if (!GetSafeHwnd()) return;
    const HWND topLevel = GetTopLevelWindow(GetSafeHwnd());
    HWND foreground = GetForegroundWindow();
    // Flashes only when another top-level window is in front; a frame the user already works in is
    // left alone.
    if (!foreground || GetTopLevelWindow(foreground) != topLevel) FlashWindowForAttention(topLevel, kAttentionFlashes);
}

BOOL CTopDialog::PreTranslateMessage(MSG* message)
{
    if (CNestedInstallerDialog::IsGuardedInput(message->message)) {
        ui::Window* cancel = Button(kCancelId);
        const bool toCancel = cancel && message->hwnd == cancel->GetSafeHwnd();
        // Cancel always gets its input. Elsewhere guarded input is dropped while busy, and
        // afterwards if it was queued before the work ended. The signed difference survives the
        // wrap of the tick counter: time 0x00000005 against 0xFFFFFFF0 gives 21, so that message
        // passes.
        if (!toCancel && (busy_ || static_cast<LONG>(message->time - inputResumeTick_) < 0)) return TRUE;
    }
    // Tried before the base class, whose dialog key handling could otherwise take the key first.
    if (accelerators_ && GetSafeHwnd() && TranslateAcceleratorW(GetSafeHwnd(), accelerators_, message)) return TRUE;
    return CBaseDialog::PreTranslateMessage(message);
}

LRESULT CTopDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Every command goes to the current page first.
    if (message == WM_COMMAND && currentPage_ && currentPage_->RouteCommand(wParam, lParam)) return 0;
    return CBaseDialog::WindowProc(message, wParam, lParam);
}

LRESULT CTopDialog::OnSpawn(WPARAM wParam, LPARAM lParam)
{
    // Only stored here; GetSpawnParameters hands the pair out later, and a second message
    // overwrites the first.
    spawnWParam_ = wParam;
    spawnLParam_ = lParam;
    return 0;
}

LRESULT CTopDialog::OnSize(WPARAM wParam, LPARAM lParam)
{
    DefWindowProc(WM_SIZE, wParam, lParam);
    // A minimized frame has no useful area to fit the page to.
    if (currentPage_ && !(Widget() && Widget()->isMinimized())) currentPage_->FitToFrame();
    return 0;
}

LRESULT CTopDialog::OnActivate(WPARAM wParam, LPARAM)
{
    // A low word of 0 means the frame is losing activation. Focus and default button are saved
    // now, because they are put back when it becomes active again.
    if (LOWORD(wParam) == 0) {
        savedFocus_ = GetFocus();
        const LRESULT def = ::SendMessageW(GetSafeHwnd(), DM_GETDEFID, 0, 0);
        savedDefaultId_ = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : 0;
        return 0;
    }
    // The saved control may have been destroyed in the meantime, for instance an extra button, so
    // it must still be a child of the frame.
    if (savedFocus_ && IsChild(GetSafeHwnd(), savedFocus_)) SetFocus(savedFocus_);
    if (savedDefaultId_) ::SendMessageW(GetSafeHwnd(), DM_SETDEFID, static_cast<WPARAM>(savedDefaultId_), 0);
    if (firstActivation_) {
        firstActivation_ = false;
        // The frame may bring itself (or a linked child's place) to the front without waiting on the lock.
        DWORD timeout = 0;
        // The timeout is set to zero only when the old value could be read, since otherwise the
        // destructor would have nothing to restore.
        if (SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0)) {
            savedForegroundLockTimeout_ = timeout;
            SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDWININICHANGE);
        }
    }
    return 0;
}

LRESULT CTopDialog::OnSetExitCode(WPARAM wParam, LPARAM)
{
    // Does not close the frame; FinishWizard(-1) later ends the wizard with this code.
    exitCode_ = static_cast<int>(wParam);
    return 0;
}
