// What an install run records: the changed features in the summary log, and the installed-software lists read
// afresh and pruned of what nothing uses any more.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "app/SystemWideLogStep.h"
#include "engine/FeatureTree.h"
#include "feature/Feature.h"
#include "msi/QVDistributionList.h"
#include "msi/QVProductCacheList.h"
#include "msi/QVSuiteList.h"

namespace {

const wchar_t* FeatureChangeStateName(int state)
{
    switch (state) {
    case 1:
        return L"removed";
    case 2:
        return L"absent";
    case 3:
        return L"local";
    case 4:
        return L"source";
    case 5:
        return L"default";
    default:
        return L"";
    }
}

}  // namespace

void CDistribution::RecordFeatureChanges()
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (!app || !featureTree_)
        return;
    SystemWideLogStep step(app);
    for (CFeature* feature = featureTree_->GetNext(nullptr); feature; feature = featureTree_->GetNext(feature)) {
        if (feature->IsFakeFeature(3) || feature->IsFakeFeature(2))
            continue;
        const int installed = feature->GetInstalledState();
        const int action = feature->GetActionState();
        if (installed == action)
            continue;
        app->AddSystemWideLogFeatureState(feature->title.c_str(), feature->name.c_str(),
                                          FeatureChangeStateName(installed), FeatureChangeStateName(action));
    }
}

void CDistribution::CleanUpInstalledRecords()
{
    // The list is read again, so that what this run registered counts.
    delete QVDistributionList::Instance();
    if (QVDistributionList* distributions = QVDistributionList::Instance())
        distributions->RemoveUnused();
    if (QVProductCacheList* caches = QVProductCacheList::Instance())
        caches->RemoveUnused();
    if (QVSuiteList* suites = QVSuiteList::Instance())
        suites->RemoveUnused();
}
