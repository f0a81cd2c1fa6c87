// Component actions and feature costs: what the chosen feature states do to each component, the components a
// feature holds, and their costs summed for a feature, its hidden children or its subtree. Every long walk
// stops at the process-wide cancel of feature costing.
#include "feature/Feature.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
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

namespace {

bool IsFeatureCostingCancelled()
{
    return WaitForSingleObject(CFeature::GetCancelEvent(), 0) == WAIT_OBJECT_0;
}

void ThrowIfFeatureCostingCancelled()
{
    if (IsFeatureCostingCancelled())
        throw OperationAborted(__FILE__, __LINE__, L"Feature Costing");
}

MsiSmartPtr<MsiRecord> ComponentKeyParameter(const std::wstring& key)
{
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, key.c_str());
    return parameters;
}

// The installed state of the component where a product that uses it put it in the current target folder;
// 2 when no product did.
int InstalledStateInTarget(MsiSession& session, MsiDatabase& database, const std::wstring& component)
{
    MsiSmartPtr<MsiRecord> row =
        database.ExecuteQuery(L"SELECT ComponentId, Directory_ FROM Component WHERE Component=?", ComponentKeyParameter(component))
            ->Fetch();
    if (!row)
        return INSTALLSTATE_ABSENT;
    const std::wstring componentId = row->GetString(1).GetString();
    const std::wstring target = session.GetTargetPathString(row->GetString(2).GetString()).GetString();
    for (DWORD index = 0;; ++index) {
        wchar_t product[39] = {};
        if (MsiEnumClientsW(componentId.c_str(), index, product) != ERROR_SUCCESS)
            return INSTALLSTATE_ABSENT;
        wchar_t path[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        const INSTALLSTATE state = MsiGetComponentPathW(product, componentId.c_str(), path, &length);
        std::wstring folder(path);
        folder.erase(folder.find_last_of(L'\\') + 1);
        if (_wcsicmp(folder.c_str(), target.c_str()) == 0)
            return state;
    }
}

// The distribution the tree's parts belong to; the application's while the tree has no part.
CDistribution& FeatureCostsDistribution(const CFeature& feature)
{
    for (CFeature* node = feature.GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree()) {
        if (node->part != nullptr && node->part->distribution != nullptr)
            return *node->part->distribution;
    }
    if (COrlaInstallerApp* app = GetOrlaApp(); app != nullptr && app->GetDistribution() != nullptr)
        return *app->GetDistribution();
    throw UninitializedObject(__FILE__, __LINE__, typeid(CFeature), L"distribution of the feature costs");
}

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
    if (!keepCancelState)
        ResetEvent(GetCancelEvent());
    bool conditionHolds = true;
    try {
        const MSICONDITION result = msiSession->EvaluateCondition(condition.c_str());
        conditionHolds = result == MSICONDITION_TRUE || result == MSICONDITION_NONE;
    } catch (const MsiInstallerError&) {
        conditionHolds = false;
    }
    action = -1;
    installed = INSTALLSTATE_ABSENT;
    CFeature* found = nullptr;

    MsiSmartPtr<MsiView> rows = database.ExecuteQuery(
        L"SELECT Feature_, ComponentId, Directory_ FROM FeatureComponents, Component WHERE Component_=? AND "
        L"FeatureComponents.Component_=Component.Component",
        ComponentKeyParameter(component));
    for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row && action != 3 && !IsFeatureCostingCancelled();
         row = rows->Fetch()) {
        CFeature* feature = nullptr;
        try {
            feature = FindFeature(row->GetString(1).GetString());
        } catch (const ObjectNotFound&) {
            continue;
        }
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
        installed = InstalledStateInTarget(*msiSession, database, component);
    } catch (const MsiInstallerError&) {
        // Where an earlier install put the component is only a refinement; the installer not knowing is no error.
    }

    if (action == installed)
        action = -1;
    if (installed != INSTALLSTATE_ABSENT && (componentAttributes & 0x40) != 0 && !conditionHolds)
        action = INSTALLSTATE_ABSENT;
    ThrowIfFeatureCostingCancelled();
    if (owner != nullptr && found != nullptr)
        *owner = found;
}

void CFeature::ComputeComponentActionByName(MsiDatabase& database, const std::wstring& component, int& installed,
                                            int& action, CFeature** owner, bool keepCancelState)
{
    MsiSmartPtr<MsiRecord> row =
        database.ExecuteQuery(L"SELECT Condition, Attributes FROM Component WHERE Component=?", ComponentKeyParameter(component))
            ->Fetch();
    if (!row) {
        if (owner != nullptr)
            *owner = nullptr;
        installed = INSTALLSTATE_ABSENT;
        action = INSTALLSTATE_ABSENT;
        return;
    }
    ComputeComponentAction(database, component, row->GetString(1).GetString(), row->GetIntegerOr(2, 0), installed,
                           action, owner, keepCancelState);
}

void CFeature::CollectComponents(MsiDatabase& database, ComponentMap& components)
{
    MsiSmartPtr<MsiView> rows = database.ExecuteQuery(
        L"SELECT Component_ FROM FeatureComponents WHERE FeatureComponents.Feature_=?", ComponentKeyParameter(name));
    int counted = 0;
    for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row && !IsFeatureCostingCancelled(); row = rows->Fetch()) {
        ++counted;
        components[row->GetString(1).GetString()].insert(this);
    }
    ThrowIfFeatureCostingCancelled();
    if (componentCount == -1)
        componentCount = counted;
}

void CFeature::SumComponentCosts(MsiDatabase& database, const ComponentMap& components, int64_t& total)
{
    total = 0;
    const CDistribution::EnumComponentCostsFunction enumerate = CDistribution::BindEnumComponentCosts();
    CDistribution& distribution = FeatureCostsDistribution(*this);
    DriveCostMap drives;
    distribution.GetComponentCostTable().ClearCountedMarks();
    for (const auto& entry : components) {
        if (IsFeatureCostingCancelled())
            break;
        int installed = INSTALLSTATE_ABSENT, action = -1;
        CFeature* owner = nullptr;
        ComputeComponentActionByName(database, entry.first, installed, action, &owner, true);
        distribution.AccumulateComponentCost(drives, entry.first, action, installed, owner, true, enumerate);
        ThrowIfFeatureCostingCancelled();
    }
    for (const auto& drive : drives)
        total += drive.second.requiredBytes / 512;
}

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
    return HeldToInt(total);
}

int CFeature::GetFeatureCost(bool keepCancelState)
{
    return ComputeCost(0, keepCancelState);
}

int CFeature::GetChangedCost(bool keepCancelState)
{
    if (GetInstalledState() == GetActionState())
        return 0;
    return ComputeCost(1, keepCancelState);
}

int CFeature::GetSubtreeCost(bool keepCancelState)
{
    return ComputeCost(2, keepCancelState);
}

void CFeatureTree::AddComponentCosts(MsiSmartPtr<MsiDatabase> database, const std::wstring& component,
                                     const std::wstring& condition, int componentAttributes, int& installed,
                                     int& action, CFeature** owner)
{
    root_->ComputeComponentAction(*database, component, condition, componentAttributes, installed, action, owner,
                                  false);
}
