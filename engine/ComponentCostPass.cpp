// The tables of one cost pass, read once and kept for the pass on its thread.
#include "engine/ComponentCostPass.h"

#include "feature/Feature.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

namespace {

// Top of a stack of passes on this thread, linked through outer_.
thread_local ComponentCostPass* activeCostPass = nullptr;

}  // namespace

ComponentCostPass::ComponentCostPass(MsiDatabase& database, const CFeature& tree)
    : outer_(activeCostPass)
{
    MsiSmartPtr<MsiView> rows =
        database.ExecuteQuery(L"SELECT `Component`, `ComponentId`, `Directory_`, `Condition`, `Attributes` FROM `Component`");
    for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row; row = rows->Fetch()) {
        Component component;
        // Record fields count from 1 in the order of the SELECT, so the key is field 1 and the id
        // field 2.
        component.componentId = row->GetString(2).GetString();
        component.directory = row->GetString(3).GetString();
        component.condition = row->GetString(4).GetString();
        component.attributes = row->GetIntegerOr(5, 0);
        components_.emplace(row->GetString(1).GetString(), std::move(component));
    }
    MsiSmartPtr<MsiView> links = database.ExecuteQuery(L"SELECT `Feature_`, `Component_` FROM `FeatureComponents`");
    for (MsiSmartPtr<MsiRecord> row = links->Fetch(); row; row = links->Fetch()) {
        // A link to a component without a row of its own is skipped.
        const auto found = components_.find(row->GetString(2).GetString());
        if (found != components_.end())
            found->second.features.push_back(row->GetString(1).GetString());
    }
    // emplace does not overwrite, so the first node with a name stays.
    for (CFeature* node = tree.GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree())
        features_.emplace(node->name, node);
    // Set last: if a query throws, the destructor does not run, and the pointer would be left on a
    // dead object.
    activeCostPass = this;
}

ComponentCostPass::~ComponentCostPass()
{
    // Passes on one thread must end in reverse order of their start, and on the thread that
    // started them.
    activeCostPass = outer_;
}

ComponentCostPass* ComponentCostPass::Active()
{
    return activeCostPass;
}

const ComponentCostPass::Component* ComponentCostPass::FindComponent(const std::wstring& key) const
{
    const auto found = components_.find(key);
    return found != components_.end() ? &found->second : nullptr;
}

CFeature* ComponentCostPass::FindFeature(const std::wstring& key) const
{
    const auto found = features_.find(key);
    return found != features_.end() ? found->second : nullptr;
}

// The reference stays valid while the pass lives, because growing an unordered_map does not move
// its elements. A target path changed during the pass is not noticed once the directory has been
// asked for.
const std::wstring& ComponentCostPass::TargetPath(MsiSession& session, const std::wstring& directory)
{
    const auto found = targets_.find(directory);
    if (found != targets_.end())
        return found->second;
    return targets_.emplace(directory, session.GetTargetPathString(directory.c_str()).GetString()).first->second;
}
