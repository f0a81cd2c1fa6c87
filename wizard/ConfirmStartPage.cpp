/*
 * Shows what the installation will do before it starts, and offers to save that text to a file.
 * PrepareToShow writes a summary for the install cache when the command line asks for it, while
 * OnActivatePage builds the visible one anew at each activation and sets the buttons by whether
 * there is work.
 */
#include "wizard/ConfirmStartPage.h"

#include "app/OrlaInstallerApp.h"
#include "engine/Distribution.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/rich_edit_window.h"
#include "wizard/InstallSummary.h"
#include "wizard/PageServices.h"
#include "wizard/TopDialog.h"

namespace {

constexpr UINT kConfirmClearSelection = 0x0303;
constexpr UINT kConfirmSaveFileText = 164;

}  // namespace

BOOL CConfirmStartDialog::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    if (CDistribution* distribution = PageDistribution()) distribution->WarnNewerVersionInstalled();
    return TRUE;
}

ui::RichEditControl* CConfirmStartDialog::SummaryControl() const
{
    auto* window = dynamic_cast<ui::RichEditWindow*>(GetDlgItem(kSummary));
    // Null when the control is absent or is no rich edit window; OnActivatePage then leaves the
    // page as it is.
    return window ? window->Edit() : nullptr;
}

void CConfirmStartDialog::ResetNavigationButtons()
{
    if (CTopDialog* frame = GetTopDialog()) saveButton_ = frame->AddExtraButton(LoadPageString(kConfirmSaveFileText));
}

void CConfirmStartDialog::OnExtraButton(UINT commandId)
{
    // Zero is refused first, so it can never match a button id that is itself zero.
    if (commandId == 0 || commandId != saveButton_) return;
    if (ui::Window* summary = GetDlgItem(kSummary)) SaveRichTextToFile(*summary);
}

void CConfirmStartDialog::PrepareToShow()
{
    COrlaInstallerApp* app = GetOrlaApp();
    CDistribution* distribution = PageDistribution();
    if (!app || !distribution || !app->GetCmdLine().CacheExtraFeatureInfo()) return;
    // Old entries go before the new summary is written, and the file is written last.
    app->RemoveInstallCacheElements(L"installSummary", L"", L"");
    InstallSummary::ForInstallCache(*distribution).WriteToLog();
    app->WriteInstallCacheFile();
}

void CConfirmStartDialog::OnActivatePage()
{
    CDistribution* distribution = PageDistribution();
    ui::Window* summaryWindow = GetDlgItem(kSummary);
    ui::RichEditControl* control = SummaryControl();
    if (!distribution || !summaryWindow || !control) return;
    CTopDialog* frame = GetTopDialog();
    ui::Window* back = frame ? frame->GetDlgItem(CTopDialog::kBackId) : nullptr;
    const InstallSummary summary = InstallSummary::ForPage(*distribution, back ? back->GetWindowText() : L"");

    // A read-only edit refuses changes, so the flag is lifted while everything, 0 to -1, is
    // selected and cleared; otherwise text from an earlier visit would remain.
    summaryWindow->SendMessage(EM_SETREADONLY, 0, 0);
    summaryWindow->SendMessage(EM_SETSEL, 0, -1);
    summaryWindow->SendMessage(kConfirmClearSelection, 0, 0);
    summaryWindow->SendMessage(EM_SETREADONLY, 1, 0);
    summary.Write(*control);

    // The line under the summary says what Next and Back do; it goes with Next and comes back when there is
    // work again after the user went back and changed the selection.
    if (ui::Window* label = GetDlgItem(kNextStepLabel)) ::ShowWindow(label->GetSafeHwnd(), summary.hasWork ? SW_SHOW : SW_HIDE);
    // With nothing to install the user can only go back or cancel.
    if (!summary.hasWork) {
        EnableNext(false);
        EnableBack(true);
        EnableCancel(true);
        SetNextText(137);
        SetBackText(136);
    }
}
