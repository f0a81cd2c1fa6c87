// What the readers of the merged package ask again and again: whether optional tables exist, one prepared
// view per per-row query, installed products' feature states and property values. Each answer is worked
// out on its first call and kept, whatever database later calls pass.
#pragma once

#include "msi/MsiDatabase.h"
#include "msi/MsiSmartPtr.h"
#include "msi/MsiView.h"
#include "toolbox/PylonString.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class MergedTableCache {
public:
    bool HasFakeFeatureTables(MsiSmartPtr<MsiDatabase> database);
    // Asked once per feature: the database comes from `source` (any callable), called only while the answer is
    // unknown. Inline, so that a known answer costs the feature no call.
    using DatabaseSource = std::function<MsiSmartPtr<MsiDatabase>()>;
    template <class Source>
    bool HasDisableDirectoryBrowseTable(const Source& source)
    {
        return CachedSourceTableExists(disableDirectoryBrowse_, source, L"QVDisableDirectoryBrowse");
    }
    template <class Source>
    bool HasConditionTable(const Source& source)
    {
        return CachedSourceTableExists(condition_, source, L"Condition");
    }
    template <class Source>
    bool HasFeatureDisplayTable(const Source& source)
    {
        return CachedSourceTableExists(featureDisplay_, source, L"QVFeatureDisplay");
    }
    bool HasComponentCostTable(MsiSmartPtr<MsiDatabase> database);
    bool HasProductPartProductTable(MsiSmartPtr<MsiDatabase> database);
    bool IsProductPartProductEmpty(MsiSmartPtr<MsiDatabase> database);
    bool HasPartFileTable(MsiSmartPtr<MsiDatabase> database);
    bool HasPartCacheInfoTable(MsiSmartPtr<MsiDatabase> database);
    // A table without the columns raises from its table information; the answer is false from then on.
    bool HasSummaryPatchColumn(MsiSmartPtr<MsiDatabase> database);

    // Prepared, not executed: the caller executes with its own parameter record.
    MsiSmartPtr<MsiView> GetConditionView(MsiSmartPtr<MsiDatabase> database);
    MsiSmartPtr<MsiView> GetFeatureDisplayView(MsiSmartPtr<MsiDatabase> database);
    MsiSmartPtr<MsiView> GetSummaryProductView(MsiSmartPtr<MsiDatabase> database, const wchar_t* query);
    MsiSmartPtr<MsiView> GetMediaProductView(MsiSmartPtr<MsiDatabase> database);
    MsiSmartPtr<MsiView> GetProductPartProductView(MsiSmartPtr<MsiDatabase> database);
    MsiSmartPtr<MsiView> GetUpgradeProductView(MsiSmartPtr<MsiDatabase> database);
    // The two part-file views share one slot: the first call decides which query it holds.
    MsiSmartPtr<MsiView> GetPartFileView(MsiSmartPtr<MsiDatabase> database);
    MsiSmartPtr<MsiView> GetPartFileViewWithAttributes(MsiSmartPtr<MsiDatabase> database);
    MsiSmartPtr<MsiView> GetPartCacheInfoView(MsiSmartPtr<MsiDatabase> database);

    // The installer's answer for an installed product's feature, asked once per exact (product, feature) pair.
    int GetFeatureState(const wchar_t* productCode, const wchar_t* featureKey);
    // Read once per name and never refreshed.
    MfcPylonString GetPartProperty(MsiSmartPtr<MsiDatabase> database, const wchar_t* name);

private:
    struct CachedTest {
        bool value = false;
        bool known = false;
    };
    struct FeatureState {
        std::wstring productCode;
        std::wstring featureKey;
        int state;
    };
    enum ViewSlot { kCondition, kFeatureDisplay, kSummaryProduct, kMediaProduct, kProductPartProduct, kUpgradeProduct,
                    kPartFile, kPartCacheInfo, kViewSlotCount };

    template <class Test>
    bool Cached(CachedTest& cached, Test test);
    bool CachedTableExists(CachedTest& cached, MsiSmartPtr<MsiDatabase>& database, const wchar_t* table);
    template <class Source>
    static bool CachedSourceTableExists(CachedTest& cached, const Source& source, const wchar_t* table)
    {
        if (!cached.known) {
            cached.value = source()->TableExists(table);
            cached.known = true;
        }
        return cached.value;
    }
    bool CachedTableHasRows(int& cached, MsiSmartPtr<MsiDatabase>& database, const wchar_t* table);
    MsiSmartPtr<MsiView> SlotView(ViewSlot slot, MsiSmartPtr<MsiDatabase>& database, const wchar_t* query);

    CachedTest fakeFeatureTables_, disableDirectoryBrowse_, condition_, featureDisplay_, componentCost_,
        productPartProduct_, productPartProductEmpty_;
    int partFile_ = -1;
    int partCacheInfo_ = -1;
    int summaryPatch_ = -1;
    MsiSmartPtr<MsiView> views_[kViewSlotCount];
    std::vector<FeatureState> featureStates_;
    std::map<std::wstring, MfcPylonString> properties_;
};
