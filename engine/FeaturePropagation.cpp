// Turning one request into a consistent set of feature states: levels of changes processed strongest first,
// the alternatives of dependency groups searched like an odometer with backtracking, then the commit.
#include "feature/Feature.h"

#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "engine/DistributionUtilities.h"
#include "engine/Part.h"
#include "engine/FeatureStateRequests.h"
#include "feature/SubtreeSpecFileStates.h"
#include "msi/MsiSession.h"

#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace {

// A feature whose requested state changed and whose effects on parent, children and linked
// features are still to be worked out. The state itself is not stored here but read from the
// feature when the record is processed.
struct FeatureStateChange {
    CFeature* feature = nullptr;
    // One entry per dependency group: the group and the index of its chosen alternative.
    std::vector<std::pair<const CFeatureSubsetOr*, size_t>> alternativeCursors;
    // From 1 to 4; Process handles the higher values of a level first.
    int strength = 0;
    bool applyToChildren = false;
};
using ChangeLevel = std::vector<FeatureStateChange>;
using ChangeQueue = std::deque<ChangeLevel>;

// Each group starts at its first alternative. The cursors keep the addresses of the feature's own
// groups, so its dependency groups must stay unchanged while the record is in a queue.
FeatureStateChange MakeChange(CFeature* feature, int strength, bool applyToChildren)
{
    FeatureStateChange change;
    change.feature = feature;
    change.strength = strength;
    change.applyToChildren = applyToChildren;
    for (const CFeatureSubsetOr& group : feature->dependencyGroups)
        change.alternativeCursors.emplace_back(&group, 0);
    return change;
}

// Steps the odometer; false when every combination was tried (all cursors are back at the first).
bool AdvanceCursors(ChangeLevel& level)
{
    // The first cursor turns fastest. Two groups with 2 and 3 alternatives go through (0,0),
    // (1,0), (0,1), (1,1), (0,2), (1,2); the next step sets both back to 0 and returns false. A
    // level without groups returns false at once.
    for (FeatureStateChange& change : level) {
        for (auto& [group, index] : change.alternativeCursors) {
            if (++index < group->alternatives.size())
                return true;
            index = 0;
        }
    }
    return false;
}

// Tries the next combination of the last level; a level with none left is removed and the one
// before it is stepped instead. False means the queue is empty and the whole search has failed.
bool Backtrack(ChangeQueue& queue)
{
    while (!queue.empty()) {
        if (AdvanceCursors(queue.back()))
            return true;
        queue.pop_back();
    }
    return false;
}

// Replaces the former selection by the features of the alternatives the cursors point at. It has
// to run again for each processing of a record, as backtracking may have moved the cursors since.
void SelectDependencies(const FeatureStateChange& change)
{
    CFeature* feature = change.feature;
    feature->selectedDependencies.clear();
    for (const auto& [group, index] : change.alternativeCursors) {
        const CFeatureSubsetDependency& alternative = group->alternatives[index];
        for (const auto& [needed, attributes] : alternative.features)
            feature->selectedDependencies.insert({needed, static_cast<int>(alternative.attributes), attributes});
    }
}

bool EitherReachesOther(const CFeature* a, const CFeature* b)
{
    return a->IsReachableByFirstDependents(b) || b->IsReachableByFirstDependents(a);
}

int ApplicationInstallLevel()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app != nullptr ? app->GetInstallLevel() : 3;
}

// One step of propagation over the last level of the queue.
class PropagationStep {
public:
    // Install level 0 stands for a request on chosen features, any other value for an
    // install-level pass, in which children take their own level states instead of following the
    // parent.
    PropagationStep(CFeature* start, int installLevel, const SubtreeSpecFileStates* settled)
        : start_(start), installLevel_(installLevel), levelMode_(installLevel != 0),
          generating_(IsSpecFileGenerationMode()), settled_(settled)
    {
    }

    // 0 a new level was pushed, 1 conflict, 2 settled.
    int Process(ChangeQueue& queue)
    {
        result_ = 2;
        next_.clear();
        // Mostly the children of this level make the next one: room for them at once instead of regrowing.
        size_t children = 0;
        for (const FeatureStateChange& record : queue.back()) {
            for (const CFeature* child = record.feature->GetFirstChild(); child != nullptr; child = child->GetNextSibling())
                ++children;
        }
        next_.reserve(children);
        for (int pass = 4; pass >= 1 && result_ != 1; --pass) {
            for (const FeatureStateChange& record : queue.back()) {
                if (record.strength != pass)
                    continue;
                ProcessRecord(record, pass);
                if (result_ == 1)
                    break;
            }
        }
        if (result_ != 1 && !next_.empty()) {
            queue.push_back(std::move(next_));
            result_ = 0;
        }
        return result_;
    }

private:
    // Answer 2 from RequestState queues the feature for the next level. Answer 0 is a conflict
    // only at strength 4; a weaker request that is refused is simply let go. A conflict once noted
    // is not overwritten by later changes.
    int Request(CFeature* x, int wanted, int strength, bool keep = false)
    {
        const int r = x->RequestState(x->GetNextState(wanted), strength, keep);
        if (r == 2) {
            next_.push_back(MakeChange(x, strength, false));
            if (result_ != 1)
                result_ = 0;
        } else if (r == 0 && strength > 3) {
            result_ = 1;
        }
        return r;
    }

    // Children of a product in state 1 or 5 ask with strength 2, the others with 1, so neither can
    // cause a conflict by being refused.
    void LevelModeChild(CFeature* child)
    {
        const int product = child->GetProductState();
        Request(child, child->GetLevelState(installLevel_, settled_), product == 1 || product == 5 ? 2 : 1);
    }

    // States 1 and 2 are handled as leaving, 3 and 4 as present; anything else ends the level as a
    // conflict.
    void ProcessRecord(const FeatureStateChange& record, int pass)
    {
        CFeature* feature = record.feature;
        const int seen = feature->GetSeenState();
        if (seen < 1 || seen > 4)
            result_ = 1;
        else if (seen <= 2)
            GoesAway(record, pass, seen);
        else
            IsInstalled(record, pass, seen);
    }

    void GoesAway(const FeatureStateChange& record, int pass, int seen)
    {
        CFeature* feature = record.feature;
        for (CFeature* child = feature->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
            if (levelMode_) {
                LevelModeChild(child);
                continue;
            }
            // Skips a child that has already left: below a parent at 1 both 1 and 2 will do, below
            // a parent at 2 only 2. While generating, a child at 2 under a parent at 2 is asked
            // again all the same.
            const int childSeen = child->GetSeenState();
            if ((seen == 1 && (childSeen == 1 || childSeen == 2)) || (seen == 2 && childSeen == 2 && !generating_))
                continue;
            // A child kept by its dependents asks for its installed state. Others follow the
            // parent, except a visible sibling of the start feature that is linked to it in
            // neither direction: it asks for its own last user request at strength 4, where a
            // refusal is a conflict.
            if (child->IsKeptByDependents())
                Request(child, child->GetInstalledState(), 2);
            else if (!child->HasSameParent(start_) || child->IsHidden(false) || EitherReachesOther(child, start_))
                Request(child, seen, pass);
            else
                Request(child, child->lastUserRequest, 4);
        }
        // Features that depend on this one must leave too, unless bit 4 of the link releases them.
        for (const CFeature::DependencyLink& link : feature->dependents) {
            if ((link.linkAttributes & 4) == 0 && (generating_ || link.feature->GetSeenState() != 2))
                Request(link.feature, 2, pass);
        }
        if (levelMode_)
            return;

        SelectDependencies(record);
        for (const CFeature::DependencyLink& link : feature->selectedDependencies) {
            bool excludeSelf = true;
            for (CFeature* x = link.feature; x != nullptr; x = x->GetParent()) {
                // A dependency, or one of its ancestors, is let go only if the user's last request
                // for it was 2, it may be absent, and no active dependent still counts. Strength 3
                // lets a refusal pass without a conflict.
                if (x->GetSeenState() != 2 && x->lastUserRequest == 2 && x->IsAbsentAllowed() &&
                    x->CountActiveDependents(true, excludeSelf ? x : nullptr) == 0 && !start_->IsAncestor(x)) {
                    if (Request(x, 2, 3) == 2 && generating_)
                        x->specFileOutputState = 5;
                }
                // Once the climb has passed a visible feature, the ancestors above no longer
                // exclude themselves from the count of dependents.
                if (!x->IsHidden(false))
                    excludeSelf = false;
            }
        }

        // A grouping parent leaves when its last child does. A child counts as gone if its action
        // state is 2, or if it is a sibling of this feature now seen at 2. The climb ends at the
        // first parent that stays or does not change.
        for (CFeature* container = feature->GetParent(); container != nullptr && container->fakeType == 1;
             container = container->GetParent()) {
            bool allGone = true;
            for (CFeature* child = container->GetFirstChild(); child != nullptr && allGone; child = child->GetNextSibling()) {
                if (child == feature || child->GetActionState() == 2)
                    continue;
                allGone = child->HasSameParent(feature) && child->GetSeenState() == 2;
            }
            if (!allGone || Request(container, 2, 3) != 2)
                break;
        }
    }

    void IsInstalled(const FeatureStateChange& record, int pass, int seen)
    {
        CFeature* feature = record.feature;
        if (CFeature* parent = feature->GetParent())
            Request(parent, seen, pass);
        // In an install-level pass a dependency is asked for at full strength even from a record
        // of strength 1, so that a refusal is a conflict and leads to another alternative.
        const int dependencyStrength = levelMode_ ? 4 : pass;
        SelectDependencies(record);
        for (const CFeature::DependencyLink& link : feature->selectedDependencies) {
            CFeature* needed = link.feature;
            // Request is not used here because a changed dependency is queued at strength 4
            // whatever strength it was asked with.
            const int r = needed->RequestState(needed->GetNextState(5), dependencyStrength, false);
            if (r == 0) {
                if (dependencyStrength >= 4)
                    result_ = 1;
                continue;
            }
            // Bit 1 of the needed feature's attributes resets its subtree, also when the answer
            // was 1 and the feature itself is not queued.
            if ((r == 2 || r == 1) && (link.featureAttributes & 1))
                Relevel(needed, link.featureAttributes);
            if (r == 2) {
                next_.push_back(MakeChange(needed, 4, false));
                if (result_ != 1)
                    result_ = 0;
            }
        }
        for (CFeature* child = feature->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
            if (levelMode_) {
                LevelModeChild(child);
                continue;
            }
            int wanted;
            bool keep = false;
            bool tookState = false;
            // The cases are tested in order and the first match decides the wanted state. Only the
            // third marks the child as taking the parent's state, and only then is the request
            // passed on to the child's own children.
            if (child->IsHidden(false) && child->lastUserRequest >= 3) {
                wanted = start_->GetNextState(child->lastUserRequest);
            } else if (child->IsAncestor(start_) && !record.applyToChildren && child->lastUserRequest >= 3) {
                wanted = start_->GetNextState(child->lastUserRequest);
            } else if (record.applyToChildren && !child->ignoresSubtreeRequest) {
                wanted = seen;
                keep = true;
                tookState = true;
            } else if (!child->IsAbsentAllowed()) {
                wanted = 5;
            } else {
                if (child->HasSameParent(start_) && !child->IsHidden(false) && !EitherReachesOther(child, start_))
                    start_->lastUserRequest = child->GetSeenState();
                continue;
            }
            // The start feature's mapping can give -1, which leaves the child as it is.
            if (wanted == -1)
                continue;
            const int mapped = child->GetNextState(wanted);
            const int r = child->RequestState(mapped, 3, keep);
            // With a subtree request a child mapped to 3 is queued even on answer 1, so that the
            // features below it are still reached.
            if (r == 2 || (r == 1 && mapped == 3 && tookState)) {
                next_.push_back(MakeChange(child, 4, tookState));
                if (result_ != 1)
                    result_ = 0;
            }
        }
    }

    // A dependency taken with its subtree: the descendants return to their levels' defaults.
    void Relevel(CFeature* needed, uint32_t featureAttributes)
    {
        const int applicationLevel = ApplicationInstallLevel();
        for (CFeature* node = needed->GetNextDescendant(nullptr); node != nullptr; node = needed->GetNextDescendant(node)) {
            // The conditions can change the node's level, so they must run before its default is
            // worked out.
            node->ApplyConditionLevels();
            const int wanted = node->GetNextState(node->DefaultForLevel(applicationLevel));
            const int nodeSeen = node->GetSeenState();
            const int installed = node->GetInstalledState();
            if (wanted == nodeSeen)
                continue;
            // These two tests keep a node from being set to 2: first one installed above 2, when
            // bit 2 is set or it has dependents under mask 0x20; then one installed at 2 but now
            // seen above 2, when it has dependents under mask 0x19.
            if (((featureAttributes & 2) || node->CountDependents(0x20) != 0) && wanted == 2 && installed > 2)
                continue;
            if (node->CountDependents(0x19) != 0 && installed == 2 && wanted == 2 && nodeSeen > 2)
                continue;
            Request(node, wanted, 3);
        }
    }

    CFeature* start_;
    int installLevel_;
    bool levelMode_;
    bool generating_;
    const SubtreeSpecFileStates* settled_;
    int result_ = 2;
    ChangeLevel next_;
};

// Repeats the step until a level causes no further change. After a conflict the last level left in
// the queue is processed again with its next combination. On failure nothing is committed, and the
// requests are left for the caller to deal with.
bool TrySetState(CFeature* start, ChangeQueue& queue, int installLevel, const SubtreeSpecFileStates* settled = nullptr)
{
    PropagationStep step(start, installLevel, settled);
    for (;;) {
        if (queue.empty())
            return false;
        switch (step.Process(queue)) {
        case 0:
            break;
        case 2:
            return true;
        default:
            if (!Backtrack(queue))
                return false;
        }
    }
}

// Disables the dependents of a level 0 feature, and theirs in turn, by setting their level to 0 as
// well. Links with bit 8 are not followed, and visited ends circular dependencies.
void SpreadLevelZero(CFeature* from, std::set<CFeature*>& visited)
{
    for (const CFeature::DependencyLink& link : from->dependents) {
        if ((link.linkAttributes & 8) != 0 || !visited.insert(link.feature).second)
            continue;
        ConfigLog(16) << L"\t\t" << link.feature->name << std::flush;
        link.feature->level = 0;
        link.feature->lastUserRequest = link.feature->DefaultForLevel(0);
        SpreadLevelZero(link.feature, visited);
    }
}

}  // namespace

// Keeps each dependency in both directions: the group here, and a link back to this feature in
// each feature that any alternative names. Propagation uses the groups when a feature arrives and
// the back links when one leaves.
void CFeature::AddDependencyGroup(const CFeatureSubsetOr& group)
{
    dependencyGroups.push_back(group);
    for (const CFeatureSubsetDependency& alternative : dependencyGroups.back().alternatives) {
        for (const auto& [needed, attributes] : alternative.features)
            needed->dependents.push_back({this, static_cast<int>(alternative.attributes), attributes});
    }
}

// A group with a single alternative leaves the search no choice, so all of its features are
// needed.
void CFeature::ResolveDependency(const CFeatureSubset::ResolvedFeatures& features, uint32_t attributes)
{
    AddDependencyGroup(CFeatureSubsetOr(CFeatureSubsetDependency{features, attributes}));
}

// Old requests are cleared first so that they cannot compete with the new one. In generation mode
// only states 2 and 3 are propagated; other states go straight to the commit. False means the
// search found no consistent set and nothing was committed.
bool CFeature::SetStateWithPropagation(int state, bool applyToChildren, StateCallback callback, void* data)
{
    ClearAllRequests();
    if (!IsSpecFileGenerationMode() || state == 2 || state == 3) {
        RequestState(GetNextState(state), 4, true);
        ChangeQueue queue;
        queue.push_back({MakeChange(this, 4, applyToChildren)});
        if (!TrySetState(this, queue, 0))
            return false;
    }
    CommitRequestedStates(callback, data);
    // The last user request takes the committed state, not the one asked for: an unavailable
    // feature asked for 3 is remembered as 2. The ancestors may have been changed along with it.
    for (CFeature* node = this; node != nullptr; node = node->parent)
        node->lastUserRequest = node->GetActionState();
    return true;
}

// Outside generation mode the result is the action state the feature really has, which may differ
// from the state asked for. In generation mode the state asked for is stored for the output and
// returned.
int CFeature::SetState(int state, bool applyToChildren, StateCallback callback, void* data)
{
    SetStateWithPropagation(state, applyToChildren, callback, data);
    if (!IsSpecFileGenerationMode())
        return actionState;
    specFileOutputState = state;
    if (applyToChildren) {
        for (CFeature* node = GetNextDescendant(nullptr); node != nullptr; node = GetNextDescendant(node))
            node->specFileOutputState = state;
    }
    return state;
}

void CFeature::CommitRequestedStates(StateCallback callback, void* data)
{
    const bool generating = IsSpecFileGenerationMode();
    // One object serves the whole walk, since it reuses the answers of parents and of the part
    // asked last.
    UnavailabilityWalk availability;
    for (CFeature* node = GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree()) {
        const bool unavailable = availability.IsUnavailable(node);
        if (node->GetSeenState() != node->actionState || unavailable) {
            // The callback runs before the new state is written, so it can still compare the old
            // action state with the requested one. An unavailable feature is reported on each
            // commit and ends at 2 whatever was requested.
            if (callback)
                callback(node, data);
            node->actionState = unavailable ? 2 : node->GetSeenState();
            node->actionChanged = 1;
            node->requestStrength = 0;
        } else if (generating && callback) {
            callback(node, data);
        }
        if (node->fakeType == 2 && node->fakeChoices != nullptr)
            node->fakeChoices->SelectForState(node->GetActionState() == 3);
    }
}

void CFeature::ResetSpecFileStates()
{
    if (!IsSpecFileGenerationMode())
        return;
    MsiSmartPtr<MsiDatabase> database = msiSession != nullptr ? msiSession->GetActiveDatabase() : MsiSmartPtr<MsiDatabase>();
    for (CFeature* node = GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree()) {
        node->ResetRequest();
        node->specFileOutputState = 5;
        int shown = 0;
        if (database && IsFeatureVisibleInPackage(database, node, &shown)) {
            node->display = shown;
            // Level 0 would leave a shown feature disabled, so it is raised to 10.
            if (node->level == 0)
                node->level = 10;
        }
        if (node->fakeType == 2 && node->fakeChoices != nullptr)
            node->fakeChoices->MarkShownInGeneration();
    }
}

// Resets the whole tree to an install level in stages: the levels from the conditions, the spread
// of level 0, one propagation from all top-level features, the commit, and last the user requests.
// If the propagation fails, the commit and the last stage are left out.
void CFeature::ApplyInstallLevel(int installLevel)
{
    CFeature* first = GetFirstTopLevel();
    for (CFeature* node = first; node != nullptr; node = node->GetNextInTree()) {
        node->ResetRequest();
        node->ApplyConditionLevels();
        node->ApplyFeatureDisplay();
        node->lastUserRequest = node->DefaultForLevel(installLevel);
    }
    // A loop of its own, because the one before sets levels and user requests for each node and
    // would overwrite what was spread to a node it had not reached yet.
    for (CFeature* node = first; node != nullptr; node = node->GetNextInTree()) {
        if (node->level != 0)
            continue;
        ConfigLog(16) << L"\nFeature " << node->name << L" has install level 0, hence disabling all following dependents:"
                      << std::flush;
        std::set<CFeature*> visited;
        SpreadLevelZero(node, visited);
    }
    // The pass changes no spec-file request, installed state or link: each subtree answers once.
    const SubtreeSpecFileStates settled(first);
    ChangeQueue queue(1);
    // All top-level features share one level, so that their dependencies are settled together and
    // not one tree after the other.
    for (CFeature* top = first; top != nullptr; top = top->nextSibling) {
        top->RequestState(top->GetNextState(top->GetLevelState(installLevel, &settled)), 1, false);
        queue.back().push_back(MakeChange(top, 1, false));
    }
    if (!TrySetState(this, queue, installLevel, &settled))
        return;
    CommitRequestedStates(nullptr, nullptr);
    // Installed features of a product the catalogue shows keep their installed state as the user's choice,
    // unless the parent of the same product was left out.
    for (CFeature* node = first; node != nullptr; node = node->GetNextInTree()) {
        const CFeature* up = node->parent;
        const bool parentLeftOut = up != nullptr && up->lastUserRequest <= 2 && !up->IsFakeFeature() &&
                                   up->part != nullptr && node->part != nullptr &&
                                   up->part->productCode == node->part->productCode;
        // For example, a feature installed at 3 whose part is at 5 in a visible product gets 3. If
        // its parent has the same product code and a last request of 2, it gets the level's
        // default instead.
        if (node->part != nullptr && node->part->installedState >= 3 && node->part->partOfVisibleProduct && !parentLeftOut)
            node->lastUserRequest = node->IsTransitive() && node->HasTransitiveChain() ? node->DefaultForLevel(installLevel)
                                                                                       : node->installedState;
        else
            node->lastUserRequest = node->DefaultForLevel(installLevel);
    }
}

// Applies one state to several features as a single request: either a consistent set is found for
// all of them and committed, or none changes. The first feature acts as the start for the sibling
// and ancestor tests. An empty list succeeds without doing anything.
bool RequestStateForFeatures(const std::vector<CFeature*>& features, int menuState, CFeature::StateCallback callback,
                             void* context)
{
    if (features.empty())
        return true;
    CFeature* first = features.front();
    first->ClearAllRequests();
    ChangeQueue queue;
    ChangeLevel level;
    for (CFeature* feature : features) {
        feature->RequestState(feature->GetNextState(menuState), 3, true);
        level.push_back(MakeChange(feature, 3, false));
    }
    queue.push_back(std::move(level));
    if (!TrySetState(first, queue, 0)) {
        // A refused request leaves every state as it was.
        first->ClearAllRequests();
        return false;
    }
    first->CommitRequestedStates(callback, context);
    return true;
}
