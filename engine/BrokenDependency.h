// The installed products that installing one part would break: each dependent product with the parts of
// the distribution that would replace it in turn.
#pragma once

#include <cstddef>
#include <vector>

class CDistribution;
class CPart;
class QVPartInfo;

class CBrokenDependency {
public:
    struct Entry {
        QVPartInfo* dependent = nullptr;
        // Parts with the dependent's upgrade code that relate to the dependent, in part order.
        std::vector<CPart*> replacingParts;
    };

    explicit CBrokenDependency(CPart* part) : part_(part) {}
    virtual ~CBrokenDependency() = default;
    CBrokenDependency(const CBrokenDependency&) = default;
    CBrokenDependency& operator=(const CBrokenDependency&) = default;

    // Adds the dependent with its replacing parts; the answer is the number of entries.
    size_t Populate(QVPartInfo* dependent, const CDistribution& distribution);

    CPart* GetPart() const { return part_; }
    size_t GetTargetCount() const { return entries_.size(); }
    // Indexes below the counts the object reports.
    QVPartInfo* GetTarget(size_t entry) const { return entries_[entry].dependent; }
    size_t GetTargetPartCount(size_t entry) const { return entries_[entry].replacingParts.size(); }
    CPart* GetTargetPart(size_t entry, size_t index) const { return entries_[entry].replacingParts[index]; }

    bool HasPartsForAllTargets() const;
    // Some replacing part will be installed now: the answer follows the current feature choices.
    bool IsTargetSatisfied(size_t entry) const;
    bool IsSatisfied() const;

private:
    CPart* part_;
    std::vector<Entry> entries_;
};
