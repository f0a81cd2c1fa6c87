/*
 * Runs the two closing pages of the wizard. The first starts the kind 1 executables on a worker
 * thread, shows activity while they run, and moves on when a message reports their end. The second
 * shows the result text, the configured buttons and an optional check box, and runs the kind 2
 * executables when the user leaves it. Its OnInitDialog sets checkbox_ and the two executable
 * flags, on which the button choice, the cancel question and the leaving steps all rest, so it
 * must run before them. The free functions that choose buttons, check box and title work from
 * their arguments alone.
 */
#include "wizard/EndPage.h"

#include "app/OrlaInstallerApp.h"
#include "app/OrlaWorkerThread.h"
#include "app/PrivateWindowMessages.h"
#include "config/CtrlInfo.h"
#include "config/EndPage.h"
#include "engine/Distribution.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_font.h"
#include "platform/ui/rich_edit_types.h"
#include "platform/ui/shell.h"
#include "platform/ui/user32.h"
#include "platform/win32/message_box.h"
#include "platform/win32/registry.h"
#include "toolbox/TextUtilities.h"
#include "wizard/TopDialog.h"

#include <QFontMetrics>
#include <QWidget>

namespace {

constexpr int kEndExecuteBar = 1101;
constexpr int kEndExecuteText = 1103;
constexpr UINT kEndExecuteTimer = 1;
// The message map routes 100 ids from here, 1200 to 1299, to OnConfiguredButton.
constexpr UINT kFirstConfiguredButton = 1200;

// Carries the worker's arguments as plain pointers. The page owns the job and what it points to
// for itself, so the page must outlive the thread.
struct EndExecuteJob : CCmdTarget {
    CDistribution* distribution;
    const CustomExecutePage* page;
    EndExecuteJob(CDistribution* d, const CustomExecutePage* p) : distribution(d), page(p) {}
};

// The rich edit calls this repeatedly for the next block. Returning 0 with no bytes read marks the
// end of the file, while a nonzero result stops the streaming.
DWORD ReadReadmeBlock(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read)
{
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(cookie), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        *read = 0;
        return GetLastError();
    }
    *read = static_cast<LONG>(got);
    return 0;
}

CDistribution* EndPagesDistribution()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app ? app->GetDistribution() : nullptr;
}

bool EndPagesSpecFileGeneration()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app && !app->GetCmdLine().GetOutputSpecFile().empty();
}

}  // namespace

EndPageButtons ChooseEndPageButtons(bool kind2Executables, int kind, bool checked, bool unmarkedEndExecutables,
                                    bool specFileGeneration)
{
    // An executable of kind 2 or a ticked box of kind 0 means there is still something to do on
    // leaving the page.
    const bool flag = kind2Executables || (kind == 0 && checked);
    EndPageButtons b{};
    // Generating a spec file cancels the flag but not unmarked executables. A ticked kind 0 box
    // alone takes the first set in a normal run; during generation it takes the second, and Back
    // is enabled as well.
    if ((!specFileGeneration && flag) || unmarkedEndExecutables) {
        b = {true, false, false, false};
    } else {
        b = {false, false, true, true};
    }
    if (specFileGeneration) b.back = true;
    return b;
}

// Three things keep the box away: no entry, a kind 1 entry with no marked executable, or an
// executable that is both marked and checked.
bool EndPageShowsCheckbox(bool hasEntry, int kind, bool markedCustomExecutes, bool markedCheckedCustomExecutes)
{
    if (!hasEntry) return false;
    if (kind == 1 && !markedCustomExecutes) return false;
    return !markedCheckedCustomExecutes;
}

UINT EndPageTitleReplacement(int exitCode)
{
    // 1641 and 3010 are successes that involve a restart, so they keep the normal title like 0.
    // 1602, the user's cancel, has its own text, and other codes share the failure text.
    // OnInitDialog also takes a result of 0 as its test for success.
    if (exitCode == 0 || exitCode == 1641 || exitCode == 3010) return 0;
    return exitCode == 1602 ? 161 : 162;
}

// --- end-executes page ---

UI_BEGIN_MESSAGE_MAP(CEndExecuteDialog, CNestedInstallerDialog)
    ui::OnMessage<&ThisClass::OnExecuteStarts>(private_messages::kExecuteStarts),
    ui::OnMessage<&ThisClass::OnExecutesEnded>(private_messages::kExecutesEnded),
    ui::OnMessage<&ThisClass::OnTimer>(WM_TIMER),
UI_END_MESSAGE_MAP()

CEndExecuteDialog::CEndExecuteDialog(eDialogState state, CTopDialog* frame)
    : CNestedInstallerDialog(kTemplate, state, frame), distribution_(EndPagesDistribution())
{
}

CEndExecuteDialog::~CEndExecuteDialog()
{
    if (thread_) {
        // The thread uses job_ and pageInfo_, which are members of this page, so it must have
        // ended before they go. It doesn't delete itself, which is why the object is deleted here.
        WaitForSingleObject(thread_->m_hThread, INFINITE);
        delete thread_;
    }
}

bool CEndExecuteDialog::ShouldShow() { return distribution_ && distribution_->CountKind1CustomExecutes() > 0; }

// The user can't move from this page in either direction; it goes on by itself when the
// executables end.
void CEndExecuteDialog::ResetNavigationButtons()
{
    EnableNext(false);
    EnableBack(false);
}

void CEndExecuteDialog::OnActivatePage()
{
    // Activating the page again must not run the executables a second time.
    if (thread_ || !distribution_) return;
    SendDlgItemMessageW(GetSafeHwnd(), kEndExecuteBar, ui::PBM_SETRANGE32, 0, 100);
    // The bar shows activity, not progress: 2 of 100 every 300 ms fills it in about 15 seconds,
    // after which PBM_STEPIT starts it over.
    SendDlgItemMessageW(GetSafeHwnd(), kEndExecuteBar, ui::PBM_SETSTEP, 2, 0);
    timer_ = SetTimer(GetSafeHwnd(), kEndExecuteTimer, 300, nullptr);
    pageInfo_.window = GetSafeHwnd();
    job_ = std::make_unique<EndExecuteJob>(distribution_, &pageInfo_);
    thread_ = StartWorkerThread(&CEndExecuteDialog::RunEndExecutables, job_.get(), THREAD_PRIORITY_NORMAL, 0,
                                CREATE_SUSPENDED, nullptr);
    if (!thread_) {
        // Nothing would move the wizard on: go on without them.
        KillTimer(GetSafeHwnd(), kEndExecuteTimer);
        if (GetTopDialog()) GetTopDialog()->AdvanceToNextState(true);
        return;
    }
    // The thread is created suspended so that this is set before it can run. Otherwise a quick
    // thread could delete its own object while thread_ still points to it.
    thread_->m_bAutoDelete = FALSE;
    thread_->ResumeThread();
}

UINT CEndExecuteDialog::RunEndExecutables(CCmdTarget* target)
{
    auto* job = static_cast<EndExecuteJob*>(target);
    // The 1 selects the same kind of executable that ShouldShow counted.
    return static_cast<UINT>(job->distribution->CustomExecute(1, job->page));
}

LRESULT CEndExecuteDialog::OnExecuteStarts(WPARAM, LPARAM lParam)
{
    const std::wstring name = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
    std::wstring text;
    KovoToolbox::FormatMessageTextArgs(text, LoadPageString(186).c_str(), name.c_str());
    SetDlgItemTextW(GetSafeHwnd(), kEndExecuteText, text.c_str());
    return 0;
}

LRESULT CEndExecuteDialog::OnExecutesEnded(WPARAM, LPARAM)
{
    // The timer is stopped before the wizard moves on, so the bar of a page that has been left is
    // not stepped.
    KillTimer(GetSafeHwnd(), kEndExecuteTimer);
    if (GetTopDialog()) GetTopDialog()->AdvanceToNextState(true);
    return 0;
}

LRESULT CEndExecuteDialog::OnTimer(WPARAM wParam, LPARAM)
{
    if (wParam == kEndExecuteTimer) SendDlgItemMessageW(GetSafeHwnd(), kEndExecuteBar, ui::PBM_STEPIT, 0, 0);
    return 0;
}

// --- end page ---

UI_BEGIN_MESSAGE_MAP(CEndDialog, CNestedInstallerDialog)
    ui::OnCommand<&ThisClass::OnCheckboxClicked>(CEndDialog::kCheckbox),
    ui::OnCommandRange<&ThisClass::OnConfiguredButton>(kFirstConfiguredButton, kFirstConfiguredButton + 99),
    ui::OnMessage<&ThisClass::OnDestroyPage>(WM_DESTROY),
UI_END_MESSAGE_MAP()

CEndDialog::CEndDialog(eDialogState state, CTopDialog* frame)
    : CNestedInstallerDialog(kTemplate, state, frame), distribution_(EndPagesDistribution())
{
}

CEndDialog::~CEndDialog() = default;

bool CEndDialog::SpecFileGeneration() const { return EndPagesSpecFileGeneration(); }

// -1 stands for no box on the page, so the comparisons with kinds 0 and 1 elsewhere fail without a
// separate null check.
int CEndDialog::EntryKind() const { return checkbox_ ? checkbox_->actionKind : -1; }

bool CEndDialog::ShouldShow()
{
    // In a normal run the page is shown unconditionally; during spec file generation it needs a
    // check box entry for the language.
    if (!SpecFileGeneration()) return true;
    auto* info = dynamic_cast<CConfigInfo::EndDialogInfo*>(GetDialogInfo());
    CheckboxInfo* entry = nullptr;
    return info && info->GetCheckboxForLanguage(entry) && entry;
}

BOOL CEndDialog::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    // The result may be null. Each part below tests it, and the page then falls back to default
    // places and empty texts.
    auto* info = dynamic_cast<CConfigInfo::EndDialogInfo*>(GetDialogInfo());
    const int exitCode = GetTopDialog() ? GetTopDialog()->GetExitCode() : 0;
    const bool success = EndPageTitleReplacement(exitCode) == 0;

    // 1. The end text: the read-me on success, else the cancel or failure text.
    const TextCtrlInfo* readme = info ? info->GetReadme() : nullptr;
    // An invalid read-me is treated as none. A valid one also lends its rectangle to the cancel or
    // failure text.
    if (!readme || !readme->valid) readme = nullptr;
    RECT textRect = readme ? readme->rect : RECT{30, 60, 365, 120};
    MapDialogRectScaled(textRect);
    const QRect at(textRect.left, textRect.top, textRect.right - textRect.left, textRect.bottom - textRect.top);
    std::wstring text;
    if (success) {
        if (readme) text = readme->text;
    } else if (info) {
        text = exitCode == 1602 ? info->GetCancelText() : info->GetFailureText();
    }
    const auto* richReadme = success ? dynamic_cast<const RTFTextCtrlInfo*>(readme) : nullptr;
    if (richReadme) {
        endText_ = CreateRichReadme(*richReadme, at);
        if (endText_) {
            MarkWindowScaled(endText_->GetSafeHwnd());
            ShowWindow(endText_->GetSafeHwnd(), SW_SHOWNA);
        }
    } else if (!success || readme) {
        // An unsuccessful install gets this box even when its text is empty; a successful one
        // without a read-me gets no box.
        ui::ControlCreate create{this, Widget(), L"Edit", text, 0,
                                 WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_READONLY | (readme ? readme->style : 0), 0, 0, at};
        endText_ = ui::CreateControl(create);
        if (endText_) {
            MarkWindowScaled(endText_->GetSafeHwnd());
            ShowWindow(endText_->GetSafeHwnd(), SW_SHOWNA);
        }
    }

    // 2. The configured buttons, side by side when placed automatically.
    ui::Window* cancel = GetTopDialog() ? GetTopDialog()->GetDlgItem(CTopDialog::kCancelId) : nullptr;
    // Uses the font of the frame's Cancel button, so that the configured buttons match the
    // wizard's own.
    const HFONT font = cancel && cancel->GetFont() ? cancel->GetFont() : ApplicationDialogFont();
    const QFontMetrics metrics(ui::QFontFromHandle(font));
    ui::Window* previous = nullptr;
    ButtonInfo* button = nullptr;
    for (size_t i = 0; info && info->GetButton(i, button); ++i) {
        if (!button) continue;
        RECT r = button->defaultRect ? RECT{30, 200, 80, 215} : button->rect;
        MapDialogRectScaled(r);
        QRect place(r.left, r.top, r.right - r.left, r.bottom - r.top);
        // An automatically placed button goes 15 pixels to the right of the one before: a previous
        // button at 45 and 75 wide has right() 119, so this one starts at 135. The first one stays
        // at the default place.
        if (button->defaultRect && previous) place.moveTo(previous->Widget()->geometry().right() + 1 + 15,
                                                           previous->Widget()->geometry().top());
        const QString shown = ui::DisplayText(button->text, true).remove('&');
        // The configured size is a minimum. A caption 90 pixels wide widens a 75-pixel button to
        // 105; the ampersand was removed above because it isn't drawn.
        place.setWidth(std::max(place.width(), metrics.horizontalAdvance(shown) + 15));
        place.setHeight(std::max(place.height(), metrics.height() + 10));
        // The id comes from the index in the configuration, so an entry skipped for any reason
        // leaves a gap and doesn't shift the ids after it.
        ui::ControlCreate create{this, Widget(), L"Button", button->text, 0, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0,
                                 static_cast<int>(kFirstConfiguredButton + i), place};
        auto window = ui::CreateControl(create);
        if (!window) continue;
        ::SendMessageW(window->GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        MarkWindowScaled(window->GetSafeHwnd());
        ShowWindow(window->GetSafeHwnd(), SW_SHOWNA);
        // Lets OnConfiguredButton get from a window to its settings; the ButtonInfo itself still
        // belongs to the configuration.
        buttons_[window->GetSafeHwnd()] = button;
        previous = window.get();
        buttonWindows_.push_back(std::move(window));
    }

    // 3. The check box.
    CheckboxInfo* entry = nullptr;
    if (info && info->GetCheckboxForLanguage(entry) && entry) {
        if (EndPageShowsCheckbox(true, entry->actionKind, distribution_ && distribution_->HasMarkedCustomExecutes(),
                                 distribution_ && distribution_->HasMarkedCheckedCustomExecutes())) {
            // Set just when the box is really shown, so a non-null checkbox_ means in the other
            // methods that the user can see and tick it.
            checkbox_ = entry;
            const HWND box = ::GetDlgItem(GetSafeHwnd(), kCheckbox);
            SetWindowTextW(box, entry->text.c_str());
            SendMessageW(box, BM_SETCHECK, entry->defaultState ? BST_CHECKED : BST_UNCHECKED, 0);
            // With the default place the box stays where the dialog template put it.
            if (!entry->defaultRect) {
                RECT r = entry->rect;
                MapDialogRectScaled(r);
                MoveWindow(box, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
            }
            ShowWindow(box, SW_SHOWNA);
            checkboxShown_ = true;
        }
    }

    // 4.
    if (const UINT id = EndPageTitleReplacement(exitCode)) replacementTitle_ = LoadPageString(id);
    COrlaInstallerApp* app = GetOrlaApp();
    // Both flags are read once here; the buttons, the cancel question and the leaving steps go by
    // these values.
    endExecutablesPending_ =
        distribution_ && distribution_->CountKind2CustomExecutes(app && app->GetCmdLine().CacheCustomExecutes()) > 0;
    unmarkedEndExecutables_ = distribution_ && distribution_->HasUnmarkedEndCustomExecutes();
    return TRUE;
}

// The rich edit of an RTF read-me, streamed from the read-me's copy; a copy that does not open leaves it empty.
std::unique_ptr<ui::Window> CEndDialog::CreateRichReadme(const RTFTextCtrlInfo& readme, const QRect& at)
{
    const DWORD style = WS_CHILD | ES_MULTILINE | ES_READONLY | readme.style | WS_VSCROLL | ES_AUTOVSCROLL;
    auto control = ui::CreateControl({this, Widget(), L"RICHEDIT", L"", 0, style, 0, 0, at});
    if (!control) return control;
    control->SendMessage(EM_EXLIMITTEXT, 0, 0);
    HANDLE file = readme.textFilePath.empty()
                      ? INVALID_HANDLE_VALUE
                      : CreateFileW(readme.textFilePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // The file handle travels as the cookie to ReadReadmeBlock. EM_STREAMIN returns after the
        // streaming is over, so the handle can be closed right after it.
        EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(file), 0, &ReadReadmeBlock};
        control->SendMessage(EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
        CloseHandle(file);
    }
    control->SendMessage(EM_SETREADONLY, TRUE, 0);
    return control;
}

bool CEndDialog::GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont,
                             std::wstring& text, RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour)
{
    if (!CNestedInstallerDialog::GetTextItem(info, index, defaultFont, text, rect, font, format, colour)) return false;
    // Item 0 is the title. The base call has already filled in its place, font and colour, so the
    // cancel or failure title is drawn in the same style.
    if (index == 0 && !replacementTitle_.empty()) text = replacementTitle_;
    return true;
}

int CEndDialog::GetCheckboxState() const
{
    // -1 means no box, as distinct from 0 for an unticked one; this value also goes to the kind 2
    // executables.
    if (!checkbox_) return -1;
    return SendDlgItemMessageW(GetSafeHwnd(), kCheckbox, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

// Runs when the buttons are reset and on each click of the box, so a tick can swap Next for Finish
// at once.
void CEndDialog::ApplyButtons(bool checked)
{
    const EndPageButtons b =
        ChooseEndPageButtons(endExecutablesPending_, EntryKind(), checked, unmarkedEndExecutables_, SpecFileGeneration());
    SetNextText(137);
    SetBackText(136);
    // The frame's Cancel button serves as Finish on this page, hence its own caption.
    SetCancelText(160);
    // Back is switched off first and on again at the end if the choice allows it, so nothing
    // remains from an earlier call.
    EnableBack(false);
    EnableCancel(b.cancel);
    if (b.next) {
        EnableNext(true, true);
    } else if (CTopDialog* frame = GetTopDialog()) {
        // Finish becomes the default button, with the focus.
        EnableNext(false);
        frame->EnableButton(CTopDialog::kCancelId, true);
    }
    if (b.back) EnableBack(true);
}

// Starts from the box's configured default, the state OnInitDialog gave it; without a box it
// counts as unticked.
void CEndDialog::ResetNavigationButtons() { ApplyButtons(checkbox_ ? checkbox_->defaultState : false); }

void CEndDialog::OnCheckboxClicked() { ApplyButtons(GetCheckboxState() == 1); }

void CEndDialog::OnActivatePage()
{
    if (SpecFileGeneration()) ShowSpecFileHelp();
    if (GetTopDialog()) GetTopDialog()->BringToAttention();
}

void CEndDialog::OnConfiguredButton(UINT id)
{
    const HWND window = ::GetDlgItem(GetSafeHwnd(), static_cast<int>(id));
    const auto it = buttons_.find(window);
    // Buttons of another kind, and ids with no entry in the map, do nothing here.
    if (it != buttons_.end() && it->second && it->second->actionKind == 0) OpenInBrowser(it->second->actionTarget);
}

// The registry entry for .html serves as a test that a browser exists. It doesn't choose the
// program: ShellExecuteW opens the target by its own association.
void CEndDialog::OpenInBrowser(const std::wstring& file)
{
    HKEY key = nullptr;
    wchar_t value[260] = {};
    // The registry counts two bytes a character.
    DWORD size = 260 * 2;
    DWORD type = 0;
    bool browser = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.html", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        browser = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
                  size > 1;
        RegCloseKey(key);
    }
    if (browser)
        ShellExecuteW(GetSafeHwnd(), L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    else
        MessageBoxW(GetSafeHwnd(), L"A Web Broswer could not be located.", L".html not defined", MB_OK);
}

void CEndDialog::RunPendingEndExecutables()
{
    if (!endExecutablesPending_ || !distribution_) return;
    // The wizard is hidden before the executables start, so it doesn't stand in front of them.
    if (GetTopDialog()) ShowWindow(GetTopDialog()->GetSafeHwnd(), SW_HIDE);
    // Unlike kind 1, these are started from this thread, so the page data can live on the stack
    // for the call.
    CustomExecutePage page;
    page.window = GetSafeHwnd();
    page.isEndPage = true;
    page.checkboxState = GetCheckboxState();
    distribution_->CustomExecute(2, &page);
}

void CEndDialog::OnDeactivatePage()
{
    CNestedInstallerDialog::OnDeactivatePage();
    if (EntryKind() == 0 && GetCheckboxState() == 1) {
        OpenInBrowser(checkbox_->actionTarget);
        // With executables pending, the restart question waits until they have run at the end of
        // this method. The two conditions exclude each other, so the user is asked in one place.
        if (!endExecutablesPending_ && GetTopDialog()) GetTopDialog()->PromptForRestart();
    }
    // An unticked kind 1 box is recorded before the executables run below.
    if (EntryKind() == 1 && GetCheckboxState() == 0 && distribution_) distribution_->MarkFirstPendingCustomExecute();
    if (endExecutablesPending_) {
        RunPendingEndExecutables();
        if (GetTopDialog()) GetTopDialog()->PromptForRestart();
    }
}

// Outside spec file generation this ends the wizard itself and returns false, so false doesn't
// mean that the user chose to stay. That case is the early return after the question.
bool CEndDialog::ConfirmCancel()
{
    CTopDialog* frame = GetTopDialog();
    if (SpecFileGeneration()) {
        // The frame ends with 1602 after the answers are written.
        if (distribution_) distribution_->WriteSpecFile();
        return true;
    }
    if (EntryKind() == 1 && GetCheckboxState() == 0 && distribution_) distribution_->MarkFirstPendingCustomExecute();
    // The question appears when unmarked executables are pending or a kind 0 box is ticked. With
    // the box unticked and nothing pending, the wizard ends without asking.
    const bool ask = (endExecutablesPending_ && unmarkedEndExecutables_) || (EntryKind() == 0 && GetCheckboxState() == 1);
    if (ask && !CNestedInstallerDialog::ConfirmCancel()) return false;
    if (!endExecutablesPending_ && frame) frame->PromptForRestart();
    // The wizard ends keeping the install's exit code.
    if (frame && !frame->Ended()) frame->FinishWizard(-1);
    return false;
}

void CEndDialog::SetupSpecFileHelp()
{
    if (CSpecFileGenHelpDlg* help = GetSpecFileHelp()) help->SetCheckboxText(LoadPageString(252));
}

// The pointers remain owned by the page and hold until OnDestroyPage clears the buttons.
std::vector<ui::Window*> CEndDialog::ConfiguredButtons() const
{
    std::vector<ui::Window*> list;
    for (const auto& w : buttonWindows_) list.push_back(w.get());
    return list;
}

LRESULT CEndDialog::OnDestroyPage(WPARAM wParam, LPARAM lParam)
{
    // The buttons go while the page's window still exists. The map is cleared along with them,
    // since its keys are the handles of those windows.
    for (auto& w : buttonWindows_)
        if (w->GetSafeHwnd()) w->DestroyWindow();
    buttonWindows_.clear();
    buttons_.clear();
    return CNestedInstallerDialog::DefWindowProc(WM_DESTROY, wParam, lParam);
}
