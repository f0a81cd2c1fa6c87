// The distribution's initialisation: the fixed table of thirteen named steps with their log lines, progress calls
// and abort tests, and the small steps that have no other home: the core-part claims, the install level handed to
// the session and the tree, the miscellaneous tasks and the feature-state block of the log.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/TextUtilities.h"
#include "config/ConfigLog.h"
#include "config/PageSettings.h"
#include "engine/DistributionUtilities.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "feature/Feature.h"
#include "toolbox/GeneralUtilities.h"

#include <cwchar>

namespace {

// One entry of the step table. A null run ends the loop in Initialize, so the end marker must stay
// last.
struct InitializationStep {
    void (CDistribution::*run)();
    // Goes into the log and also picks out the costing step, which is recognised by this text.
    const wchar_t* name;
};

// Fourteen entries: the thirteen steps and the end marker. The names are part of the log format.
const InitializationStep kInitializationSteps[] = {
    {&CDistribution::StartMSIService, L"StartMSIService"},
    {&CDistribution::SetPropertyValues, L"SetPropertyValues"},
    {&CDistribution::UpdateSystemWideLoggingInInitialization, L"UpdateSystemWideLoggingInInitialization"},
    {&CDistribution::ResolveCoreParts, L"ResolveCoreParts"},
    {&CDistribution::RunCostingActions, L"RunCostingActions"},
    {&CDistribution::ValidateQVPathDirAndSysFolderProps, L"ValidateQVPathDirAndSysFolderProps"},
    {&CDistribution::ValidateFeatureTree, L"ValidateFeatureTree"},
    {&CDistribution::PopulateQvDependencyInfo, L"PopulateQvDependencyInfo"},
    {&CDistribution::PopulateQvMissingSoftDependencyInfo, L"PopulateQvMissingSoftDependencyInfo"},
    {&CDistribution::SetInitialInstallLevel, L"SetInitialInstallLevel"},
    {&CDistribution::ResolveDependencies, L"ResolveDependencies"},
    {&CDistribution::FindBrokenDependencies, L"FindBrokenDependencies"},
    {&CDistribution::ProcessMiscellaneousTasks, L"ProcessMiscellaneousTasks"},
    {nullptr, L""},
};

// A null time stamp becomes an empty text, so callers can stream it or hand it on without a test.
const wchar_t* InitializationStamp()
{
    const wchar_t* text = KovoToolbox::GetTimeStampText();
    return text ? text : L"";
}

void LogInitializationProgress(const wchar_t* words, const wchar_t* name)
{
    ConfigLog(16) << L"***Progress Info*** " << words << name << L". " << InitializationStamp() << std::flush;
}

}  // namespace

// Runs the table's steps in order and stops at the first that throws or at a cancel. The progress
// amounts add up to 20 for a full run: 4 before the steps, 1 for each of the thirteen, and 3 at
// the end. The callback may be null.
void CDistribution::Initialize(ProgressFunction progress, void* context)
{
    LogInitializationProgress(L"Entering ", L"CDistribution::Initialize");
    COrlaInstallerApp* app = GetOrlaApp();
    if (app != nullptr && app->GetCmdLine().GenerateSpecFile() && !app->GetCmdLine().GetOutputSpecFile().empty())
        CreateOutputSpecFile(app->GetCmdLine().GetOutputSpecFile());  // whole: a path cut short would name another file
    if (progress)
        progress(context, 4);
    for (const InitializationStep* step = kInitializationSteps; step->run != nullptr; ++step) {
        // The costing step has its own log wording. Renaming its table entry without changing this
        // text would silently give it the common wording.
        const bool costing = std::wcscmp(step->name, L"RunCostingActions") == 0;
        LogInitializationProgress(costing ? L"Entering method " : L"Start: Calling method ", step->name);
        (this->*step->run)();
        // Reported before the abort test, so a cancel that arrives during the callback stops the
        // sequence here and not after another step has run.
        if (progress)
            progress(context, 1);
        // A step that was running when the user cancelled completes first; its end line is not written.
        if (IsAborted())
            throw OperationAborted(__FILE__, __LINE__, L"CDistribution::Initialize", L"Initialization aborted.");
        LogInitializationProgress(costing ? L"Exiting method " : L"End: Calling method ", step->name);
    }

    CConfigInfo::DialogInfo* page = nullptr;
    config_.GetDialogInfo(14, page);
    // The cast gives null both for no page and for a page of another type; the checkbox then
    // defaults to ticked.
    const auto* fastStartup = dynamic_cast<CConfigInfo::WinFastStartupDialogInfo*>(page);
    winFastStartup_.SetOptions(app != nullptr && app->ShouldShowDialog(14, true, false),
                               fastStartup == nullptr || fastStartup->checkboxDefault, IsRunningInSuite());
    if (progress)
        progress(context, 3);
    LogInitializationProgress(L"Exiting ", L"CDistribution::Initialize");
    // Reached only when every step has finished: a throw or a cancel leaves the end stamp unset.
    if (app != nullptr)
        app->SetSystemWideLogInitializationEnd(InitializationStamp());
}

void CDistribution::CreateOutputSpecFile(const std::wstring&) {}

// Parts and patches add to one shared list, and the throw waits until all have been asked, so the
// exception carries the claims of both. An empty list means there is nothing to report.
void CDistribution::ResolveCoreParts()
{
    std::vector<std::wstring> claims;
    for (CPart* part : parts_)
        part->ResolveCorePart(this, claims);
    for (CPatch* patch : patches_)
        patch->ResolveCorePatch(this, claims);
    if (!claims.empty())
        throw MultipleCoreParts(__FILE__, __LINE__, std::move(claims));
}

// Records the level and, unless told not to, applies it to the features from the root down. If
// level 3 is already applied and no feature has changed, a second call with 3 leaves the features
// alone; a call with 5 applies again. With doNotReapply a new level is only recorded as not yet
// applied, so a later call with the same level and doNotReapply false still applies it.
void CDistribution::SetInstallLevel(int level, bool doNotReapply, bool doNotTouchSession)
{
    // The property and the session's own level are set together so that the two agree.
    if (!doNotTouchSession) {
        SetProperty(L"INSTALLLEVEL", std::to_wstring(level).c_str());
        GetSession()->SetInstallLevel(level);
    }
    // Must come before the assignment below, or a new level would never be seen as different. A
    // changed feature also forces a new application at an unchanged level.
    if (level != installLevel_ || (featureTree_ && featureTree_->HasChangedFeature()))
        installLevelApplied_ = false;
    installLevel_ = level;
    if (doNotReapply || installLevelApplied_)
        return;
    // The tree's root is used when there is a tree, otherwise the separately held root. With
    // neither, nothing is applied, yet the level still counts as applied.
    if (CFeature* root = featureTree_ ? featureTree_->GetRoot() : featureTreeRoot_)
        root->ApplyInstallLevel(level);
    installLevelApplied_ = true;
}

void CDistribution::SetInitialInstallLevel()
{
    // In this mode the feature states are reset and neither the session nor the recorded level is
    // touched.
    if (IsSpecFileGenerationMode()) {
        ResetSpecFileFeatureStates();
        return;
    }
    COrlaInstallerApp* app = GetOrlaApp();
    // Passes the level to the session but leaves the features as they are. Without an application
    // object the level already held is sent again.
    SetInstallLevel(app ? app->GetInstallLevel() : installLevel_, true, false);
}

void CDistribution::ResetSpecFileFeatureStates()
{
    if (CFeature* root = featureTree_ ? featureTree_->GetRoot() : featureTreeRoot_)
        root->ResetSpecFileStates();
}

// The feature states are logged last, so the block shows them as they stand after the other three
// tasks.
void CDistribution::ProcessMiscellaneousTasks()
{
    ReadHiddenDialogs();
    PopulateEulas();
    DecideProductCaching();
    LogFeatureStates();
}

void CDistribution::LogFeatureStates()
{
    COrlaInstallerApp* app = GetOrlaApp();
    // Either a log file or a requested cost log is enough to have the block written.
    if (app == nullptr || (app->GetCmdLine().GetLogFile().empty() && !app->GetCmdLine().IsCostLogRequested()))
        return;
    auto stamp = InitializationStamp;
    ConfigLog(16) << L"***Start: Feature States***" << stamp() << std::flush;
    // Without a tree the block is still written, with just its start and end lines.
    if (featureTree_) {
        // Walks the whole tree from the root, parents before their children, and writes three
        // lines for each feature.
        for (CFeature* feature = featureTree_->GetNext(nullptr); feature; feature = featureTree_->GetNext(feature)) {
            ConfigLog(16) << feature->name << std::flush;
            ConfigLog(16) << L"\t\t\tCurrent State: " << GetInstallStateName(feature->GetInstalledState()) << std::flush;
            ConfigLog(16) << L"\t\t\tAction State: " << GetInstallStateName(feature->GetActionState()) << std::flush;
        }
    }
    ConfigLog(16) << L"***End: Feature States***" << stamp() << std::flush;
}
