// Component actions and feature costs: what the chosen feature states do to each component, the components a
// feature holds, and their costs summed for a feature, its hidden children or its subtree. Every long walk
// stops at the process-wide cancel of feature costing.
#include "feature/Feature.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "engine/ComponentCostPass.h"
#include "engine/DiskCost.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/sync_objects.h"

#include <limits>
#include <optional>

namespace {

// The installed state of the component where a product that uses it put it in the current target folder;
// 2 when no product did.
int InstalledStateInTarget(MsiSession& session, ComponentCostPass& pass, const std::wstring& component)
{
    const ComponentCostPass::Component* row = pass.FindComponent(component);
    if (row == nullptr)
        return INSTALLSTATE_ABSENT;
    const std::wstring& target = pass.TargetPath(session, row->directory);
    for (DWORD index = 0;; ++index) {
        // Room for a 38-character product code and its terminating null.
        wchar_t product[39] = {};
        // The end of the client list and a failed call both land here, so either one counts as
        // absent.
        if (MsiEnumClientsW(row->componentId.c_str(), index, product) != ERROR_SUCCESS)
            return INSTALLSTATE_ABSENT;
        wchar_t path[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        const INSTALLSTATE state = MsiGetComponentPathW(product, row->componentId.c_str(), path, &length);
        std::wstring folder(path);
        // Cuts the key path after its last backslash: "C:\App\a.dll" becomes "C:\App\". Without a
        // backslash, npos + 1 is 0 and the folder ends up empty. The target path must therefore
        // end with a backslash to match.
        folder.erase(folder.find_last_of(L'\\') + 1);
        if (_wcsicmp(folder.c_str(), target.c_str()) == 0)
            return state;
    }
}

// The cost pass this thread runs, or one of its own for a single component.
struct CostPassInUse {
    CostPassInUse(MsiDatabase& database, const CFeature& tree) : pass(ComponentCostPass::Active())
    {
        if (pass == nullptr)
            pass = &own.emplace(database, tree);
    }
    std::optional<ComponentCostPass> own;
    // May point into `own`, so a copy of this struct would still point at the source's pass.
    ComponentCostPass* pass;
};

// The distribution the tree's parts belong to; the application's while the tree has no part.
CDistribution& FeatureCostsDistribution(const CFeature& feature)
{
    // Takes the first part in tree order that has a distribution.
    for (CFeature* node = feature.GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree()) {
        if (node->part != nullptr && node->part->distribution != nullptr)
            return *node->part->distribution;
    }
    if (COrlaInstallerApp* app = GetOrlaApp(); app != nullptr && app->GetDistribution() != nullptr)
        return *app->GetDistribution();
    throw UninitializedObject(__FILE__, __LINE__, typeid(CFeature), L"distribution of the feature costs");
}

// Costs are summed in 64 bits but returned as int. One TiB is 2,147,483,648 units of 512 bytes,
// one more than int holds, and comes back as 2,147,483,647.
int HeldToInt(int64_t units)
{
    if (units > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (units < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(units);
}

}  // namespace

void CFeature::ComputeComponentAction(MsiDatabase& database, const std::wstring& component,
                                      const std::wstring& condition, int componentAttributes, int& installed,
                                      int& action, CFeature** owner, bool keepCancelState)
{
    // Clears a cancel left from an earlier run. A caller already inside a costing walk passes
    // true, or a cancel raised during that walk would be lost.
    if (!keepCancelState)
        ResetEvent(GetCancelEvent());
    bool conditionHolds = true;
    try {
        const MSICONDITION result = msiSession->EvaluateCondition(condition.c_str());
        // An empty condition counts as true; an evaluation error, returned or raised, counts as
        // false. The result matters only for the 0x40 check further down.
        conditionHolds = result == MSICONDITION_TRUE || result == MSICONDITION_NONE;
    } catch (const MsiInstallerError&) {
        conditionHolds = false;
    }
    action = -1;
    installed = INSTALLSTATE_ABSENT;
    CFeature* found = nullptr;

    CostPassInUse use(database, *this);
    const ComponentCostPass::Component* row = use.pass->FindComponent(component);
    const size_t features = row != nullptr ? row->features.size() : 0;
    // Local (3) wins over source (4), and source over absent (2), whatever the order of the
    // features. Changed states 2, 4, 3 move the action from -1 to 2, 4 and 3; after 4, another 2
    // changes nothing. Local ends the loop because nothing can override it.
    for (size_t i = 0; i < features && action != 3 && !IsCostingCancelled(); ++i) {
        CFeature* feature = use.pass->FindFeature(row->features[i]);
        if (feature == nullptr)
            continue;
        // Set before the state check, so an unchanged feature can be the owner too; the last
        // feature looked at wins.
        found = feature;
        const int state = feature->GetActionState();
        if (state == feature->GetInstalledState())
            continue;
        if (state == INSTALLSTATE_LOCAL)
            action = INSTALLSTATE_LOCAL;
        else if (state == INSTALLSTATE_SOURCE && action < 3)
            action = INSTALLSTATE_SOURCE;
        else if ((state == INSTALLSTATE_ADVERTISED || state == INSTALLSTATE_ABSENT) && action < 3)
            action = INSTALLSTATE_ABSENT;
    }

    try {
        installed = InstalledStateInTarget(*msiSession, *use.pass, component);
    } catch (const MsiInstallerError&) {
        // Where an earlier install put the component is only a refinement; the installer not knowing is no error.
    }

    // The component is already in the wanted state, so -1 reports that nothing is to be done.
    if (action == installed)
        action = -1;
    // A component present in the target folder, with this bit set and its condition false, is
    // removed whatever its features chose. Without the bit a false condition changes nothing here.
    if (installed != INSTALLSTATE_ABSENT && (componentAttributes & 0x40) != 0 && !conditionHolds)
        action = INSTALLSTATE_ABSENT;
    ThrowIfCostingCancelled();
    // Left untouched when no feature was found, so the caller must set the owner beforehand.
    if (owner != nullptr && found != nullptr)
        *owner = found;
}

void CFeature::ComputeComponentActionByName(MsiDatabase& database, const std::wstring& component, int& installed,
                                            int& action, CFeature** owner, bool keepCancelState)
{
    CostPassInUse use(database, *this);
    const ComponentCostPass::Component* row = use.pass->FindComponent(component);
    // A component the pass does not know gets absent for both states and a null owner, and its
    // condition is never evaluated.
    if (row == nullptr) {
        if (owner != nullptr)
            *owner = nullptr;
        installed = INSTALLSTATE_ABSENT;
        action = INSTALLSTATE_ABSENT;
        return;
    }
    ComputeComponentAction(database, component, row->condition, row->attributes, installed, action, owner,
                           keepCancelState);
}

void CFeature::SumComponentCosts(MsiDatabase& database, const ComponentMap& components, int64_t& total)
{
    total = 0;
    const CDistribution::EnumComponentCostsFunction enumerate = CDistribution::BindEnumComponentCosts();
    CDistribution& distribution = FeatureCostsDistribution(*this);
    // Not named again below: the calls in the loop ask ComponentCostPass::Active() for a running
    // pass and build one per component only when there is none.
    const ComponentCostPass pass(database, *this);
    DriveCostMap drives;
    // The table belongs to the distribution and outlives this sum, so its marks are cleared before
    // the first component is added.
    distribution.GetComponentCostTable().ClearCountedMarks();
    for (const auto& entry : components) {
        if (IsCostingCancelled())
            break;
        int installed = INSTALLSTATE_ABSENT, action = -1;
        CFeature* owner = nullptr;
        // True keeps the cancel event as it is; resetting it for each component would wipe out a
        // cancel raised during the loop.
        ComputeComponentActionByName(database, entry.first, installed, action, &owner, true);
        distribution.AccumulateComponentCost(drives, entry.first, action, installed, owner, true, enumerate);
        ThrowIfCostingCancelled();
    }
    for (const auto& drive : drives)
        total += drive.second.requiredBytes / 512;
}

// Gathers the components of the features whose state changes, then sums them in one go. Type 0
// takes this feature alone, 1 adds its direct hidden children and 2 its whole subtree. The result
// is in 512-byte units.
int CFeature::ComputeCost(int type, bool keepCancelState)
{
    if (!keepCancelState)
        ResetEvent(GetCancelEvent());
    MsiSmartPtr<MsiDatabase> database = msiSession->GetActiveDatabase();
    ComponentMap components;
    if (GetInstalledState() != GetActionState())
        CollectComponents(*database, components);
    if (type == 1) {
        for (CFeature* child = firstChild; child != nullptr; child = child->nextSibling) {
            // Each child is tested on its own, so a hidden child that does not change adds nothing
            // even when this feature does.
            if (child->IsHidden(false) && child->GetInstalledState() != child->GetActionState())
                child->CollectComponents(*database, components);
        }
    } else if (type == 2) {
        for (CFeature* node = GetNextDescendant(nullptr); node != nullptr; node = GetNextDescendant(node)) {
            if (node->GetInstalledState() != node->GetActionState())
                node->CollectComponents(*database, components);
        }
    }
    int64_t total = 0;
    SumComponentCosts(*database, components, total);
    // The top feature of a part also carries the cached installers of the products the part replaces.
    if (part != nullptr && (parent == nullptr || parent->part != part) && part->HasRelatedProductsToUpgrade())
        total += static_cast<int64_t>(part->GetRelatedProductsSize(0) / 512);
    return HeldToInt(total);
}

int CFeature::GetFeatureCost(bool keepCancelState)
{
    return ComputeCost(0, keepCancelState);
}

int CFeature::GetChangedCost(bool keepCancelState)
{
    // An unchanged feature costs 0 here even if hidden children change or its part replaces
    // products, as ComputeCost is not reached.
    if (GetInstalledState() == GetActionState())
        return 0;
    return ComputeCost(1, keepCancelState);
}

// Has no early exit for an unchanged feature, because descendants may change while it does not.
int CFeature::GetSubtreeCost(bool keepCancelState)
{
    return ComputeCost(2, keepCancelState);
}

void CFeatureTree::AddComponentCosts(MsiSmartPtr<MsiDatabase> database, const std::wstring& component,
                                     const std::wstring& condition, int componentAttributes, int& installed,
                                     int& action, CFeature** owner)
{
    if (root_ == nullptr) {
        // An empty tree holds no component.
        installed = INSTALLSTATE_ABSENT;
        action = -1;
        return;
    }
    // Passing false resets the cancel event, so each call starts as a fresh costing.
    root_->ComputeComponentAction(*database, component, condition, componentAttributes, installed, action, owner,
                                  false);
}
