// What one component's action adds to or frees on each drive: from the installer's own costing through msi.dll's
// enumeration, or from the package's component cost table scaled to each volume's clusters.
#include "engine/DiskCost.h"

#include "app/PathUtilities.h"
#include "app/SystemUtilities.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "msi/MsiInstallerError.h"
#include "platform/win32/module.h"

#include <limits>
#include <vector>

namespace {

constexpr DWORD kFirstDriveBufferLength = 16;
// A drive name is a root or a share, never longer than a path.
constexpr DWORD kLongestDriveBuffer = 32768;

// A cost far beyond any volume stays at the largest value rather than wrapping round.
int64_t SaturatedBytes(uint64_t bytes)
{
    return bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(bytes);
}

int64_t SaturatedSum(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

}  // namespace

CDistribution::EnumComponentCostsFunction CDistribution::BindEnumComponentCosts()
{
    HMODULE msi = GetModuleHandleW(L"msi.dll");
    if (msi == nullptr)
        return nullptr;
    return reinterpret_cast<EnumComponentCostsFunction>(GetProcAddress(msi, "MsiEnumComponentCostsW"));
}

UINT CDistribution::AccumulateComponentCost(DriveCostMap& costs, const std::wstring& component, int action,
                                            int installed, CFeature* owner, bool includeTemporary,
                                            EnumComponentCostsFunction enumerate)
{
    if (owner == nullptr)
        return 0;
    bool ok = true;
    const bool temporary = includeTemporary && owner->part != nullptr && owner->part->HasPlannedAction();

    if (IsUsingInstallerCosting()) {
        // Without the installer's enumeration nothing is known about the component's drives.
        if (enumerate == nullptr)
            return 0;
        const MSIHANDLE session = GetSession()->GetHandle();
        std::vector<wchar_t> drive(kFirstDriveBufferLength);
        for (DWORD index = 0;;) {
            DWORD length = static_cast<DWORD>(drive.size());
            int cost = 0, temporaryCost = 0;
            const UINT answer = enumerate(session, component.c_str(), index, static_cast<INSTALLSTATE>(action),
                                          drive.data(), &length, &cost, &temporaryCost);
            if (answer == ERROR_MORE_DATA && drive.size() < kLongestDriveBuffer) {
                drive.assign(drive.size() * 2, L'\0');
                continue;
            }
            if (answer == ERROR_NO_MORE_ITEMS)
                break;
            if (answer != ERROR_SUCCESS)
                return answer;
            std::wstring root = drive.data();
            AddTrailingBackslash(root);
            VolumeCost* record = nullptr;
            DriveCostMap::GetVolume(costs, root, record);
            record->requiredBytes = SaturatedSum(record->requiredBytes, static_cast<int64_t>(cost) * 512);
            if (temporary)
                record->requiredBytes = SaturatedSum(record->requiredBytes, static_cast<int64_t>(temporaryCost) * 512);
            if (record->availableBytes != -1 && record->requiredBytes > record->availableBytes)
                ok = false;
            ++index;
        }
        return ok ? 0 : ERROR_DISK_FULL;
    }

    const bool adds = action == INSTALLSTATE_LOCAL;
    const bool frees = action == INSTALLSTATE_ABSENT && installed == INSTALLSTATE_LOCAL;
    if (!adds && !frees)
        return 0;
    uint64_t fileCost = 0;
    uint32_t registryCost = 0, fileCount = 0;
    std::wstring directory;
    if (!GetComponentCostTable().TakeComponentCost(component, fileCost, registryCost, fileCount, directory))
        return 0;
    // Removal frees what installing takes; only what is added can run a volume short.
    const auto apply = [&](VolumeCost& record, int64_t bytes) {
        record.requiredBytes = SaturatedSum(record.requiredBytes, adds ? bytes : -bytes);
        if (adds && !record.HasEnoughSpace())
            ok = false;
    };

    std::wstring target, root;
    try {
        GetTargetPath(directory.c_str(), target);
    } catch (const MsiInstallerError&) {
        // A directory the session does not know has no volume: its files are left out, as for any path without one.
        target.clear();
    }
    VolumeCost* record = nullptr;
    if (!target.empty() && GetVolumePath(target.c_str(), root) && !root.empty()) {
        DriveCostMap::GetVolume(costs, root, record);
        apply(*record, SaturatedBytes(ScaleByClusterSize(fileCost, record->clusterSize, fileCount)));
    }
    const std::wstring& systemVolume = GetSystemVolume();
    if (!systemVolume.empty()) {
        DriveCostMap::GetVolume(costs, systemVolume, record);
        apply(*record, registryCost);
    }
    return ok ? 0 : ERROR_DISK_FULL;
}
