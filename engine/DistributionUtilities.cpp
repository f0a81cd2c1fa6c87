// Small tests of the distribution that many readers share.
#include "engine/DistributionUtilities.h"

#include "app/OrlaInstallerApp.h"
#include "feature/Feature.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

#include <cwctype>

namespace {

// The first field of the first row the query answers for the feature key, or nothing.
bool FirstFeatureRowValue(MsiSmartPtr<MsiDatabase>& database, const wchar_t* query, const std::wstring& key, int* value)
{
    // The key is bound to the query's parameter marker, so quotes in a feature name cannot upset
    // the SQL.
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, key.c_str());
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(query, parameters);
    MsiSmartPtr<MsiRecord> row = view->Fetch();
    if (!row)
        return false;
    // Without a row the caller's value stays untouched; callers that only ask whether a row exists
    // pass null.
    if (value != nullptr)
        *value = row->GetInteger(1);
    return true;
}

} // namespace

bool IsFeatureVisibleInPackage(MsiSmartPtr<MsiDatabase> mergedDatabase, const CFeature* feature, int* display)
{
    // Climbs from the feature to the root, and one ancestor that fails either test hides it. Only
    // the feature's own Display value is reported, and it may already be written when an ancestor
    // then makes the answer false.
    for (bool first = true; feature != nullptr; feature = feature->GetParent(), first = false) {
        int* shown = first ? display : nullptr;
        // Level 0 disables a feature. A Condition row with a higher level is enough here; the
        // condition itself is not evaluated.
        if (feature->level == 0) {
            if (!mergedDatabase->TableExists(L"Condition") ||
                !FirstFeatureRowValue(mergedDatabase, L"SELECT Level FROM Condition WHERE Level > 0 AND Feature_ = ?",
                                      feature->name, nullptr))
                return false;
        }
        if (feature->display != 0) {
            if (shown != nullptr)
                *shown = feature->display;
        } else if (!mergedDatabase->TableExists(L"QVFeatureDisplay") ||
                   !FirstFeatureRowValue(mergedDatabase,
                                         L"SELECT Display FROM QVFeatureDisplay WHERE Display > 0 AND Feature_ = ?",
                                         feature->name, shown)) {
            return false;
        }
    }
    return true;
}

bool IsSpecFileGenerationMode()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app != nullptr && !app->GetCmdLine().GetOutputSpecFile().empty();
}

bool NoCaseWStringLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    // Texts that differ only in case are equivalent, so "Abc" and "aBC" are one key in a map. When
    // one text begins the other, the shorter comes first: "ab" before "ABC".
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const wint_t x = std::towlower(a[i]);
        const wint_t y = std::towlower(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

bool FeatureTreeOrderLess::operator()(const CFeature* a, const CFeature* b) const
{
    // Null comes before any feature, and nothing is less than itself, as ordered containers
    // require.
    if (a == b || a == nullptr || b == nullptr)
        return a == nullptr && b != nullptr;
    // Walks forward from a, so meeting b proves that a comes first. Two features of different
    // trees never meet and would count as equal, so the keys of one map must share a tree. Each
    // comparison can cost a walk through the rest of the tree.
    for (const CFeature* node = a->GetNextInTree(); node != nullptr; node = node->GetNextInTree()) {
        if (node == b)
            return true;
    }
    return false;
}
