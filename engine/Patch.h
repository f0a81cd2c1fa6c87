// One patch of the distribution: an update for one product, as a patch package or as a full package of the
// updated product, filled from the merged QVSummaryPatch table. So far its identity and population.
#pragma once

#include "config/ConfigInfo.h"
#include "msi/MsiDatabase.h"

#include <memory>
#include <string>
#include <vector>

class CDistribution;

class CPatch {
public:
    CPatch() = default;
    virtual ~CPatch() = default;
    CPatch(const CPatch&) = delete;
    CPatch& operator=(const CPatch&) = delete;

    // True, or OperationAborted after a "Distribution Error" box for a section the package does not match.
    bool Populate(MsiDatabase& mergedDatabase, CDistribution* owner, CConfigInfo::PatchInfo* record);

    CDistribution* distribution = nullptr;
    CConfigInfo::PatchInfo* configuration = nullptr;
    std::wstring productName;
    std::wstring productId;
    std::wstring productCode;
    std::wstring patchCode;
    // 2 major, 1 minor, 0 small update; 3 until populated.
    int type = 3;
    std::wstring patchVersion;
    std::wstring baseProductVersion;
    std::wstring condition;
    bool visibleInSummary = false;
    CPatch* corePatch = nullptr;
    std::vector<CPatch*> memberPatches;
    bool isPatchPackage = false;
    // Licence keys (QVEULAProduct, QVEULAPatch) whose agreements belong to this install.
    std::vector<std::wstring> eulas;
    int needed = -1;
    int conditionMet = -1;
    // Read for a core patch; kept only until the core patches are resolved.
    std::unique_ptr<std::vector<std::wstring>> memberProductCodes;
};
