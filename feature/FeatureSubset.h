// A named subset of one part's features, as the packages' subset tables declare it: the feature keys listed
// before resolution and the features they resolved to, each with its attributes word.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDistribution;
class CFeature;
class CPart;

class CFeatureSubset {
public:
    using PendingNames = std::map<std::wstring, uint32_t>;
    using ResolvedFeatures = std::map<CFeature*, uint32_t>;

    CFeatureSubset() = default;
    CFeatureSubset(const CFeatureSubset& other) { *this = other; }
    CFeatureSubset& operator=(const CFeatureSubset& other)
    {
        if (this == &other)
            return *this;
        pendingNames = other.pendingNames ? std::make_unique<PendingNames>(*other.pendingNames) : nullptr;
        resolvedFeatures = other.resolvedFeatures ? std::make_unique<ResolvedFeatures>(*other.resolvedFeatures) : nullptr;
        subsetName = other.subsetName;
        featureSubset = other.featureSubset;
        part = other.part;
        return *this;
    }

    // A feature key the feature tree does not know, found while a subset was resolved.
    struct UndefinedFeature {
        std::wstring subsetName;
        std::wstring featureKey;
        CPart* part = nullptr;
    };
    using UndefinedFeatures = std::vector<UndefinedFeature>;

    // The first insertion of a key wins; the answer is the number of pending names, 0 once resolved.
    size_t AddFeatureName(const std::wstring& featureKey, uint32_t attributes)
    {
        if (!pendingNames)
            return 0;
        pendingNames->emplace(featureKey, attributes);
        return pendingNames->size();
    }
    // Turns the pending names into features once; the whole-part subset (empty name) takes every feature of
    // its part. Unknown keys go to the list and keep the subset from its part; false then, and when already
    // resolved.
    bool Resolve(CDistribution& distribution, UndefinedFeatures& undefined);
    // UninitializedObject until the subset was resolved.
    const ResolvedFeatures& GetFeatures() const;
    ResolvedFeatures::const_iterator Begin() const { return GetFeatures().begin(); }
    ResolvedFeatures::const_iterator End() const { return GetFeatures().end(); }

    std::unique_ptr<PendingNames> pendingNames = std::make_unique<PendingNames>();
    std::wstring subsetName;
    std::wstring featureSubset;
    std::unique_ptr<ResolvedFeatures> resolvedFeatures;
    CPart* part = nullptr;
};

// One alternative of a dependency group: a resolved subset's features with their attributes, and the
// attributes word of the alternative.
struct CFeatureSubsetDependency {
    CFeatureSubset::ResolvedFeatures features;
    uint32_t attributes = 0;
};

// The alternatives of one dependency group of a feature; the group is met when one alternative is.
class CFeatureSubsetOr {
public:
    explicit CFeatureSubsetOr(CFeatureSubsetDependency first) { alternatives.push_back(std::move(first)); }
    virtual ~CFeatureSubsetOr() = default;
    CFeatureSubsetOr(const CFeatureSubsetOr&) = default;
    CFeatureSubsetOr& operator=(const CFeatureSubsetOr&) = default;

    std::vector<CFeatureSubsetDependency> alternatives;
};
