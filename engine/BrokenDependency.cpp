// Finding the parts that replace a broken dependent, and whether they will be installed.
#include "engine/BrokenDependency.h"

#include "engine/Distribution.h"
#include "engine/Part.h"
#include "msi/QVPartInfo.h"

// The entry is added even when no part replaces the dependent. HasPartsForAllTargets relies on
// that to notice the gap.
size_t CBrokenDependency::Populate(QVPartInfo* dependent, const CDistribution& distribution)
{
    Entry entry;
    entry.dependent = dependent;
    const std::wstring upgradeCode = dependent->GetUpgradeCode();
    // k counts through the parts that share the upgrade code, until the distribution answers null.
    for (size_t k = 0;; ++k) {
        CPart* candidate = distribution.GetNextPartByUpgradeCode(upgradeCode, k);
        if (candidate == nullptr)
            break;
        for (const auto& related : candidate->GetRelatedParts()) {
            // Sharing the upgrade code is not enough: the candidate must also list the dependent's
            // product code. Leaving the loop at the first match keeps a candidate from being added
            // twice.
            if (related->productCode == dependent->GetProductCode()) {
                entry.replacingParts.push_back(candidate);
                break;
            }
        }
    }
    entries_.push_back(std::move(entry));
    return entries_.size();
}

bool CBrokenDependency::HasPartsForAllTargets() const
{
    for (const Entry& entry : entries_) {
        if (entry.replacingParts.empty())
            return false;
    }
    return true;
}

bool CBrokenDependency::IsTargetSatisfied(size_t index) const
{
    for (CPart* replacing : entries_[index].replacingParts) {
        if (replacing->WillInstall())
            return true;
    }
    return false;
}

// True without entries, but false as soon as one entry has no replacing parts.
bool CBrokenDependency::IsSatisfied() const
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!IsTargetSatisfied(i))
            return false;
    }
    return true;
}
