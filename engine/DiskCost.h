// Disk costs the engine computes itself: the package's component cost table, counted once per cost pass, and the
// per-volume records of required and available bytes.
#pragma once

#include "engine/Distribution.h"
#include "engine/DistributionUtilities.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class CDistribution::QVComponentCostTable {
public:
    struct Record {
        bool counted = false;
        // A component without a row in the cost table is not known to the table.
        bool hasCost = false;
        uint64_t fileCostIn4KB = 0;
        uint32_t registryCost = 0;
        uint32_t fileCount = 0;
        // Into directories_: a package's components share a few directories.
        size_t directory = 0;
    };

    explicit QVComponentCostTable(CDistribution& distribution) : distribution_(distribution) {}

    // Once; without the table the distribution switches to installer costing.
    void LoadTable();
    void ClearCountedMarks();
    // False for an unknown key (outputs zeroed) or a component counted already in this pass (outputs untouched).
    bool TakeComponentCost(const std::wstring& component, uint64_t& fileCostIn4KB, uint32_t& registryCost,
                           uint32_t& fileCount, std::wstring& directory);
    size_t GetCount() const { return costCount_; }

private:
    CDistribution& distribution_;
    bool loaded_ = false;
    // Every component of the Component table, the first row of a key; those with a cost row are the table's.
    std::unordered_map<std::wstring, Record> records_;
    std::vector<std::wstring> directories_;
    size_t costCount_ = 0;
};

struct VolumeCost {
    int64_t requiredBytes = 0;
    int64_t availableBytes = -1;  // -1: the free space could not be read
    uint32_t clusterSize = 4096;
    bool HasEnoughSpace() const { return availableBytes == -1 || requiredBytes <= availableBytes; }
};

// Volume roots (trailing backslash, any case) to their costs.
class DriveCostMap : public std::map<std::wstring, VolumeCost, NoCaseWStringLess> {
public:
    // The volume's record, measured when it is made; 0 or the free-space query's Windows error.
    static DWORD GetVolume(DriveCostMap& map, const std::wstring& root, VolumeCost*& record);
};
