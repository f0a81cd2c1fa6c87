/*
 * Ties the numbers of the choice pages to functions that make the matching dialog, one table entry
 * for each number.
 */
#include "wizard/ChoicePages.h"

#include "wizard/FeatureInfoPage.h"
#include "wizard/FeatureTreePage.h"
#include "wizard/InstallationTypeDialog.h"
#include "wizard/LicenseDialog.h"
#include "wizard/NotificationPage.h"
#include "wizard/PageFactory.h"
#include "wizard/QVCertificateDialog.h"
#include "wizard/SingleDirectoryDialog.h"
#include "wizard/UserInfoDialog.h"
#include "wizard/WinFastStartupDialog.h"

void RegisterChoicePages()
{
    RegisterPageFactory(CUserInfoDialog::kPage, &MakePage<CUserInfoDialog>);
    RegisterPageFactory(CSingleDirectoryDialog::kPage, &MakePage<CSingleDirectoryDialog>);
    RegisterPageFactory(CInstallationTypeDialog::kPage, &MakePage<CInstallationTypeDialog>);
    RegisterPageFactory(COrlaInstallerDlg::kPage, &MakePage<COrlaInstallerDlg>);
    RegisterPageFactory(CQVCertificateDialog::kPage, &MakePage<CQVCertificateDialog>);
    // One licence class serves three page numbers, and each number needs an entry of its own
    // because pages are registered by number.
    for (int page : {10, 11, 12}) RegisterPageFactory(page, &MakePage<CLicenseDialog>);
    RegisterPageFactory(CWinFastStartupDialog::kPage, &MakePage<CWinFastStartupDialog>);
    // The feature information dialog can appear at two places in the sequence, so it is registered
    // under both numbers.
    for (int page : {CFeatureInfoDialog::kEarlyPage, CFeatureInfoDialog::kLatePage})
        RegisterPageFactory(page, &MakePage<CFeatureInfoDialog>);
    RegisterPageFactory(CPhoneHomeDialog::kPage, &MakePage<CPhoneHomeDialog>);
}
