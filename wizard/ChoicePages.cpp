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

namespace {

template <class Page>
CNestedInstallerDialog* MakeChoicePage(int state, CTopDialog* frame)
{
    return new Page(state, frame);
}

}  // namespace

void RegisterChoicePages()
{
    RegisterPageFactory(CUserInfoDialog::kPage, &MakeChoicePage<CUserInfoDialog>);
    RegisterPageFactory(CSingleDirectoryDialog::kPage, &MakeChoicePage<CSingleDirectoryDialog>);
    RegisterPageFactory(CInstallationTypeDialog::kPage, &MakeChoicePage<CInstallationTypeDialog>);
    RegisterPageFactory(COrlaInstallerDlg::kPage, &MakeChoicePage<COrlaInstallerDlg>);
    RegisterPageFactory(CQVCertificateDialog::kPage, &MakeChoicePage<CQVCertificateDialog>);
    for (int page : {10, 11, 12}) RegisterPageFactory(page, &MakeChoicePage<CLicenseDialog>);
    RegisterPageFactory(CWinFastStartupDialog::kPage, &MakeChoicePage<CWinFastStartupDialog>);
    for (int page : {CFeatureInfoDialog::kEarlyPage, CFeatureInfoDialog::kLatePage})
        RegisterPageFactory(page, &MakeChoicePage<CFeatureInfoDialog>);
    RegisterPageFactory(CPhoneHomeDialog::kPage, &MakeChoicePage<CPhoneHomeDialog>);
}
