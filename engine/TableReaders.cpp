// Readers of the distribution's own tables in the merged package that the initialisation runs: the hidden wizard
// pages, and what the session says about the distribution for the installation summary log.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "engine/FeatureTree.h"
#include "feature/Feature.h"
#include "msi/MsiInstallerError.h"
#include "config/ConfigLog.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

namespace {

int HiddenDialogPage(const std::wstring& dialog)
{
    static const std::pair<const wchar_t*, int> kPages[] = {
        {L"UserInfo", 2},  {L"FeatureInfo1", 4}, {L"SingleDirectory", 5}, {L"InstallationType", 6},
        {L"FeatureTree", 7}, {L"License", 10},   {L"License2", 11},       {L"QVCertificate", 13},
        {L"ConfirmStart", 15},
    };
    for (const auto& [name, page] : kPages)
        if (dialog == name)
            return page;
    return 0;
}

}  // namespace

void CDistribution::UpdateSystemWideLoggingInInitialization()
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (app == nullptr)
        return;
    app->SetSystemWideLogPath();
    std::wstring value;
    const wchar_t* type = GetProperty(L"QVXKBBUILTDIST", value)   ? L"XKB"
                          : GetProperty(L"QVOEMBUILTDIST", value) ? L"OEM"
                                                                  : L"QV";
    app->SetSystemWideLogDistributionType(type);
    const wchar_t* launcher = GetProperty(L"QVRUNNINGINMAINTENANCEMODE", value) ? L"KovoUninstaller"
                              : GetProperty(L"QVRUNNINGINKOVOSUITE", value)     ? L"KovoSuite"
                                                                                : L"User";
    app->SetSystemWideLogLaunchedBy(launcher);
}

void CDistribution::ReadHiddenDialogs()
{
    COrlaInstallerApp* app = GetOrlaApp();
    const int mode = app ? app->GetCmdLine().GetUIMode() : 0;
    if (mode == 0 || mode == 1 || mode == 32)
        return;
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    if (!database->TableExists(L"QVHideDialog"))
        return;
    MsiSmartPtr<MsiView> rows = database->ExecuteQuery(L"SELECT `Dialog`, `Condition` FROM `QVHideDialog`");
    for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row; row = rows->Fetch())
        hiddenPageConditions_.emplace(HiddenDialogPage(row->GetString(1).GetString()), row->GetString(2).GetString());
}

void CDistribution::ApplyFeatureStatesToSession()
{
    if (!featureTree_)
        return;
    MsiSmartPtr<MsiSession> session = GetSession();
    for (CFeature* feature = featureTree_->GetNext(nullptr); feature; feature = featureTree_->GetNext(feature)) {
        try {
            session->SetFeatureState(feature->name.c_str(), static_cast<INSTALLSTATE>(feature->GetActionState()));
        } catch (const MsiInstallerError& error) {
            // Features the package does not know (placeholders, linked-distribution menus) are the engine's own.
            ConfigLog(4) << L"Feature " << feature->name << L" keeps its session state (" << error.GetCode() << L")."
                         << std::flush;
        }
    }
}
