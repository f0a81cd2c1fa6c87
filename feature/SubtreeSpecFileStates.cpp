// The subtree answers of the spec file, one pass over the tree from its leaves up.
#include "feature/SubtreeSpecFileStates.h"

#include "feature/Feature.h"

#include <cstdint>

namespace {

// The states a walk can still move from, in the order a walk moves through them.
int SubtreeOutcomeSlot(int settled)
{
    switch (settled) {
    case -1: return 0;
    case 1: return 1;
    case 5: return 2;
    case 4: return 3;
    default: return -1;
    }
}

constexpr int kSubtreeOutcomeStates[4] = {-1, 1, 5, 4};

}  // namespace

int SubtreeSpecFileStates::Step(int settled, const CFeature* node)
{
    int asked = node->specFileRequest;
    if (asked == -7)
        asked = node->GetInstalledState() > 2 ? node->GetInstalledState() : -1;
    if (asked == -1 || asked == 2)
        return settled;
    if (settled == -1 || (settled == 1 && asked > 2) || (settled == 5 && (asked == 3 || asked == 4)) ||
        (settled == 4 && asked == 3))
        return asked;
    return settled;
}

int SubtreeSpecFileStates::Own(const CFeature* node)
{
    return node->specFileRequest == -7 ? node->GetInstalledState() : node->specFileRequest;
}

int SubtreeSpecFileStates::Apply(const Outcomes& outcomes, int settled)
{
    const int slot = SubtreeOutcomeSlot(settled);
    return slot < 0 ? settled : outcomes[slot];
}

int SubtreeSpecFileStates::Walk(const CFeature* feature)
{
    int settled = Own(feature);
    // 3 and 2 never move again: the walk ends there.
    for (const CFeature* node = feature->GetNextDescendant(nullptr); node != nullptr && settled != 3 && settled != 2;
         node = feature->GetNextDescendant(node))
        settled = Step(settled, node);
    return settled;
}

SubtreeSpecFileStates::SubtreeSpecFileStates(const CFeature* anyNode)
{
    std::vector<const CFeature*>& preOrder = preOrder_;
    nobodyAsks_ = true;
    for (const CFeature* node = anyNode->GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree()) {
        preOrder.push_back(node);
        if (nobodyAsks_ && Step(-1, node) != -1)
            nobodyAsks_ = false;
    }
    size_t capacity = 16;
    while (capacity < 2 * preOrder.size())
        capacity *= 2;
    slots_.resize(capacity);
    if (nobodyAsks_) {
        for (size_t i = 0; i < preOrder.size(); ++i)
            slots_[SlotOf(preOrder[i])] = static_cast<uint32_t>(i + 1);
        return;
    }
    // Children come after their parent in pre-order: from the end, every child is done before its parent.
    // A subtree's outcomes are those of its children's in turn, each child's own request first.
    std::vector<Outcomes> outcomes(preOrder.size());
    std::vector<size_t> sizes(preOrder.size());
    // Mostly no feature asks anything: a subtree whose outcomes leave every state as it was, under a child that
    // asks nothing, changes nothing, and is passed over.
    std::vector<unsigned char> leavesAsWas(preOrder.size());
    constexpr Outcomes kAsWas = {kSubtreeOutcomeStates[0], kSubtreeOutcomeStates[1], kSubtreeOutcomeStates[2],
                                 kSubtreeOutcomeStates[3]};
    settled_.resize(preOrder.size());
    for (size_t i = preOrder.size(); i-- > 0;) {
        const CFeature* feature = preOrder[i];
        Outcomes& mine = outcomes[i];
        for (int slot = 0; slot < 4; ++slot)
            mine[slot] = kSubtreeOutcomeStates[slot];
        size_t size = 1;
        for (size_t child = i + 1; child < preOrder.size() && preOrder[child]->GetParent() == feature;
             child += sizes[child]) {
            const int asked = preOrder[child]->specFileRequest;
            if (!leavesAsWas[child] || (asked != -1 && asked != 2)) {
                for (int& outcome : mine)
                    outcome = Apply(outcomes[child], Step(outcome, preOrder[child]));
            }
            size += sizes[child];
        }
        sizes[i] = size;
        leavesAsWas[i] = mine == kAsWas;
        settled_[i] = Apply(mine, Own(feature));
        slots_[SlotOf(feature)] = static_cast<uint32_t>(i + 1);
    }
}

size_t SubtreeSpecFileStates::SlotOf(const CFeature* feature) const
{
    const size_t mask = slots_.size() - 1;
    // Nodes lie a node's size apart in one block: the address is spread before it picks a slot.
    size_t slot = static_cast<size_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(feature)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[slot] != 0 && preOrder_[slots_[slot] - 1] != feature)
        slot = (slot + 1) & mask;
    return slot;
}

int SubtreeSpecFileStates::Settled(const CFeature* feature) const
{
    const uint32_t place = slots_[SlotOf(feature)];
    if (place == 0)
        return Walk(feature);
    return nobodyAsks_ ? Own(feature) : settled_[place - 1];
}
