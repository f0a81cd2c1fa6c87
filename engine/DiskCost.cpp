// The component cost table, the volume records and the feature-tree validation of the load.
#include "engine/DiskCost.h"

#include "app/InstallerErrors.h"
#include "config/ConfigLog.h"
#include "msi/MsiDatabaseRows.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/volume.h"
#include "toolbox/GeneralUtilities.h"

#include <unordered_map>
#include <unordered_set>

namespace {

// Supplies the engine's own disk costing with component costs and volume records, and checks the
// feature table for missing parents. The cost table is loaded once, joined in memory with each
// component's directory, and then gives out every component's cost at most once between two
// clearings of the counted marks. A cost pass therefore clears the marks first, takes components
// next and adds their bytes to volume records that are measured on first use. Packages without the
// cost table are switched to installer costing.
void LogCostTableProgress(const wchar_t* what)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    // A null stamp becomes empty text, because a null wide string must not be written to a stream.
    ConfigLog(16) << L"***Progress Info*** " << what << L": CDistribution::QVComponentCostTable::LoadTable. "
                  << (stamp ? stamp : L"") << std::flush;
}

typedef BOOL (*FreeSpaceExFunction)(LPCWSTR, ULARGE_INTEGER*, ULARGE_INTEGER*, ULARGE_INTEGER*);

}  // namespace

CDistribution::QVComponentCostTable& CDistribution::GetComponentCostTable()
{
    // Creates the table object on first use but does not fill it; LoadTable has to be called for
    // that. Later calls return the same object, so records and counted marks are shared by all
    // callers.
    if (!componentCostTable_)
        componentCostTable_ = std::make_shared<QVComponentCostTable>(*this);
    return *componentCostTable_;
}

void CDistribution::QVComponentCostTable::LoadTable()
{
    if (loaded_)
        return;
    // Set before the reads, so a load that throws is not attempted a second time.
    loaded_ = true;
    LogCostTableProgress(L"Start");
    MsiSmartPtr<MsiDatabase> database = distribution_.GetSession()->GetActiveDatabase();
    if (database->TableExists(L"QVComponentCost")) {
        // The two tables are read apart and joined here: the database joins them row by row against each other,
        // which takes seconds on packages of tens of thousands of components. Each read makes one record per
        // component, and a directory's text is kept once.
        std::unordered_map<std::wstring, size_t> directoryIndex;
        std::wstring directory;
        MsiReadRows(*database, L"SELECT `Component`, `Directory_` FROM `Component`", [&](MsiRowReader& row) {
            const auto [record, added] = records_.try_emplace(row.Text(1));
            if (!added)
                return;
            row.TextInto(2, directory);
            // Neighbouring rows with the same directory skip the map. For directories A, A, B, A
            // the second row matches the last entry, and the fourth finds A through the map
            // because B is last by then. The indexes come out as 0, 0, 1, 0.
            if (directories_.empty() || directories_.back() != directory) {
                // The size before the push is the index the new directory will get, so it must be
                // taken here and not after push_back.
                const auto [known, fresh] = directoryIndex.try_emplace(directory, directories_.size());
                if (fresh)
                    directories_.push_back(directory);
                record->second.directory = known->second;
            } else {
                record->second.directory = directories_.size() - 1;
            }
        });
        // Costs attach only to records made by the first read, so the two reads cannot change
        // places.
        MsiReadRows(*database, L"SELECT `Component_`, `FileCostsIn4KB`, `RegCosts`, `NumFiles` FROM `QVComponentCost`",
                    [this](MsiRowReader& row) {
                        const auto found = records_.find(row.Text(1));
                        // Drops a cost row whose component does not exist and any second row for
                        // the same component. This keeps costCount_ a count of components and not
                        // of rows.
                        if (found == records_.end() || found->second.hasCost)
                            return;
                        Record& record = found->second;
                        record.hasCost = true;
                        record.fileCostIn4KB = static_cast<uint32_t>(row.IntegerOr(2, 0));
                        record.registryCost = static_cast<uint32_t>(row.IntegerOr(3, 0));
                        record.fileCount = static_cast<uint32_t>(row.IntegerOr(4, 0));
                        ++costCount_;
                    });
    } else {
        ConfigLog(16) << L"QVComponentCost Table does not exist.  Will run MSI costing instead. " << std::flush;
        // The records stay empty on this path, so TakeComponentCost returns false with zeroed
        // outputs for every component.
        distribution_.SetUseInstallerCosting();
    }
    LogCostTableProgress(L"End");
}

void CDistribution::QVComponentCostTable::ClearCountedMarks()
{
    // Only the marks are reset; the loaded costs stay. Without this before a pass, components
    // taken in the previous pass would be refused and missing from the sum.
    for (auto& entry : records_)
        entry.second.counted = false;
}

bool CDistribution::QVComponentCostTable::TakeComponentCost(const std::wstring& component, uint64_t& fileCostIn4KB,
                                                             uint32_t& registryCost, uint32_t& fileCount,
                                                             std::wstring& directory)
{
    const auto found = records_.find(component);
    // Having a record is not enough: every row of the Component table makes one, and only hasCost
    // shows that a cost row was joined to it.
    if (found == records_.end() || !found->second.hasCost) {
        fileCostIn4KB = 0;
        registryCost = 0;
        fileCount = 0;
        directory.clear();
        return false;
    }
    Record& record = found->second;
    // Returns before any output is written, so the caller may use the outputs only when the result
    // is true or it has set them itself.
    if (record.counted)
        return false;
    record.counted = true;
    fileCostIn4KB = record.fileCostIn4KB;
    registryCost = record.registryCost;
    fileCount = record.fileCount;
    directory = directories_[record.directory];
    return true;
}

DWORD DriveCostMap::GetVolume(DriveCostMap& map, const std::wstring& root, VolumeCost*& record)
{
    const auto found = map.find(root);
    if (found != map.end()) {
        // A known volume is not measured again, and its required bytes keep adding up. The result
        // is 0 even if the first measurement failed, so that error is reported once and later
        // shows only as availableBytes of -1.
        record = &found->second;
        return 0;
    }
    // A std::map does not move its entries, so the pointer stays valid while other volumes are
    // added. CalculateDiskCost holds two such pointers at once.
    record = &map[root];
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    const BOOL measured =
        GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters);
    // Widened before multiplying so that the product cannot overflow 32 bits; 8 sectors of 512
    // bytes give 4096.
    const uint64_t cluster = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
    // A failed query, a zero product or one beyond 32 bits falls back to 4096. The size is thus
    // never zero, and callers can divide by it when rounding up to clusters.
    record->clusterSize = measured && cluster != 0 && cluster <= 0xFFFFFFFFu ? static_cast<uint32_t>(cluster) : 4096;
    record->requiredBytes = 0;

    FreeSpaceExFunction freeSpaceEx = nullptr;
    if (HMODULE kernel32 = GetModuleHandleW(L"kernel32"))
        freeSpaceEx = reinterpret_cast<FreeSpaceExFunction>(GetProcAddress(kernel32, "GetDiskFreeSpaceExW"));
    if (freeSpaceEx != nullptr) {
        ULARGE_INTEGER available{}, total{}, free{};
        if (freeSpaceEx(root.c_str(), &available, &total, &free)) {
            // The first output is the space available to the calling user, which a disk quota can
            // make smaller than the volume's free space.
            record->availableBytes = static_cast<int64_t>(available.QuadPart);
            return 0;
        }
    } else if (measured) {
        // Used only where the extended function is not found: free clusters times cluster size, so
        // 1000 clusters of 4096 give 4096000 bytes.
        record->availableBytes = static_cast<int64_t>(static_cast<uint64_t>(freeClusters) * cluster);
        return 0;
    }
    // HasEnoughSpace treats -1 as enough, so an unreadable volume does not block an installation
    // by itself.
    record->availableBytes = -1;
    return GetLastError();
}

void CDistribution::ValidateFeatureTree()
{
    // One read of the table: a parent looked up row by row costs a scan of the table for each feature.
    MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
    MsiSmartPtr<MsiView> features = database->ExecuteQuery(L"SELECT Feature_Parent, Feature FROM Feature");
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    std::unordered_set<std::wstring> keys;
    for (MsiSmartPtr<MsiRecord> row = features->Fetch(); row; row = features->Fetch()) {
        rows.emplace_back(row->GetString(1).GetString(), row->GetString(2).GetString());
        // All keys are collected before any parent is checked, because a child's row may come
        // before its parent's.
        keys.insert(rows.back().second);
    }
    std::vector<std::wstring> lines;
    for (const auto& [parent, feature] : rows) {
        // An empty parent marks a top-level feature, which has nothing to check.
        if (parent.empty() || keys.count(parent) != 0)
            continue;
        // The numbering starts at 1 and counts only the bad features, for example "1. Feature 'B'
        // has invalid parent 'X'".
        lines.push_back(std::to_wstring(lines.size() + 1) + L". Feature '" + feature + L"' has invalid parent '" +
                        parent + L"'");
    }
    // Thrown after the whole table is checked, so one error lists every feature with a missing
    // parent.
    if (!lines.empty())
        throw InvalidFeatureTree(__FILE__, __LINE__, std::move(lines));
}
