// What a feature's product looks like on the machine, the state an install-level pass starts it with, and
// whether it can be installed at all.
#include "feature/Feature.h"

#include "app/OrlaInstallerApp.h"
#include "engine/Part.h"

#include <set>

namespace {

bool LevelStatesMaintenanceMode()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app != nullptr && app->GetCmdLine().OpenOnFeatureTree();
}

bool IsPartUnavailableVisited(const CFeature* feature, std::set<const CFeature*>& visited);
bool HasUnsatisfiableDependencyVisited(const CFeature* feature, std::set<const CFeature*>& visited);

bool IsPartUnavailableVisited(const CFeature* feature, std::set<const CFeature*>& visited)
{
    if (feature->part != nullptr)
        return !feature->part->status.CanInstall();
    if (feature->fakeType == 2 || feature->fakeType == 3)
        return false;
    if (!visited.insert(feature).second)
        return false;
    for (const CFeature* node = feature->GetNextDescendant(nullptr); node != nullptr; node = feature->GetNextDescendant(node)) {
        if (!node->IsUnavailable())
            return false;
    }
    return true;
}

bool HasUnsatisfiableDependencyVisited(const CFeature* feature, std::set<const CFeature*>& visited)
{
    for (const CFeature* node = feature; node != nullptr; node = node->GetParent()) {
        if ((node->part != nullptr && node->part->installedState == 5) || node->fakeType == 3)
            return false;
        for (const CFeatureSubsetOr& group : node->dependencyGroups) {
            for (const CFeatureSubsetDependency& alternative : group.alternatives) {
                if (alternative.attributes & 4)
                    continue;
                for (const auto& [needed, attributes] : alternative.features) {
                    if (!visited.insert(needed).second)
                        continue;
                    std::set<const CFeature*> fresh;
                    if (IsPartUnavailableVisited(needed, fresh) || HasUnsatisfiableDependencyVisited(needed, visited))
                        return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

int CFeature::GetProductState() const
{
    if (fakeType == 4) {
        const int state = GetInstalledState();
        return state == 3 || state == 4 ? 5 : state == 1 ? 1 : -1;
    }
    if (fakeType == 3)
        return 5;
    if (part != nullptr)
        return part->installedState;
    int found = -1;
    for (const CFeature* node = GetNextDescendant(nullptr); node != nullptr; node = GetNextDescendant(node)) {
        if (node->part == nullptr)
            continue;
        if (node->part->installedState == 5)
            return 5;
        if (node->part->installedState == 1)
            found = 1;
    }
    return found;
}

int CFeature::GetSpecFileStateForSubtree(int installLevel) const
{
    int b = specFileRequest == -7 ? GetInstalledState() : specFileRequest;
    for (const CFeature* node = GetNextDescendant(nullptr); node != nullptr && b != 3 && b != 2;
         node = GetNextDescendant(node)) {
        int c = node->specFileRequest;
        if (c == -7)
            c = node->GetInstalledState() > 2 ? node->GetInstalledState() : -1;
        if (c == -1 || c == 2)
            continue;
        if (b == -1 || (b == 1 && c > 2) || (b == 5 && (c == 3 || c == 4)) || (b == 4 && c == 3))
            b = c;
    }
    return b == -1 ? DefaultForLevel(installLevel) : b;
}

int CFeature::GetLevelState(int installLevel)
{
    const int product = GetProductState();
    const bool isNew = product != 5 && product != 1 && !LevelStatesMaintenanceMode();
    if (isNew || (IsTransitive() && HasTransitiveChain())) {
        int r = GetSpecFileStateForSubtree(installLevel);
        if (!(part != nullptr && IsTransitiveStart() && (product == 5 || product == 1))) {
            const bool hidden = IsHidden(false);
            for (const CFeature* up = parent; up != nullptr && r != 2; up = up->parent) {
                if (up->GetSeenState() > 2 && hidden)
                    break;
                if (up->GetSpecFileStateForSubtree(installLevel) == 2)
                    r = 2;
            }
        }
        if (isNew || r != 2 || !HasTransitiveAttribute())
            return r;
        transitive = false;
    }
    if (specFileRequest != -1 && specFileRequest != -7)
        return specFileRequest;
    for (const CFeature* up = parent; up != nullptr; up = up->parent) {
        if (up->specFileRequest == 2)
            return 2;
    }
    const int kept = part != nullptr ? GetInstalledState() : product;
    return kept == -1 ? 2 : kept;
}

bool CFeature::IsUnavailable() const
{
    std::set<const CFeature*> visited;
    if (IsPartUnavailableVisited(this, visited))
        return true;
    visited.clear();
    return HasUnsatisfiableDependencyVisited(this, visited);
}
