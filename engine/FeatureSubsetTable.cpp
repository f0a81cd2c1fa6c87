// Reading the subset tables and resolving subsets against the distribution's features.
#include "engine/FeatureSubsetTable.h"

#include "app/InstallerErrors.h"
#include "engine/Distribution.h"
#include "engine/Part.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

#include <typeinfo>

// Collects the rows of the two subset tables into one CFeatureSubset per part and subset name,
// then turns the listed feature keys into CFeature pointers. Populate only gathers keys and
// attributes; Resolve must follow once the feature tree can be searched, and GetSubset throws
// until that resolution has succeeded. Keys that lead to no feature are gathered in the caller's
// list instead of stopping the run, so one pass reports them together. Each subset resolved in
// full is also handed to its part.
void CFeatureSubsetTable::Populate(MsiSmartPtr<MsiDatabase> database, CDistribution& distribution)
{
    if (!database->TableExists(L"QVFeatureSubsetProduct") || !database->TableExists(L"QVFeatureSubsetFeature"))
        return;
    // The Attributes column is optional: with fewer than three columns it is left out of the
    // query, which would otherwise name a missing column, and attributes count as 0.
    const bool withAttributes =
        database->ExecuteQuery(L"SELECT * FROM QVFeatureSubsetFeature")->GetColumnNames()->GetFieldCount() >= 3;
    std::wstring query = L"SELECT QVFeatureSubsetProduct.FeatureSubset, QVFeatureSubsetProduct.SubsetName, "
                         L"QVFeatureSubsetFeature.Feature_, QVFeatureSubsetProduct.ProductCode";
    if (withAttributes)
        query += L", QVFeatureSubsetFeature.Attributes";
    query += L" FROM QVFeatureSubsetProduct, QVFeatureSubsetFeature WHERE "
             L"QVFeatureSubsetProduct.FeatureSubset=QVFeatureSubsetFeature.FeatureSubset_ ORDER BY "
             L"QVFeatureSubsetProduct.FeatureSubset";
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(query.c_str());
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        const std::wstring featureSubset = row->GetString(1).GetString();
        const std::wstring subsetName = row->GetString(2).GetString();
        const std::wstring featureKey = row->GetString(3).GetString();
        CPart* part = distribution.FindPartByProductCode(row->GetString(4).GetString());
        const uint32_t attributes =
            withAttributes ? static_cast<uint32_t>(row->GetIntegerOr(5, 0)) : 0;
        // Rows of one subset share an entry: the first fills in part and names, later ones only
        // add their feature.
        auto [entry, inserted] = subsets_.try_emplace({part->productCode, subsetName});
        if (inserted) {
            entry->second.part = part;
            entry->second.subsetName = subsetName;
            entry->second.featureSubset = featureSubset;
        }
        entry->second.AddFeatureName(featureKey, attributes);
    }
}

bool CFeatureSubsetTable::Resolve(CDistribution& distribution, CFeatureSubset::UndefinedFeatures& undefined)
{
    for (size_t i = 0; i < distribution.GetPartCount(); ++i) {
        CPart* part = distribution.GetPart(i);
        // The entry with the empty name is added before the loop below, so that it is resolved
        // along with the named ones.
        auto [entry, inserted] = subsets_.try_emplace({part->productCode, std::wstring()});
        if (inserted)
            entry->second.part = part;
    }
    for (auto& [key, subset] : subsets_)
        subset.Resolve(distribution, undefined);
    resolved_ = undefined.empty();
    return resolved_;
}

const CFeatureSubset::ResolvedFeatures& CFeatureSubsetTable::GetSubset(const CPart& part, const std::wstring& name) const
{
    if (!resolved_)
        throw UninitializedObject(__FILE__, __LINE__, typeid(CFeatureSubsetTable), L"this",
                                  L"Object '%2' of type %1 has not been initialized.");
    const auto found = subsets_.find({part.productCode, name});
    if (found == subsets_.end())
        throw ObjectNotFound(__FILE__, __LINE__, typeid(CFeatureSubset::ResolvedFeatures), L"Subset Name",
                             name.c_str(), L"%1 object lookup by %2 failed to find object %3");
    return found->second.GetFeatures();
}

bool CFeatureSubset::Resolve(CDistribution& distribution, UndefinedFeatures& undefined)
{
    // The names are dropped after the first resolution, so a repeated call neither rebuilds the
    // features nor adds the subset to its part again.
    if (!pendingNames)
        return false;
    resolvedFeatures = std::make_unique<ResolvedFeatures>();
    bool ok = true;
    // The empty name takes the features the part holds at this moment, so the parts' lists must be
    // filled by then.
    if (subsetName.empty()) {
        for (CFeature* feature : part->features)
            resolvedFeatures->emplace(feature, 0);
    } else {
        for (const auto& [featureKey, attributes] : *pendingNames) {
            try {
                resolvedFeatures->emplace(distribution.FindFeature(featureKey), attributes);
            } catch (const ObjectNotFound&) {
                undefined.push_back({subsetName, featureKey, part});
                ok = false;
            }
        }
    }
    pendingNames.reset();
    // The part receives the address of this object, which stays valid because std::map does not
    // move its entries.
    if (ok)
        part->AddSubset(this);
    return ok;
}
