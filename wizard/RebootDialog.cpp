/*
 * Asks the system for the restart before the dialog closes and keeps its answer. Both command
 * handlers go through Request, which fills accepted_ and only then ends the dialog, so
 * ExitCodeAfter is meaningful once DoModal has returned.
 */
#include "wizard/RebootDialog.h"

#include "app/OrlaInstallerApp.h"
#include "app/SystemUtilities.h"
#include "platform/win32/pe_resources.h"
#include "wizard/PageServices.h"

namespace {

constexpr UINT kRebootTemplate = 244;
constexpr int kShutDownButton = 1083;
constexpr int kExplanationEdit = 1110;
constexpr UINT kExplanationText = 20;

std::wstring ProgramString(UINT id)
{
    return PageString(id);
}

}  // namespace

UI_BEGIN_MESSAGE_MAP(CRebootDialog, ui::Dialog)
    ui::OnCommand<&ThisClass::OnRestart>(3),
    ui::OnCommand<&ThisClass::OnShutDown>(kShutDownButton),
UI_END_MESSAGE_MAP()

CRebootDialog::CRebootDialog(ui::Window* owner) : ui::Dialog(kRebootTemplate, owner) {}

BOOL CRebootDialog::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    // The title is read once, here, so SetTitle has to be called before DoModal.
    SetWindowText(title_);
    edit_.SubclassDlgItem(kExplanationEdit, this);
    edit_.SetWindowText(ProgramString(kExplanationText));
    return TRUE;
}

void CRebootDialog::Request(UINT mode, int button)
{
    accepted_ = RebootWindows(mode);
    if (!accepted_) {
        // The user chose to restart; the system refused. The run says so instead of claiming a restart.
        if (COrlaInstallerApp* app = GetOrlaApp())
            app->GetLog(2, 0) << (mode == 2 ? L"The restart" : L"The shut-down")
                              << L" could not be requested; restart the computer to complete the installation."
                              << std::flush;
    }
    EndDialog(button);
}

// With a current code of 0, answer 3 gives 1641 when the request was accepted and 3010 when it was
// refused; a cancelled dialog gives the 0 back.
int CRebootDialog::ExitCodeAfter(INT_PTR answer, int current) const
{
    if (answer != 3 && answer != kShutDownButton) return current;
    return accepted_ ? 1641 : 3010;
}
