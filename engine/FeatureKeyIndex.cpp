/*
 * Grows a power-of-two slot table with linear probing, seating each used slot again from its
 * stored hash.
 */
#include "engine/FeatureKeyIndex.h"

void FeatureKeyIndex::Reserve(size_t count)
{
    size_t size = 16;
    // Ten keys get 32 slots; at least half stay free, so probing finds a gap.
    while (size < 2 * count)
        size *= 2;
    if (size > slots_.size())
        Rebuild(size);
}

void FeatureKeyIndex::Rebuild(size_t size)
{
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old) {
        if (slot.place == kNone)
            continue;
        size_t at = slot.hash & (slots_.size() - 1);
        while (slots_[at].place != kNone)
            at = (at + 1) & (slots_.size() - 1);
        slots_[at] = slot;
    }
}
