// What the readers of the merged package ask again and again, asked once.
#include "feature/MergedTableCache.h"

#include "msi/MsiTableInformation.h"
#include "platform/installer/msi_service_api.h"

template <class Test>
bool MergedTableCache::Cached(CachedTest& cached, Test test)
{
    if (!cached.known) {
        cached.value = test();
        cached.known = true;
    }
    return cached.value;
}

bool MergedTableCache::CachedTableExists(CachedTest& cached, MsiSmartPtr<MsiDatabase>& database, const wchar_t* table)
{
    return Cached(cached, [&] { return database->TableExists(table); });
}

bool MergedTableCache::CachedTableHasRows(int& cached, MsiSmartPtr<MsiDatabase>& database, const wchar_t* table)
{
    if (cached == -1)
        cached = database->TableExists(table) && !database->IsTableEmpty(table) ? 1 : 0;
    return cached == 1;
}

bool MergedTableCache::HasFakeFeatureTables(MsiSmartPtr<MsiDatabase> database)
{
    return Cached(fakeFeatureTables_, [&] {
        // An empty link table counts as no fake features at all.
        return database->TableExists(L"QVFakeFeature") && database->TableExists(L"QVFakeFeatureLinkDist") &&
               !database->IsTableEmpty(L"QVFakeFeatureLinkDist") && database->TableExists(L"QVFakeFeatureMenuItem") &&
               database->TableExists(L"QVFakeFeatureMenu") && database->TableExists(L"QVFakeFeatureMenuMenuItem");
    });
}

bool MergedTableCache::HasComponentCostTable(MsiSmartPtr<MsiDatabase> database)
{
    return CachedTableExists(componentCost_, database, L"QVComponentCost");
}

bool MergedTableCache::HasProductPartProductTable(MsiSmartPtr<MsiDatabase> database)
{
    return CachedTableExists(productPartProduct_, database, L"QVProductPartProduct");
}

bool MergedTableCache::IsProductPartProductEmpty(MsiSmartPtr<MsiDatabase> database)
{
    return Cached(productPartProductEmpty_, [&] { return database->IsTableEmpty(L"QVProductPartProduct"); });
}

bool MergedTableCache::HasPartFileTable(MsiSmartPtr<MsiDatabase> database)
{
    return CachedTableHasRows(partFile_, database, L"QVPartFile");
}

bool MergedTableCache::HasPartCacheInfoTable(MsiSmartPtr<MsiDatabase> database)
{
    return CachedTableHasRows(partCacheInfo_, database, L"QVPartCacheInfo");
}

bool MergedTableCache::HasSummaryPatchColumn(MsiSmartPtr<MsiDatabase> database)
{
    if (summaryPatch_ == -1) {
        // Set first: a table information that raises leaves the answer false for later calls.
        summaryPatch_ = 0;
        if (database->TableExists(L"QVSummaryPatch")) {
            const MsiTableInformation information(database, L"QVSummaryPatch");
            if (information.GetColumnIndex(L"ProductCode") > 1 && information.GetColumnIndex(L"ProductId") != 0)
                summaryPatch_ = 1;
        }
    }
    return summaryPatch_ == 1;
}

MsiSmartPtr<MsiView> MergedTableCache::SlotView(ViewSlot slot, MsiSmartPtr<MsiDatabase>& database, const wchar_t* query)
{
    if (!views_[slot])
        views_[slot] = database->OpenView(L"%s", query);
    return views_[slot];
}

MsiSmartPtr<MsiView> MergedTableCache::GetConditionView(MsiSmartPtr<MsiDatabase> database)
{
    return SlotView(kCondition, database, L"SELECT Condition, Level FROM Condition WHERE Feature_=?");
}

MsiSmartPtr<MsiView> MergedTableCache::GetFeatureDisplayView(MsiSmartPtr<MsiDatabase> database)
{
    return SlotView(kFeatureDisplay, database,
                    L"SELECT Condition, Display, Attributes FROM QVFeatureDisplay WHERE Feature_=?");
}

MsiSmartPtr<MsiView> MergedTableCache::GetSummaryProductView(MsiSmartPtr<MsiDatabase> database, const wchar_t* query)
{
    return SlotView(kSummaryProduct, database, query);
}

MsiSmartPtr<MsiView> MergedTableCache::GetMediaProductView(MsiSmartPtr<MsiDatabase> database)
{
    return SlotView(kMediaProduct, database, L"SELECT VolumeLabel FROM QVMediaProduct WHERE ProductCode = ?");
}

MsiSmartPtr<MsiView> MergedTableCache::GetProductPartProductView(MsiSmartPtr<MsiDatabase> database)
{
    return SlotView(kProductPartProduct, database,
                    L"SELECT PartProductCode_ FROM QVProductPartProduct WHERE ProductCode=?");
}

MsiSmartPtr<MsiView> MergedTableCache::GetUpgradeProductView(MsiSmartPtr<MsiDatabase> database)
{
    return SlotView(kUpgradeProduct, database,
                    L"SELECT  UpgradeCode_, VersionMin_, VersionMax_, Language_, Attributes_, ActionProperty, Remove, "
                    L"PreventsInstall FROM QVUpgradeProduct WHERE ProductCode=?");
}

MsiSmartPtr<MsiView> MergedTableCache::GetPartFileView(MsiSmartPtr<MsiDatabase> database)
{
    return SlotView(kPartFile, database, L"SELECT  FilePath, FileSize FROM QVPartFile WHERE ProductId=?");
}

MsiSmartPtr<MsiView> MergedTableCache::GetPartFileViewWithAttributes(MsiSmartPtr<MsiDatabase> database)
{
    return SlotView(kPartFile, database, L"SELECT  FilePath, FileSize, Attributes FROM QVPartFile WHERE ProductId=?");
}

MsiSmartPtr<MsiView> MergedTableCache::GetPartCacheInfoView(MsiSmartPtr<MsiDatabase> database)
{
    return SlotView(kPartCacheInfo, database,
                    L"SELECT  ProductCacheName, CorePartRelativePath, Attributes FROM QVPartCacheInfo WHERE ProductId=?");
}

int MergedTableCache::GetFeatureState(const wchar_t* productCode, const wchar_t* featureKey)
{
    for (const FeatureState& known : featureStates_) {
        if (known.productCode == productCode && known.featureKey == featureKey)
            return known.state;
    }
    const int state = MsiQueryFeatureStateW(productCode, featureKey);
    featureStates_.push_back({productCode, featureKey, state});
    return state;
}

MfcPylonString MergedTableCache::GetPartProperty(MsiSmartPtr<MsiDatabase> database, const wchar_t* name)
{
    auto found = properties_.find(name);
    if (found == properties_.end())
        found = properties_.emplace(name, database->GetPropertyString(name)).first;
    return found->second;
}
