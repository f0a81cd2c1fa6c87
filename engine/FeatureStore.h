// The feature tree's nodes, made in place in one block sized for the package's Feature rows, with the nodes
// beyond it (the placeholders) on the heap; the store destroys them all.
#pragma once

#include <cstddef>
#include <vector>

class CFeature;

class FeatureStore {
public:
    FeatureStore() = default;
    ~FeatureStore();
    FeatureStore(const FeatureStore&) = delete;
    FeatureStore& operator=(const FeatureStore&) = delete;

    // Room for `count` nodes in the block; once, before the first Make.
    void Reserve(size_t count);
    CFeature* Make();
    // `bytes` of the block's whole pages beyond its nodes, for the tree's own look-ups, which then touch no fresh
    // page; null when the block has no such room. The memory goes with the store.
    void* TakeSlack(size_t bytes);
    size_t Size() const { return used_ + beyond_.size(); }

private:
    static constexpr size_t kLeastBlockBytes = size_t(1) << 20;

    // Thousands of nodes touch thousands of fresh pages: the block lies on huge pages where the kernel has them.
    void* block_ = nullptr;
    size_t blockBytes_ = 0;
    size_t capacity_ = 0;
    size_t used_ = 0;
    size_t slackTaken_ = 0;
    // The nodes made on the heap once the block is full; the block's own are its first used_ slots.
    std::vector<CFeature*> beyond_;
};
