// The distribution's disk costs: every component the chosen feature states install or remove, and the copy of each
// package the installer keeps on the system volume, summed per drive.
#include "engine/DiskCost.h"

#include "app/PathUtilities.h"
#include "engine/ComponentCostPass.h"
#include "engine/DistributionUtilities.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "toolbox/SharedDirectory.h"
#include "toolbox/StrictPath.h"

#include <optional>

namespace {

// The package's size in whole clusters, as the installer's cached copy occupies it.
int64_t CachedPackageBytes(int packageSize, uint32_t clusterSize)
{
    if (packageSize <= 0)
        return 0;
    const int64_t clusters = (static_cast<int64_t>(packageSize) + clusterSize - 1) / clusterSize;
    return clusters * clusterSize;
}

// The product is on the machine in some form, so the installer has a cached copy of its package already.
bool IsProductPresent(const CPart& part)
{
    return part.installedState == INSTALLSTATE_DEFAULT || part.installedState == INSTALLSTATE_ADVERTISED ||
           part.installedState == INSTALLSTATE_ABSENT;
}

// Where cached product installers go: the session's QVSHAREDDIR, else the one the machine's installer key names.
std::wstring ProductCacheFolder(CDistribution& distribution)
{
    std::wstring folder;
    if (distribution.GetProperty(L"QVSHAREDDIR", folder))
        return folder;
    KovoToolbox::StrictPath path(16);
    KovoToolbox::GetSharedDirectory(path, false);
    return path.GetString();
}

}  // namespace

UINT CDistribution::CalculateDiskCost(DriveCostMap& costs)
{
    if (IsSpecFileGenerationMode())
        return 0;
    const EnumComponentCostsFunction enumerate = BindEnumComponentCosts();
    GetComponentCostTable().ClearCountedMarks();
    bool ok = true;
    UINT pending = 0;

    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    CFeatureTree* tree = GetFeatureTree();
    std::optional<ComponentCostPass> pass;
    if (tree != nullptr && tree->GetRoot() != nullptr)
        pass.emplace(*database, *tree->GetRoot());
    // The engine's own temporary rows carry GUIDs too, so this keeps them: a 3rd-party installer's space counts.
    MsiSmartPtr<MsiView> components =
        database->ExecuteQuery(L"SELECT Component, Condition, Attributes FROM Component WHERE ComponentId<>'Temporary Id'");
    for (MsiSmartPtr<MsiRecord> row = components->Fetch(); row && tree != nullptr; row = components->Fetch()) {
        const std::wstring component = row->GetString(1).GetString();
        int installed = INSTALLSTATE_ABSENT, action = -1;
        CFeature* owner = nullptr;
        tree->AddComponentCosts(database, component, row->GetString(2).GetString(), row->GetIntegerOr(3, 0),
                                installed, action, &owner);
        if (owner == nullptr)
            continue;
        const UINT result = AccumulateComponentCost(costs, component, action, installed, owner, true, enumerate);
        if (result == ERROR_DISK_FULL)
            ok = false;
        else if (result != 0)
            pending = result;
    }

    VolumeCost* system = nullptr;
    if (!GetSystemVolume().empty())
        DriveCostMap::GetVolume(costs, GetSystemVolume(), system);
    VolumeCost* shared = nullptr;
    std::wstring sharedRoot;
    if (GetVolumePath(ProductCacheFolder(*this).c_str(), sharedRoot) && !sharedRoot.empty())
        DriveCostMap::GetVolume(costs, sharedRoot, shared);
    if (system != nullptr && system->clusterSize != 0) {
        for (CPart* part : parts_) {
            const int64_t bytes = CachedPackageBytes(part->packageSize, system->clusterSize);
            // Nothing for a part that keeps no copy of its product installer.
            int64_t productCache =
                shared != nullptr ? static_cast<int64_t>(part->GetProductCacheSize(shared->clusterSize)) : 0;
            // The cached installers of the products it replaces count beside its own copy.
            if (shared != nullptr && shared->clusterSize != 0 && part->HasRelatedProductsToUpgrade())
                productCache += static_cast<int64_t>(part->GetRelatedProductsSize(shared->clusterSize));
            const bool present = IsProductPresent(*part);
            int sign = 0;
            if (part->WillInstall() && !present)
                sign = 1;
            else if (part->WillRemove() && present)
                sign = -1;
            system->requiredBytes += sign * bytes;
            if (shared != nullptr)
                shared->requiredBytes += sign * productCache;
        }
    }
    if (!ok || (system != nullptr && system->availableBytes != -1 && system->availableBytes < system->requiredBytes))
        return ERROR_DISK_FULL;
    return pending;
}
