// Small steps of the distribution's initialisation that have no other home: the core-part claims, the install
// level handed to the session and the tree, and the feature-state block of the log.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/TextUtilities.h"
#include "config/ConfigLog.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "toolbox/GeneralUtilities.h"

void CDistribution::ResolveCoreParts()
{
    std::vector<std::wstring> claims;
    for (CPart* part : parts_)
        part->ResolveCorePart(this, claims);
    if (!claims.empty())
        throw MultipleCoreParts(__FILE__, __LINE__, std::move(claims));
}

void CDistribution::SetInstallLevel(int level, bool doNotReapply, bool doNotTouchSession)
{
    if (!doNotTouchSession) {
        SetProperty(L"INSTALLLEVEL", std::to_wstring(level).c_str());
        GetSession()->SetInstallLevel(level);
    }
    if (level != installLevel_ || (featureTree_ && featureTree_->HasChangedFeature()))
        installLevelApplied_ = false;
    installLevel_ = level;
    if (doNotReapply || installLevelApplied_)
        return;
    if (CFeature* root = featureTree_ ? featureTree_->GetRoot() : featureTreeRoot_)
        root->ApplyInstallLevel(level);
    installLevelApplied_ = true;
}

void CDistribution::LogFeatureStates()
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (app == nullptr || (app->GetCmdLine().GetLogFile().empty() && !app->GetCmdLine().IsCostLogRequested()))
        return;
    auto stamp = [] {
        const wchar_t* text = KovoToolbox::GetTimeStampText();
        return text ? text : L"";
    };
    ConfigLog(16) << L"***Start: Feature States***" << stamp() << std::flush;
    if (featureTree_) {
        for (CFeature* feature = featureTree_->GetNext(nullptr); feature; feature = featureTree_->GetNext(feature)) {
            ConfigLog(16) << feature->name << std::flush;
            ConfigLog(16) << L"\t\t\tCurrent State: " << GetInstallStateName(feature->GetInstalledState()) << std::flush;
            ConfigLog(16) << L"\t\t\tAction State: " << GetInstallStateName(feature->GetActionState()) << std::flush;
        }
    }
    ConfigLog(16) << L"***End: Feature States***" << stamp() << std::flush;
}
