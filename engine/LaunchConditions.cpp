// What the distribution demands before anything is installed: its own launch conditions and warnings (checked
// when the costing walk reaches LaunchConditions), and whether the soft dependencies of the features to be
// installed are met.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "config/DistributionInfo.h"
#include "config/PageSettings.h"
#include "engine/DependencyRows.h"
#include "engine/DistributionUtilities.h"
#include "engine/EngineMessageBox.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/win32/message_box.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/TextUtilities.h"
#include "toolbox/PylonString.h"

namespace {

// Evaluates launch conditions and soft dependencies and turns the outcome into an exception, a
// warning or a result code. CheckLaunchConditions reads the blocking rows first and throws at the
// first that fails, so the warning rows are reached only when the blocking ones hold. Both passes
// use the same evaluator. A failed warning goes to ShowLaunchConditionWarning, which logs it and
// then, by UI mode and welcome page setting, asks the user or records it in the install cache.
// CheckMissingSoftDependencies is separate: it looks at missing-dependency rows and feature states
// and throws nothing itself.
std::wstring LaunchConditionString(UINT id)
{
    // The zeroed buffer makes a missing string come back empty; a text longer than 1023 characters
    // is cut.
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 1024);
    return text;
}

// 0 fails; a condition the installer cannot read passes, with a warning in the log.
bool LaunchConditionHolds(MsiSmartPtr<MsiSession>& session, const std::wstring& condition)
{
    try {
        // Anything but MSICONDITION_FALSE passes, including MSICONDITION_NONE, which the installer
        // gives for an empty condition.
        return session->EvaluateCondition(condition.c_str()) != MSICONDITION_FALSE;
    } catch (const MsiInstallerError&) {
        ConfigLog(4) << L"Warning: the launch condition \"" << condition
                     << L"\" cannot be evaluated; it does not stop the installation." << std::flush;
        return true;
    }
}

bool LaunchWarningsDisabled(const CConfigInfo& config)
{
    // With no welcome page, or a page 1 of another type, the cast below gives null and the
    // warnings stay enabled.
    CConfigInfo::DialogInfo* page = nullptr;
    config.GetDialogInfo(1, page);
    const auto* welcome = dynamic_cast<CConfigInfo::WelcomeDialogInfo*>(page);
    return welcome != nullptr && welcome->launchWarningsDisabled;
}

bool HasFeatureToInstall(const CPart& part)
{
    // One feature is enough. State 3 is what SetStateForLevel sets for a chosen feature and 2 for
    // one left out, so 2 and below do not count.
    for (const CFeature* feature : part.features)
        if (feature->GetActionState() > 2)
            return true;
    return false;
}

}  // namespace

void CDistribution::CheckLaunchConditions()
{
    if (IsSpecFileGenerationMode())
        return;
    MsiSmartPtr<MsiSession> session = GetSession();
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    if (!database->TableExists(L"QVDistributionLaunchCondition"))
        return;
    // A table with fewer than three columns is taken to have no Type column. Naming Type in a
    // query would then be an installer error, so each row of such a table is treated as a blocking
    // condition.
    const bool typed =
        database->ExecuteQuery(L"SELECT * FROM QVDistributionLaunchCondition")->GetColumnNames()->GetFieldCount() >= 3;
    // Types 0, 256 and null block the installation; types 1 and 257 are left for the warning pass
    // below. A row of another type is read by neither query.
    MsiSmartPtr<MsiView> rows = database->ExecuteQuery(
        typed ? L"SELECT Condition, Description FROM QVDistributionLaunchCondition WHERE Type IS NULL OR Type=0 OR "
                L"Type=256"
              : L"SELECT Condition, Description FROM QVDistributionLaunchCondition");
    while (MsiSmartPtr<MsiRecord> row = rows->Fetch()) {
        const std::wstring condition = row->GetString(1).GetString();
        const std::wstring description = row->GetString(2).GetString();
        if (LaunchConditionHolds(session, condition))
            continue;
        const CConfigInfo::DistributionInfo* info = config_.GetDistributionInfo();
        const std::wstring engineFolder = info ? info->GetEngineRootPath().GetString() : L"";
        // The description is compared as literal, unresolved text. When the engine folder is
        // known, the user gets a message with the full path of the Windows Installer package
        // instead of this placeholder.
        if (description == L"[StringMSIEngine45Required]" && !engineFolder.empty()) {
            std::wstring package;
            KovoToolbox::GetWindowsInstaller45PackageName(package);
            std::wstring path = engineFolder;
            if (path.back() != L'\\')
                path += L'\\';
            path += package;
            PylonString<wchar_t*> message;
            message.Format(LaunchConditionString(35).c_str(), path.c_str());
            COrlaInstallerApp* app = GetOrlaApp();
            if (app != nullptr && app->GetCmdLine().GetUIMode() != 0) {
                // info cannot be null here: a null one would have left engineFolder empty and the
                // branch would not have been entered.
                ShowEngineMessageBox(message.GetString(), info->GetTitle().c_str(), MB_OK);
                ConfigLog(2) << message.GetString() << std::flush;
                app->CancelInstallation();
                throw OperationAborted(__FILE__, __LINE__, L"", L"");
            }
            // Without a user interface no box is shown; the formatted message travels in the
            // exception instead.
            SignalAbort();
            throw LaunchConditionFailed(__FILE__, __LINE__, condition.c_str(), message.GetString());
        }
        throw LaunchConditionFailed(__FILE__, __LINE__, condition.c_str(), description.c_str());
    }
    if (!typed)
        return;
    MsiSmartPtr<MsiView> warnings = database->ExecuteQuery(
        L"SELECT Condition, Description FROM QVDistributionLaunchCondition WHERE Type IS NOT NULL AND (Type=1 OR "
        L"Type=257)");
    while (MsiSmartPtr<MsiRecord> row = warnings->Fetch()) {
        if (!LaunchConditionHolds(session, row->GetString(1).GetString()))
            ShowLaunchConditionWarning(row->GetString(2).GetString());
    }
}

void CDistribution::ShowLaunchConditionWarning(const std::wstring& text)
{
    ConfigLog(4) << L"WARNING! " << text << std::flush;
    COrlaInstallerApp* app = GetOrlaApp();
    if (app == nullptr || app->GetCmdLine().GetUIMode() == 0)
        return;
    const std::wstring caption = LaunchConditionString(192);
    if (!LaunchWarningsDisabled(config_)) {
        // Any answer but OK, closing the box included, cancels the whole installation.
        if (ShowEngineMessageBox(text.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) {
            app->CancelInstallation();
            throw OperationAborted(__FILE__, __LINE__, L"User canceled after launch condition warning",
                                   L"Initialization aborted.");
        }
        return;
    }
    // With the warning boxes disabled the installation goes on, and the text is kept in the
    // install cache only if the command line asks for the extra feature information.
    if (app->GetCmdLine().CacheExtraFeatureInfo()) {
        app->AddInstallCacheElement(L"featureInfo", {{L"header", caption}, {L"source", L"QVDistributionLaunchCondition"}},
                                    text.c_str());
        app->WriteInstallCacheFile();
    }
}

// Returns 1 when no unsatisfied dependency is found and 0 once one is. The loop ends there, so a
// call logs at most one dependency, and requiredMissing describes that one.
int CDistribution::CheckMissingSoftDependencies(bool& requiredMissing)
{
    requiredMissing = false;
    int result = 1;
    for (CQvMissingSoftDependencyRow& row : GetMissingSoftDependencies()) {
        if (result == 0)
            break;
        // The dependent is the declaring product's part; it counts when one of its features is to be installed.
        CPart* dependent = partsByProductCode_.count(row.productCode) ? partsByProductCode_.at(row.productCode) : nullptr;
        if (dependent == nullptr || !HasFeatureToInstall(*dependent))
            continue;
        // Being listed is not enough: the row is asked whether the dependency is installed before
        // it counts as unsatisfied.
        if (row.IsInstalled())
            continue;
        // Bit 0x4 makes the dependency optional: attributes 5 gives a warning at log level 4,
        // attributes 3 an error at level 2. Either way the result is 0.
        const bool optional = (row.attributes & 0x4) != 0;
        if (!optional)
            requiredMissing = true;
        ConfigLog(optional ? 4 : 2) << (optional ? L"Warning: Unsatisfied Optional Dependency: "
                                                 : L"Error: Unsatisfied Required Dependency: ")
                                    << L"\n" << row.dependencyName << L"\n" << row.infoCode << std::flush;
        result = 0;
    }
    return result;
}
