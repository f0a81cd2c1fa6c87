// Feature nodes: the walks over the dependency links. Each walk keeps its own visited set so that a cycle in
// the dependency graph ends it.
#include "feature/Feature.h"

// Goes by the seen state, so a pending request counts before it is committed. The recursion goes
// down the tree and not along the links, so it needs no visited set; a feature that depends on two
// nodes of the subtree counts twice.
int CFeature::CountActiveDependents(bool recursive, const CFeature* exclude) const
{
    int count = 0;
    for (const DependencyLink& link : dependents) {
        const CFeature* dependent = link.feature;
        if (dependent->GetSeenState() == 2)
            continue;
        if (exclude != nullptr && exclude->IsDescendant(dependent))
            continue;
        ++count;
    }
    if (recursive) {
        for (const CFeature* child = firstChild; child != nullptr; child = child->nextSibling)
            count += child->CountActiveDependents(true, exclude);
    }
    return count;
}

int CFeature::CountDependents(int flags, const CFeature* other) const
{
    std::set<const CFeature*> visited;
    return CountDependentsVisited(flags, other, visited);
}

// Flags 1, 2, 4, 8 and 0x20 drop links, 0x10 adds the child subtrees and 0x40 leaves some children
// out of those. So 0x30 counts the links from dependents of fakeType 3 over the whole subtree.
int CFeature::CountDependentsVisited(int flags, const CFeature* other, std::set<const CFeature*>& visited) const
{
    if (!visited.insert(this).second)
        return 0;
    int count = 0;
    for (const DependencyLink& link : dependents) {
        const CFeature* dependent = link.feature;
        if ((flags & 1) != 0 && dependent->GetActionState() <= 2)
            continue;
        if ((flags & 8) != 0 && (link.linkAttributes & (4 | 2)) != 0)
            continue;
        if ((flags & 4) != 0 && dependent == other)
            continue;
        if ((flags & 2) != 0 && other != nullptr && other->IsDescendant(dependent))
            continue;
        if ((flags & 0x20) != 0 && dependent->fakeType != 3)
            continue;
        ++count;
    }
    if ((flags & 0x10) != 0) {
        for (const CFeature* child = firstChild; child != nullptr; child = child->nextSibling) {
            // IsKeptByDependents counts with 0x30, without 0x40, so its own count never comes back
            // to this test.
            if ((flags & 0x40) != 0 && child->IsKeptByDependents())
                continue;
            count += child->CountDependentsVisited(flags, other, visited);
        }
    }
    return count;
}

// The parent test must stay first, as the last term reads the parent's part; the subtree count
// runs only once the cheaper state test has passed.
bool CFeature::IsKeptByDependents() const
{
    return parent != nullptr && GetInstalledState() == 3 && IsHidden(false) && CountDependents(0x30) != 0 &&
           part != parent->part;
}

// The result includes what the caller's set already held, so calls that share one set add up
// without counting a shown feature twice.
size_t CFeature::CountFeaturesToShow(std::set<const CFeature*>& shown) const
{
    std::set<const CFeature*> visited;
    CollectFeaturesToShow(shown, visited);
    return shown.size();
}

void CFeature::CollectFeaturesToShow(std::set<const CFeature*>& shown, std::set<const CFeature*>& visited) const
{
    if (!visited.insert(this).second)
        return;
    // A hidden feature is represented by its nearest shown ancestor. When the whole chain is
    // hidden nothing is added, yet its dependents are still followed.
    for (const CFeature* node = this; node != nullptr; node = node->parent) {
        if (!node->IsHidden(false)) {
            shown.insert(node);
            break;
        }
    }
    for (const DependencyLink& link : dependents)
        link.feature->CollectFeaturesToShow(shown, visited);
}

// Only the first link of each node is followed, so false does not rule out a path through another
// link. If A leads to B and B back to A, the second visit to A ends the loop.
bool CFeature::IsReachableByFirstDependents(const CFeature* other) const
{
    std::set<const CFeature*> visited;
    for (const CFeature* node = this; node != nullptr && visited.insert(node).second;) {
        if (node->dependents.empty())
            return false;
        node = node->dependents.front().feature;
        if (node == other)
            return true;
    }
    return false;
}

bool CFeature::IsReachableByFirstDependencies(const CFeature* other) const
{
    std::set<const CFeature*> visited;
    for (const CFeature* node = this; node != nullptr && visited.insert(node).second;) {
        const CFeature* next = nullptr;
        for (const CFeatureSubsetOr& group : node->dependencyGroups) {
            for (const CFeatureSubsetDependency& alternative : group.alternatives) {
                if (!alternative.features.empty()) {
                    next = alternative.features.begin()->first;
                    break;
                }
            }
            if (next != nullptr)
                break;
        }
        // At the end of the chain next is null; the second test keeps a null other from matching
        // there.
        if (next == other && next != nullptr)
            return true;
        node = next;
    }
    return false;
}

bool CFeature::AllDependentsRegular() const
{
    std::set<const CFeature*> visited;
    return !HasDependentOfType3(visited);
}

// Tests the start node too, so AllDependentsRegular is false for a feature that is itself of
// fakeType 3.
bool CFeature::HasDependentOfType3(std::set<const CFeature*>& visited) const
{
    if (!visited.insert(this).second)
        return false;
    if (fakeType == 3)
        return true;
    for (const DependencyLink& link : dependents) {
        if (link.feature->HasDependentOfType3(visited))
            return true;
    }
    return false;
}
