// What the spec file asks of each feature's whole subtree, the answer an install-level pass reads for a
// feature and each of its ancestors: worked out once for the whole tree, bottom-up, instead of a walk over
// the subtree for every question.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CFeature;

class SubtreeSpecFileStates {
public:
    // Every tree of the top-level list `anyNode` belongs to. The answers hold while no spec-file request,
    // installed state, fake type or link of the tree changes.
    explicit SubtreeSpecFileStates(const CFeature* anyNode);

    // The state the feature's own request and then its descendants' in pre-order settle on; -1 when none asks
    // (the level's default applies). A feature outside the trees is walked.
    int Settled(const CFeature* feature) const;
    // The same by a walk over the subtree.
    static int Walk(const CFeature* feature);

private:
    // Where a walk that reached one of the states -1, 1, 5, 4 ends after a subtree; every other state stays.
    using Outcomes = std::array<int, 4>;
    static int Step(int settled, const CFeature* node);
    // The feature's own request, the installed state standing in for -7.
    static int Own(const CFeature* node);
    static int Apply(const Outcomes& outcomes, int settled);

    // Open addressing on the node's address, at most half full: a feature is asked once for itself and once
    // for each descendant it is an ancestor of, which a node-based map makes cost more than the answer. A slot
    // holds one more than the node's place in pre-order (0 is empty): a small table stays on the heap's warm
    // pages.
    size_t SlotOf(const CFeature* feature) const;
    std::vector<const CFeature*> preOrder_;
    std::vector<int> settled_;
    std::vector<uint32_t> slots_;
    // No feature of the trees asks anything (-1 or 2 only): each subtree settles on its root's own request, and
    // settled_ is left empty.
    bool nobodyAsks_ = false;
};
