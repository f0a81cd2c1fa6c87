#include "wizard/InstallPages.h"

#include "wizard/ConfirmStartPage.h"
#include "wizard/EndPage.h"
#include "wizard/PageFactory.h"
#include "wizard/ProgressPage.h"
#include "wizard/WelcomePage.h"

namespace {

template <class Page>
CNestedInstallerDialog* MakeInstallPage(int state, CTopDialog* frame)
{
    return new Page(state, frame);
}

}  // namespace

void RegisterInstallPages()
{
    RegisterPageFactory(CWelcomeDialog::kState, &MakeInstallPage<CWelcomeDialog>);
    RegisterPageFactory(CConfirmStartDialog::kState, &MakeInstallPage<CConfirmStartDialog>);
    RegisterPageFactory(CProgressDialog::kState, &MakeInstallPage<CProgressDialog>);
    RegisterPageFactory(CEndExecuteDialog::kState, &MakeInstallPage<CEndExecuteDialog>);
    RegisterPageFactory(CEndDialog::kState, &MakeInstallPage<CEndDialog>);
}
