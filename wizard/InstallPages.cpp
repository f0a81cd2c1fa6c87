/*
 * Pairs the kState of each of five page classes with the MakePage instantiation for that class, so
 * a further page needs its own include and registration line here.
 */
#include "wizard/InstallPages.h"

#include "wizard/ConfirmStartPage.h"
#include "wizard/EndPage.h"
#include "wizard/PageFactory.h"
#include "wizard/ProgressPage.h"
#include "wizard/WelcomePage.h"

void RegisterInstallPages()
{
    RegisterPageFactory(CWelcomeDialog::kState, &MakePage<CWelcomeDialog>);
    RegisterPageFactory(CConfirmStartDialog::kState, &MakePage<CConfirmStartDialog>);
    RegisterPageFactory(CProgressDialog::kState, &MakePage<CProgressDialog>);
    RegisterPageFactory(CEndExecuteDialog::kState, &MakePage<CEndExecuteDialog>);
    RegisterPageFactory(CEndDialog::kState, &MakePage<CEndDialog>);
}
