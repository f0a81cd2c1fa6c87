// The feature tree's block of nodes.
#include "engine/FeatureStore.h"

#include "feature/Feature.h"
#include "toolbox/LargeBuffer.h"

#include <cstddef>
#include <memory>
#include <new>

FeatureStore::~FeatureStore()
{
    for (size_t index = 0; index < used_; ++index)
        (static_cast<CFeature*>(block_) + index)->~CFeature();
    for (CFeature* feature : beyond_)
        delete feature;
    if (block_ != nullptr)
        KovoToolbox::UnmapHugePages(block_, blockBytes_);
}

void FeatureStore::Reserve(size_t count)
{
    // Below a megabyte the heap serves as well, and the block's whole huge pages would cost memory.
    if (block_ != nullptr || count * sizeof(CFeature) < kLeastBlockBytes)
        return;
    blockBytes_ = count * sizeof(CFeature);
    block_ = KovoToolbox::MapHugePages(blockBytes_);
    capacity_ = block_ != nullptr ? count : 0;
}

CFeature* FeatureStore::Make()
{
    // The block's nodes need no list of their own: thousands of pointers are pages touched for nothing.
    if (used_ < capacity_) {
        CFeature* feature = new (static_cast<CFeature*>(block_) + used_) CFeature();
        ++used_;
        return feature;
    }
    // Listed only once made, and freed if the list cannot take it: a node whose constructor threw is no node.
    auto feature = std::make_unique<CFeature>();
    beyond_.push_back(feature.get());
    return feature.release();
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
