// What a feature's product looks like on the machine, the state an install-level pass starts it with, and
// whether it can be installed at all.
#include "feature/Feature.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "engine/Part.h"
#include "feature/SubtreeSpecFileStates.h"

#include <set>
#include <unordered_map>

namespace {

// Without an application object the answer is false, so GetLevelState then treats a product in
// neither state 5 nor 1 as new.
bool LevelStatesMaintenanceMode()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app != nullptr && app->GetCmdLine().OpenOnFeatureTree();
}

bool IsPartUnavailableVisited(const CFeature* feature, std::set<const CFeature*>& visited);
bool HasUnsatisfiableDependencyVisited(const CFeature* feature, std::set<const CFeature*>& visited);

// A feature with a part is answered by that part alone. A grouping feature is unavailable when no
// descendant is available, which includes having no descendants at all; fake types 2 and 3 never
// count as unavailable here.
bool IsPartUnavailableVisited(const CFeature* feature, std::set<const CFeature*>& visited)
{
    if (feature->part != nullptr)
        return !feature->part->status.CanInstall();
    if (feature->fakeType == 2 || feature->fakeType == 3)
        return false;
    if (!visited.insert(feature).second)
        return false;
    // Each descendant is asked afresh, and its dependencies can lead back here: a feature already being
    // asked further up counts as available instead of recursing without end.
    thread_local std::set<const CFeature*> asking;
    if (!asking.insert(feature).second)
        return false;
    // The destructor takes the feature out of the set on each way out, an exception included. An
    // entry left behind would make later questions on this thread answer "available".
    struct AskingEnds {
        const CFeature* feature;
        ~AskingEnds() { asking.erase(feature); }
    } ends{feature};
    for (const CFeature* node = feature->GetNextDescendant(nullptr); node != nullptr; node = feature->GetNextDescendant(node)) {
        if (!node->IsUnavailable())
            return false;
    }
    return true;
}

// Looks at the feature's own dependencies, then at those of its ancestors, since a child cannot do
// without its parent. One visited set serves the whole recursion: a needed feature met again is
// skipped, because a bad answer the first time would already have ended the search, and circular
// dependencies end there too.
bool HasUnsatisfiableDependencyVisited(const CFeature* feature, std::set<const CFeature*>& visited)
{
    if ((feature->part != nullptr && feature->part->installedState == 5) || feature->fakeType == 3)
        return false;
    for (const CFeatureSubsetOr& group : feature->dependencyGroups) {
        for (const CFeatureSubsetDependency& alternative : group.alternatives) {
            if (alternative.attributes & 4)
                continue;
            for (const auto& [needed, attributes] : alternative.features) {
                if (!visited.insert(needed).second)
                    continue;
                // The part check needs a set of its own. The needed feature was just put into
                // visited, so with that set a grouping feature would be taken as already seen and
                // answered as available.
                std::set<const CFeature*> fresh;
                if (needed->IsDroppedByUpgrade() || IsPartUnavailableVisited(needed, fresh) ||
                    HasUnsatisfiableDependencyVisited(needed, visited))
                    return true;
            }
        }
    }
    const CFeature* parent = feature->GetParent();
    return parent != nullptr && (HasUnsatisfiableDependencyVisited(parent, visited) || parent->IsDroppedByUpgrade());
}

}  // namespace

// The result is 5, 1, the part's own state, or -1 when nothing is known. For a feature without a
// part a 5 among the descendants wins at once and a 1 is only remembered: parts in states 2, 1, 5
// give 5, states 2, 1 give 1, and states 2, 2 give -1.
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

// A subtree whose spec-file state is -1 falls back to the default of the level. The settled
// answers, when passed, replace a fresh walk of the subtree on each call.
int CFeature::GetSpecFileStateForSubtree(int installLevel, const SubtreeSpecFileStates* settled) const
{
    const int b = settled != nullptr ? settled->Settled(this) : SubtreeSpecFileStates::Walk(this);
    return b == -1 ? DefaultForLevel(installLevel) : b;
}

// New products, and transitive features with a chain, take the spec-file state of their subtree or
// the level's default. The others keep, in this order, their own request, an ancestor's request
// for 2, and the state they have now. The call is not a pure question: it can clear the transitive
// flag.
int CFeature::GetLevelState(int installLevel, const SubtreeSpecFileStates* settled)
{
    const int product = GetProductState();
    const bool isNew = product != 5 && product != 1 && !LevelStatesMaintenanceMode();
    if (isNew || (IsTransitive() && HasTransitiveChain())) {
        int r = GetSpecFileStateForSubtree(installLevel, settled);
        if (!(part != nullptr && IsTransitiveStart() && (product == 5 || product == 1))) {
            const bool hidden = IsHidden(false);
            // An ancestor whose own answer is 2 pulls this feature to 2 as well. For a hidden
            // feature the climb ends at the first ancestor seen above 2, so ancestors higher up no
            // longer count.
            for (const CFeature* up = parent; up != nullptr && r != 2; up = up->parent) {
                if (up->GetSeenState() > 2 && hidden)
                    break;
                if (up->GetSpecFileStateForSubtree(installLevel, settled) == 2)
                    r = 2;
            }
        }
        // Only an already present feature with the transitive attribute and a result of 2 goes on;
        // it drops the flag and is then treated like an ordinary installed feature below.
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
    // A feature without a part has no installed state worth keeping, so its product state stands
    // in. An unknown -1 ends as 2.
    const int kept = part != nullptr ? GetInstalledState() : product;
    return kept == -1 ? 2 : kept;
}

namespace {

// Asking a feature without a part asks each of its descendants, and each of those its own descendants: the
// answers are kept while the outermost question lasts (nothing changes meanwhile), so that a deep chain of
// grouping features costs its size squared instead of two to the power of its depth.
struct UnavailableAnswers {
    // The number of IsUnavailable calls now nested on this thread; the answers are thrown away
    // when it returns to 0.
    int depth = 0;
    // The reason for each feature asked: 0 available, 1 its part, 2 a dependency, 3 dropped by an
    // upgrade.
    std::unordered_map<const CFeature*, int> reasons;
};
thread_local UnavailableAnswers unavailableAnswers;

}  // namespace

// The checks run in a fixed order and the first hit gives the reason, so a feature with both a
// blocked part and a bad dependency reports 1. HasUnavailableDependent relies on that number.
bool CFeature::IsUnavailable(int* reason) const
{
    UnavailableAnswers& answers = unavailableAnswers;
    if (const auto known = answers.reasons.find(this); known != answers.reasons.end()) {
        if (reason != nullptr)
            *reason = known->second;
        return known->second != 0;
    }
    struct Question {
        UnavailableAnswers& answers;
        explicit Question(UnavailableAnswers& a) : answers(a) { ++answers.depth; }
        ~Question()
        {
            // Only the outermost question clears the answers. Keeping them longer would hide later
            // changes to parts or links.
            if (--answers.depth == 0)
                answers.reasons.clear();
        }
    } question(answers);
    int found = 0;
    std::set<const CFeature*> visited;
    if (IsPartUnavailableVisited(this, visited)) {
        found = 1;
    } else {
        visited.clear();
        if (HasUnsatisfiableDependencyVisited(this, visited))
            found = 2;
        else if (IsDroppedByUpgrade())
            found = 3;
    }
    answers.reasons.emplace(this, found);
    if (reason != nullptr)
        *reason = found;
    return found != 0;
}

// Gives the yes or no of CFeature::IsUnavailable for a walk that visits parents before their
// children. The chain holds the ancestors of the current node; when the parent is not on it the
// chain runs empty and the dependencies are searched in full.
bool CFeature::UnavailabilityWalk::IsUnavailable(const CFeature* node)
{
    const CFeature* parent = node->GetParent();
    while (!chain_.empty() && chain_.back().feature != parent)
        chain_.pop_back();
    // Without dependency groups of its own a feature adds nothing to the set of features visited: its answer is
    // its parent's, or the parent being dropped.
    bool unsatisfiable = false;
    if ((node->part != nullptr && node->part->installedState == 5) || node->fakeType == 3) {
        unsatisfiable = false;
    } else if (node->dependencyGroups.empty() && parent != nullptr && !chain_.empty()) {
        unsatisfiable = chain_.back().unsatisfiable || chain_.back().IsDropped();
    } else {
        std::set<const CFeature*> visited;
        unsatisfiable = HasUnsatisfiableDependencyVisited(node, visited);
    }
    // The link is added before any return, since the children of this node look for it at the end
    // of the chain.
    Link& link = chain_.emplace_back(Link{node, unsatisfiable});
    if (node->part == nullptr) {
        std::set<const CFeature*> visited;
        return IsPartUnavailableVisited(node, visited) || unsatisfiable || link.IsDropped();
    }
    // A feature with a part asks only its part, which answers the same for each of its features.
    if (node->part != part_) {
        part_ = node->part;
        partUnavailable_ = !part_->status.CanInstall();
        // -1 marks the upgrade question as not asked yet for this part.
        partDropped_ = -1;
    }
    if (partUnavailable_ || unsatisfiable)
        return true;
    // This answer goes to the link only and not to partDropped_: a feature of fake type 3 is never
    // dropped, while another feature of the same part may be.
    if (part_->installedState == 5 || node->fakeType == 3) {
        link.dropped = 0;
        return false;
    }
    if (partDropped_ == -1)
        partDropped_ = node->IsDroppedByUpgrade() ? 1 : 0;
    link.dropped = partDropped_;
    return partDropped_ == 1;
}

bool CFeature::UnavailabilityWalk::Link::IsDropped()
{
    if (dropped == -1)
        dropped = feature->IsDroppedByUpgrade() ? 1 : 0;
    return dropped == 1;
}

// A part is dropped when its superseding part cannot be installed, related products exist, and
// none of them that is registered contains this part's code. One registered product with the code
// is enough to keep it.
bool CFeature::IsDroppedByUpgrade() const
{
    if (part == nullptr || part->installedState == 5 || fakeType == 3)
        return false;
    CPart* superseding = part->GetSupersedingPart();
    if (superseding->status.CanInstall())
        return false;
    const CPart::RelatedPartList* related = nullptr;
    try {
        related = &superseding->GetRelatedParts();
    } catch (const UninitializedObject&) {
        // A part that never read the machine knows of no installed product to be dropped for.
        return false;
    }
    if (related->empty())
        return false;
    for (const auto& product : *related) {
        if (product->BelongsToRegisteredProduct() && product->HasRegisteredPartCode(part->productCode.c_str()))
            return false;
    }
    return true;
}

bool CFeature::HasUnavailableDependent() const
{
    std::set<const CFeature*> visited;
    return HasUnavailableDependentVisited(visited);
}

// Follows the dependents upwards through any number of links. Only reason 1, a dependent's own
// part, counts; visited ends circular links.
bool CFeature::HasUnavailableDependentVisited(std::set<const CFeature*>& visited) const
{
    for (const DependencyLink& link : dependents) {
        if (!visited.insert(link.feature).second)
            continue;
        int reason = 0;
        if ((link.feature->IsUnavailable(&reason) && reason == 1) || link.feature->HasUnavailableDependentVisited(visited))
            return true;
    }
    return false;
}
