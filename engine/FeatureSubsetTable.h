// The feature subsets of every part, keyed by the part's product code and the subset name, read from the
// merged package's subset tables and resolved against the feature tree; every part also has the subset with
// the empty name, which holds all its features.
#pragma once

#include "feature/FeatureSubset.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiSmartPtr.h"

#include <map>
#include <string>
#include <utility>

class CDistribution;
class CPart;

class CFeatureSubsetTable {
public:
    // Nothing without both subset tables; ObjectNotFound for a row naming a product code no part has.
    void Populate(MsiSmartPtr<MsiDatabase> database, CDistribution& distribution);
    // True when every listed feature was found; only then does GetSubset answer.
    bool Resolve(CDistribution& distribution, CFeatureSubset::UndefinedFeatures& undefined);
    // UninitializedObject before a clean resolution, ObjectNotFound for an unknown name.
    const CFeatureSubset::ResolvedFeatures& GetSubset(const CPart& part, const std::wstring& name) const;

    bool IsResolved() const { return resolved_; }
    size_t GetSubsetCount() const { return subsets_.size(); }

private:
    // Product code first, then subset name; both by code units.
    std::map<std::pair<std::wstring, std::wstring>, CFeatureSubset> subsets_;
    bool resolved_ = false;
};
