// The feature tree's block of nodes.
#include "engine/FeatureStore.h"

#include "feature/Feature.h"
#include "toolbox/LargeBuffer.h"

#include <cstddef>
#include <functional>
#include <new>

FeatureStore::~FeatureStore()
{
    for (CFeature* feature : made_) {
        if (InBlock(feature))
            feature->~CFeature();
        else
            delete feature;
    }
    if (block_ != nullptr)
        KovoToolbox::UnmapHugePages(block_, blockBytes_);
}

void FeatureStore::Reserve(size_t count)
{
    made_.reserve(count);
    // Below a megabyte the heap serves as well, and the block's whole huge pages would cost memory.
    if (block_ != nullptr || count * sizeof(CFeature) < kLeastBlockBytes)
        return;
    blockBytes_ = count * sizeof(CFeature);
    block_ = KovoToolbox::MapHugePages(blockBytes_);
    capacity_ = block_ != nullptr ? count : 0;
}

CFeature* FeatureStore::Make()
{
    made_.push_back(nullptr);
    if (used_ < capacity_)
        made_.back() = new (static_cast<CFeature*>(block_) + used_++) CFeature();
    else
        made_.back() = new CFeature();
    return made_.back();
}

void* FeatureStore::TakeSlack(size_t bytes)
{
    if (block_ == nullptr)
        return nullptr;
    constexpr size_t kAlign = alignof(std::max_align_t);
    const size_t start = (blockBytes_ + slackTaken_ + kAlign - 1) / kAlign * kAlign;
    if (start + bytes > KovoToolbox::large_buffer_detail::Mapped(blockBytes_))
        return nullptr;
    slackTaken_ = start + bytes - blockBytes_;
    return static_cast<char*>(block_) + start;
}

bool FeatureStore::InBlock(const CFeature* feature) const
{
    const CFeature* first = static_cast<const CFeature*>(block_);
    return block_ != nullptr && !std::less<const CFeature*>()(feature, first) &&
           std::less<const CFeature*>()(feature, first + used_);
}
