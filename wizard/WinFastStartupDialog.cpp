/*
 * Runs the wizard page that offers to turn Windows fast startup off. The constructor fetches the
 * distribution's fast-startup object, and the other methods work through that one pointer:
 * ShouldShow asks it whether the page applies, OnInitDialog fills the controls from it, and OnNext
 * hands the state of the box back. OnInitDialog also leaves a flag that WindowProc reads once the
 * base has handled WM_INITDIALOG. With no distribution the pointer stays null and the page counts
 * as not needed.
 */
#include "wizard/WinFastStartupDialog.h"

#include "app/OrlaInstallerApp.h"
#include "config/DistributionInfo.h"
#include "engine/Distribution.h"
#include "wizard/PageServices.h"

#include <ostream>

namespace {

void FastStartupLog(const std::wstring& line)
{
    if (COrlaInstallerApp* app = GetOrlaApp()) app->GetLog(16, 0) << line << std::flush;
}

}  // namespace


CWinFastStartupDialog::CWinFastStartupDialog(eDialogState state, CTopDialog* frame)
    : CNestedInstallerDialog(kTemplate, state, frame)
{
    if (CDistribution* distribution = PageDistribution()) fastStartup_ = &distribution->GetWinFastStartup();
}

bool CWinFastStartupDialog::ShouldShow()
{
    const bool applicable = fastStartup_ && fastStartup_->IsApplicable();
    FastStartupLog(applicable ? L"WinFastStartup: Dialog needs to be displayed."
                              : L"WinFastStartup: Dialog does NOT need to be displayed.");
    return applicable;
}

void CWinFastStartupDialog::DoDataExchange(ui::DataExchange& dx)
{
    ui::DDX_Control(dx, kLink, link_);
    ui::DDX_Control(dx, kPolicyNote, policyNote_);
}

BOOL CWinFastStartupDialog::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    checkbox_ = GetDlgItem(kCheckbox);
    explanation_ = GetDlgItem(kExplanation);
    // The exchange attaches link_ and policyNote_ to their controls, so it has to come before the
    // first use of either.
    UpdateData(false);
    CConfigInfo* config = PageConfig();
    const bool oem = config && config->GetDistributionInfo() && config->GetDistributionInfo()->IsOEM();
    if (oem) {
        ShowWindow(link_.GetSafeHwnd(), SW_HIDE);
        explanation_->SetWindowText(PageString(34));
    } else {
        link_.SetWindowText(PageString(31));
        explanation_->SetWindowText(PageString(28));
    }
    checkbox_->SetWindowText(PageString(27));
    checkbox_->SendMessage(BM_SETCHECK, fastStartup_ && fastStartup_->GetDefaultChecked() ? BST_CHECKED : 0);
    // This follows the default tick on purpose: under a forcing policy the box ends cleared and
    // disabled, so OnNext reads 0 and passes false to SetUserDisabled.
    if (fastStartup_ && fastStartup_->IsForceEnabledByGroupPolicy()) {
        FastStartupLog(L"WinFastStartup is force enabled by group policy.");
        policyNote_.SetWindowText(PageString(33));
        policyBold_ = true;
        ShowWindow(policyNote_.GetSafeHwnd(), SW_SHOW);
        EnableWindow(checkbox_->GetSafeHwnd(), FALSE);
        checkbox_->SendMessage(BM_SETCHECK, 0);
    }
    return TRUE;
}

LRESULT CWinFastStartupDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CNestedInstallerDialog::WindowProc(message, wParam, lParam);
    // The labels take their looks after the base gave every control the dialog font.
    if (message == WM_INITDIALOG && GetSafeHwnd()) {
        if (link_.GetSafeHwnd() && !(PageConfig() && PageConfig()->GetDistributionInfo() &&
                                     PageConfig()->GetDistributionInfo()->IsOEM()))
            link_.SetLink(true, kInformationAddress);
        if (policyBold_) policyNote_.SetFontBold(true);
    }
    return result;
}

bool CWinFastStartupDialog::OnNext()
{
    const LRESULT state = checkbox_ ? checkbox_->SendMessage(BM_GETCHECK) : 0;
    // The box offers to turn fast startup off, so a ticked box means disabled: BST_CHECKED gives
    // true.
    if (fastStartup_) fastStartup_->SetUserDisabled(state == BST_CHECKED);
    FastStartupLog(L"WinFastStartup: The user clicked next on the dialog and the state of the checkbox is: " +
                   std::to_wstring(state));
    return true;
}
