// One patch of the distribution: an update for one product, as a patch package or as a full package of the
// updated product, filled from the merged QVSummaryPatch table: its identity, its grouping under a core patch,
// whether it applies to this machine, and its install.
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
    // --- grouping, the questions before the install, and the install ---
    // Claims the patches listed for this core patch; one another core patch owns already adds a claim text.
    void ResolveCorePatch(CDistribution* owner, std::vector<std::wstring>& claims);
    // The condition in the merged session; an empty one is met, a broken one is not. Asked once.
    bool IsConditionMet();
    // Not applied yet, and the product will be at or above the base version. Asked once.
    bool IsNeeded();
    bool ShouldApply() { return IsConditionMet() && IsNeeded(); }
    // 2 when files are missing (after the box), else the installer's result of the patch or package run.
    int Install(CDistribution* owner);
    // The command line of the run: reinstall settings by type and kind, TRANSFORMS of a full package.
    std::wstring BuildCommandLine();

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
