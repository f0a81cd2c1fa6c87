// The costing walk: the merged package's execute sequence run action by action through InstallValidate, with the
// actions costing must not run skipped and the engine's own work around CostInitialize and CostFinalize.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "config/DistributionInfo.h"
#include "engine/DiskCost.h"
#include "engine/DistributionUtilities.h"
#include "engine/EngineMessageBox.h"
#include "engine/FeatureTree.h"
#include "engine/InlineCustomActions.h"
#include "feature/Feature.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/message_box.h"
#include "toolbox/GeneralUtilities.h"

#include <map>

namespace {

// Each row of the execute sequence is looked up in a table of rules keyed by action name, which
// says whether the session runs the action, what engine work goes before or after it, and where
// the walk ends. The engine's work hangs on the row alone: it is done even when the row's
// condition is false or the action fails. The order matters, since the feature tree is filled
// before CostInitialize, component costs are loaded after it, and folders are placed once
// CostFinalize has had its turn. A failing action is reported and the walk goes on.
struct CostingRule {
    bool run = true;
    bool stop = false;
    void (*before)(CDistribution&) = nullptr;
    void (*after)(CDistribution&) = nullptr;
};

void CheckLaunchConditionsBeforeCosting(CDistribution& distribution)
{
    distribution.CheckLaunchConditions();
}

void PopulateTreeBeforeCosting(CDistribution& distribution)
{
    distribution.FeatureTreePopulate();
}

void LoadComponentCostsAfterCostInitialize(CDistribution& distribution)
{
    // The component cost table is loaded only when the engine does the costing itself.
    if (!distribution.IsUsingInstallerCosting())
        distribution.GetComponentCostTable().LoadTable();
}

void PlaceFoldersAndRefreshValidStates(CDistribution& distribution)
{
    try {
        distribution.PlaceInstalledFolders();
    } catch (const MsiInstallerError& error) {
        // The defaults stay: the parts' own sessions still find their installed folders.
        ConfigLog(2) << L"Error: the installed parts' folders could not be read: " << error.what() << std::flush;
    }
    // Reached after a failed folder read too, so the features' valid states are refreshed in
    // either case.
    CFeatureTree* tree = distribution.GetFeatureTree();
    if (tree == nullptr)
        return;
    for (CFeature* feature = tree->GetNext(nullptr); feature != nullptr; feature = tree->GetNext(feature))
        feature->UpdateValidStates();
}

// The costing mode changes one rule only: InstallValidate is run when the installer does the
// costing and passed over otherwise, but it ends the walk both ways.
std::map<std::wstring, CostingRule> CostingRules(bool installerCosting)
{
    std::map<std::wstring, CostingRule> rules;
    // The session never runs this action; the distribution's own check takes its place at the same
    // point of the sequence.
    rules[L"LaunchConditions"] = {false, false, CheckLaunchConditionsBeforeCosting, nullptr};
    rules[L"CostInitialize"] = {true, false, PopulateTreeBeforeCosting, LoadComponentCostsAfterCostInitialize};
    rules[L"CostFinalize"] = {true, false, nullptr, PlaceFoldersAndRefreshValidStates};
    rules[L"InstallValidate"] = {installerCosting, true, nullptr, nullptr};
    for (const wchar_t* skipped : {L"RemoveExistingProducts", L"WiseStartup", L"WiseAltStartup", L"WiseSingleFileCheck",
                                   L"WiseUpgradeCheck", L"WiseUpgradeCheckEx"})
        rules[skipped] = {false, false, nullptr, nullptr};
    return rules;
}

void LogCostingProgress(const wchar_t* what, const std::wstring& action)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    ConfigLog(16) << L"***Progress Info*** " << what << L" action " << action << L". " << (stamp ? stamp : L"")
                  << std::flush;
}

void ReportFailedCostingAction(const CConfigInfo::DistributionInfo* info, MsiSmartPtr<MsiSession>& session,
                               const std::wstring& action, int code)
{
    static const wchar_t kFormat[] = L"Action %s failed with error code %d.\n\nThe installer will continue normally "
                                     L"by clicking the OK button, but contact the owner of the action to fix the error.";
    COrlaInstallerApp* app = GetOrlaApp();
    // The installer log gets the failure only when the command line names a log file or asks for
    // the cost log.
    if (app != nullptr && (!app->GetCmdLine().GetLogFile().empty() || app->GetCmdLine().IsCostLogRequested())) {
        try {
            session->ProcessMessageFormat(INSTALLMESSAGE_ERROR, kFormat, action.c_str(), code);
        } catch (const std::exception& error) {
            // The report must not end the walk it reports on.
            ConfigLog(2) << L"Error: the failure of action " << action << L" could not be sent to the installer log: "
                         << error.what() << std::flush;
        }
    }
    // Failures of these two actions may reach the log but never open a message box.
    if (action == L"QVPaths.91D5760B_F9E8_4332_BFB1_38A4CB799A3E" ||
        action == L"SetTarrowSequence.91D5760B_F9E8_4332_BFB1_38A4CB799A3E")
        return;
    if (app == nullptr || app->GetCmdLine().GetUIMode() == 0 || info == nullptr || !info->IsBeta())
        return;
    PylonString<wchar_t*> text;
    text.Format(kFormat, action.c_str(), code);
    ShowEngineMessageBox(text.GetString(), L"Action Error", MB_OK);
}

}  // namespace

void CDistribution::RunCostingActions()
{
    SetDistributionProperties();
    const std::map<std::wstring, CostingRule> rules = CostingRules(IsUsingInstallerCosting());
    MsiSmartPtr<MsiSession> session = GetSession();
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    // Looked up once before the loop and handed to every row.
    const InlineCustomAction inlineAction = FindInlineCustomAction(database);
    const bool specFileMode = IsSpecFileGenerationMode();

    MsiSmartPtr<MsiView> sequence =
        database->ExecuteQuery(L"SELECT Action, Condition, Sequence FROM InstallExecuteSequence ORDER BY Sequence");
    for (MsiSmartPtr<MsiRecord> row = sequence->Fetch(); row; row = sequence->Fetch()) {
        if (IsAborted())
            throw OperationAborted(__FILE__, __LINE__, L"RunCostingActions", L"Costing aborted.");
        // A row without a sequence number reads as the default -10 and is passed over.
        if (row->GetIntegerOr(3, -10) == -10)
            continue;
        const std::wstring action = row->GetString(1).GetString();
        const std::wstring condition = row->GetString(2).GetString();
        const auto found = rules.find(action);
        // An action without a rule gets the defaults: it is run, has no engine work around it and
        // does not end the walk.
        const CostingRule rule = found != rules.end() ? found->second : CostingRule();

        // Outside the try block, so an exception from the engine's own work ends the walk instead
        // of being reported as a failed action.
        if (rule.before)
            rule.before(*this);
        try {
            // An empty condition yields MSICONDITION_NONE and counts as true.
            // RunInlineCustomAction stands last in the test because it does work: it is reached
            // only when the action is due, and its true result keeps DoAction from being called.
            const MSICONDITION holds = session->EvaluateCondition(condition.c_str());
            if (rule.run && (holds == MSICONDITION_TRUE || holds == MSICONDITION_NONE) && !specFileMode &&
                !RunInlineCustomAction(inlineAction, action, database, session)) {
                LogCostingProgress(L"Start: Calling", action);
                session->DoAction(action.c_str());
                LogCostingProgress(L"End: Calling", action);
            }
        } catch (const MsiInstallerError& error) {
            ReportFailedCostingAction(config_.GetDistributionInfo(), session, action, error.GetCode());
        }
        if (rule.after)
            rule.after(*this);
        if (rule.stop)
            break;
    }

    // Written after the walk, so a value that an action gave INSTALLLEVEL is replaced by the
    // engine's own.
    const int level = GetOrlaApp() ? GetOrlaApp()->GetInstallLevel() : installLevel_;
    SetProperty(L"INSTALLLEVEL", std::to_wstring(level).c_str());
    // A null file name turns the installer's logging off for this process.
    MsiEnableLogW(0, nullptr, 0);
}
