// Reading the feature tree level by level, the placeholders for installed dependents, and the look-ups.
#include "engine/FeatureTree.h"

#include "app/InstallerErrors.h"
#include "config/ConfigLog.h"
#include "engine/Distribution.h"
#include "engine/LinkedDistFakeFeature.h"
#include "engine/Part.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiDatabaseRows.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVDependencyTargetInfo.h"
#include "msi/QVDependentList.h"
#include "toolbox/GeneralUtilities.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <typeinfo>

namespace {

const wchar_t kOwnAncestorsDetails[] = L"Features that are their own ancestors in the Feature table: %1";

// One progress line with its time stamp; a stream that drops the line (no application log) is not worth the clock.
void FeatureTreeProgress(const wchar_t* text)
{
    std::wostream& log = ConfigLog(16);
    if (!log)
        return;
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    log << text << (stamp ? stamp : L"") << std::flush;
}


}  // namespace

CFeatureTree::CFeatureTree(CDistribution& distribution, std::vector<CQvDependencyRow>& dependencyRows)
    : distribution_(distribution), dependencyRows_(dependencyRows)
{
}

CFeatureTree::~CFeatureTree()
{
    for (CFeature* feature : features_)
        delete feature;
}

CFeature* CFeatureTree::NewFeature()
{
    features_.push_back(nullptr);
    features_.back() = new CFeature();
    return features_.back();
}

void CFeatureTree::Populate(MsiSmartPtr<MsiSession> session)
{
    FeatureTreeProgress(L"***Progress Info*** Entering CFeatureTree::Populate. ");
    session_ = session;
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    PrepareFeatureViews(database);
    size_t rowCount = 0;
    for (const auto& [parentKey, rows] : childrenByParent_)
        rowCount += rows.size();
    keyIndex_.reserve(rowCount);
    features_.reserve(rowCount);
    PopulateLevel(session, nullptr);
    CheckForCycles();
    AddInstalledPartFeatures(session, database);
    FeatureTreeProgress(L"***Progress Info*** Exiting CFeatureTree::Populate. ");
}

void CFeatureTree::PrepareFeatureViews(MsiSmartPtr<MsiDatabase> database)
{
    hasFakeFeatureTables_ = tableCache_.HasFakeFeatureTables(database);
    // Each parent's list is in Display order, a missing Display first, ties as the package gives them: the
    // order of an ORDER BY on Display, sorted here because the installer's sort costs ten times as much.
    std::vector<std::pair<std::wstring, FeatureRow>> rows;
    std::vector<std::pair<long long, size_t>> order;
    MsiReadRows(*database,
                L"SELECT Feature, Feature_Parent, Title, Description, Display, Level, Directory_, Attributes FROM Feature",
                [&rows, &order](MsiRowReader& row) {
                    FeatureRow values;
                    values.key = row.Text(1);
                    values.title = row.Text(3);
                    values.description = row.Text(4);
                    values.display = row.IntegerOr(5, 0);
                    values.level = row.Integer(6);
                    values.directory = row.Text(7);
                    values.attributes = row.Integer(8);
                    const bool noDisplay = row.IntegerOr(5, MSI_NULL_INTEGER) == MSI_NULL_INTEGER;
                    order.emplace_back(noDisplay ? std::numeric_limits<long long>::min() : values.display, rows.size());
                    rows.emplace_back(row.Text(2), std::move(values));
                });
    std::sort(order.begin(), order.end());  // the row's place breaks ties
    for (const auto& [display, index] : order)
        childrenByParent_[rows[index].first].push_back(std::move(rows[index].second));
    if (database->TableExists(L"QVFeatureTransitive")) {
        MsiSmartPtr<MsiView> all = database->ExecuteQuery(L"SELECT * FROM QVFeatureTransitive");
        transitiveTableWide_ = all->GetColumnNames()->GetFieldCount() >= 3;
        MsiReadRows(*database,
                    transitiveTableWide_ ? L"SELECT `Feature_`, `Attributes`, `Condition` FROM QVFeatureTransitive"
                                         : L"SELECT `Feature_` FROM QVFeatureTransitive",
                    [this](MsiRowReader& row) {
                        TransitiveRow values;
                        if (transitiveTableWide_) {
                            values.attributes = row.IntegerOr(2, 0);
                            values.condition = row.Text(3);
                        }
                        transitiveByFeature_.emplace(row.Text(1), std::move(values));
                    });
        if (database->TableExists(L"QVFeatureTransitiveAttributes")) {
            MsiReadRows(*database, L"SELECT Feature_, Attributes FROM QVFeatureTransitiveAttributes",
                        [this](MsiRowReader& row) {
                            const int attributes = row.IntegerOr(2, 0);
                            transitiveAttributesByFeature_.emplace(row.Text(1), attributes);
                        });
        }
    }
    if (database->TableExists(L"QVFeatureProduct")) {
        size_t featureRows = 0;
        for (const auto& [parentKey, rows] : childrenByParent_)
            featureRows += rows.size();
        productByFeature_.reserve(featureRows);
        // A few parts own all the features, mostly in runs: each code is kept once.
        size_t last = 0;
        MsiReadRows(*database, L"SELECT `Feature_`, `ProductCode` FROM QVFeatureProduct", [this, &last](MsiRowReader& row) {
            std::wstring feature = row.Text(1);
            const std::wstring& code = row.Text(2);
            if (last >= products_.size() || products_[last].code != code) {
                last = 0;
                while (last < products_.size() && products_[last].code != code)
                    ++last;
                if (last == products_.size())
                    products_.push_back({code, nullptr});
            }
            productByFeature_.emplace(std::move(feature), last);
        });
    }
    if (database->TableExists(L"QVFakeFeature")) {
        MsiReadRows(*database, L"SELECT `Feature_` FROM QVFakeFeature WHERE `Type`=1",
                    [this](MsiRowReader& row) { typeOneFakes_.insert(row.Text(1)); });
        MsiReadRows(*database, L"SELECT `Feature_` FROM FeatureComponents",
                    [this](MsiRowReader& row) { featuresWithComponents_.insert(row.Text(1)); });
    }
}

void CFeatureTree::PopulateLevel(MsiSmartPtr<MsiSession> session, CFeature* parent)
{
    const auto level = childrenByParent_.find(parent != nullptr ? parent->name : std::wstring());
    if (level == childrenByParent_.end())
        return;
    CFeature* previous = nullptr;
    // Read once: the texts move into the features, the keys stay for the cycle check.
    for (FeatureRow& row : level->second) {
        // The features on the path down to here are in the index already.
        if (keyIndex_.count(row.key) != 0)
            throw InvalidFeatureTree(__FILE__, __LINE__, {row.key}, kOwnAncestorsDetails);
        CFeature* feature = NewFeature();
        CFeature::PopulateRow values;
        values.name = row.key;
        values.title = std::move(row.title);
        values.description = std::move(row.description);
        values.display = row.display;
        values.level = row.level;
        values.directory = std::move(row.directory);
        values.attributes = row.attributes;

        const auto product = productByFeature_.find(values.name);
        if (product != productByFeature_.end()) {
            ProductOfFeatures& owner = products_[product->second];
            if (owner.part == nullptr)
                owner.part = distribution_.FindPartByProductCode(owner.code);
            values.part = owner.part;
            values.originalKey = values.name;
        }
        if (!values.originalKey.empty() && typeOneFakes_.count(values.name) != 0) {
            if (featuresWithComponents_.count(values.name) != 0)
                throw InvalidFakeFeature(__FILE__, __LINE__, values.name.c_str());
            values.originalKey.clear();
            values.part = nullptr;
        }
        const auto transitive = transitiveByFeature_.find(values.name);
        if (transitive != transitiveByFeature_.end()) {
            values.transitive = true;
            values.transitiveAttributes = transitive->second.attributes;
            values.transitiveCondition = transitive->second.condition;
            const auto attributes = transitiveAttributesByFeature_.find(values.name);
            if (attributes != transitiveAttributesByFeature_.end())
                values.transitiveAttributes = attributes->second;
        }
        bool disallowAbsent = false;
        if (specFileSettings_)
            specFileSettings_(values.name, values.specFileRequest, disallowAbsent);
        if (disallowAbsent)
            values.attributes |= 16;
        keyIndex_.emplace(values.name, feature);
        values.session = session.Get();
        values.tableCache = &tableCache_;
        if (hasFakeFeatureTables_)
            values.makeFakeChoices = [this, session](CFeature& made, bool notInstalledBySpecFile) {
                return LinkedDistFakeFeatureChoices::Create(session, made, notInstalledBySpecFile, tableCache_,
                                                            linkedDistributions_, distributionInstallLevel_);
            };
        feature->Populate(std::move(values));

        if (previous != nullptr)
            previous->InsertAfter(feature);
        else if (parent != nullptr)
            parent->AddChildSorted(feature);
        else
            root_ = feature;
        previous = feature;

        PopulateLevel(session, feature);
    }
}

void CFeatureTree::CheckForCycles()
{
    size_t rowCount = 0;
    for (const auto& [parentKey, rows] : childrenByParent_)
        rowCount += rows.size();
    if (rowCount == keyIndex_.size())
        return;
    std::map<std::wstring, std::wstring> parents;
    for (const auto& [parentKey, rows] : childrenByParent_) {
        for (const FeatureRow& row : rows)
            parents[row.key] = parentKey;
    }
    std::vector<std::wstring> ownAncestors;
    for (const auto& [key, parentKey] : parents) {
        if (keyIndex_.count(key) != 0)
            continue;
        std::set<std::wstring> seen;
        for (auto up = parents.find(parentKey); up != parents.end() && seen.insert(up->first).second;
             up = parents.find(up->second)) {
            if (up->first == key) {
                ownAncestors.push_back(key);
                break;
            }
        }
    }
    if (!ownAncestors.empty())
        throw InvalidFeatureTree(__FILE__, __LINE__, std::move(ownAncestors), kOwnAncestorsDetails);
}

void CFeatureTree::AddInstalledPartFeatures(MsiSmartPtr<MsiSession> session, MsiSmartPtr<MsiDatabase> database)
{
    FeatureTreeProgress(L"***Progress Info*** Entering CFeatureTree::AddInstalledPartFeatures. ");
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
    CFeature* last = root_;
    while (last != nullptr && last->GetNextSibling() != nullptr)
        last = last->GetNextSibling();
    QVDependentList* dependents = QVDependentList::Instance();
    for (int i = 0; dependents != nullptr && i < dependents->GetCount(); ++i) {
        QVDependentInfo* dependent = dependents->GetAt(i);
        const std::wstring productCode = dependent->GetProductCode();
        MfcPylonString productName;
        try {
            productName = installer->GetProductInfoString(productCode.c_str(), L"ProductName");
            bool include = false;
            try {
                include = !distribution_.FindPartByProductCode(productCode)->status.CanInstall();
            } catch (const ObjectNotFound&) {
                include = true;
            }
            if (!include)
                continue;
        } catch (const MsiInstallerError& error) {
            if (error.GetCode() == 1605) {
                ConfigLog(16) << L"INFO: Detected msi product in possible 1605 state detected: " << L"\n"
                              << L"Product: " << productCode << L"\n" << std::flush;
                continue;
            }
            ConfigLog(2) << L"Error: Exception in function " << L"CFeatureTree::AddInstalledPartFeatures"
                         << L". ProductCode=\"" << productCode << L"\"" << std::flush;
            throw;
        } catch (...) {
            ConfigLog(2) << L"Error: Exception in function " << L"CFeatureTree::AddInstalledPartFeatures"
                         << L". ProductCode=\"" << productCode << L"\"" << std::flush;
            throw;
        }

        const std::wstring name = L"InstalledProd" + std::to_wstring(i);
        bool any = false;
        for (int t = 0; t < dependent->GetTargetCount(); ++t) {
            QVDependencyTargetInfo* target = dependent->GetTarget(t);
            bool found = false;
            bool local = false;
            MfcPylonString related;
            for (DWORD k = 0; installer->EnumRelatedProducts(target->GetUpgradeCode(), k, related); ++k) {
                try {
                    distribution_.FindPartByProductCode(related.GetString());
                } catch (const ObjectNotFound&) {
                    continue;
                }
                found = true;
                if (tableCache_.GetFeatureState(productCode.c_str(), target->GetFeature()) >= 3)
                    local = true;
            }
            if (found && local && target->GetConditionEval()) {
                dependencyRows_.emplace_back(target->GetUpgradeCode(), target->GetFeatureSubset(), database,
                                             target->GetVersionMin(), target->GetVersionMax(), target->GetLanguages(),
                                             static_cast<int32_t>(target->GetAttributes()), name, nullptr, L"1");
                any = true;
            }
        }
        if (!any)
            continue;
        CFeature* placeholder = NewFeature();
        keyIndex_.emplace(name, placeholder);
        CFeature::PopulateRow values;
        values.name = name;
        values.originalKey = name;
        values.title = productName.GetString();
        values.description = L"Placeholder for dependencies from installed product " + productCode;
        values.display = 0;
        values.level = 1;
        values.attributes = 0x18;
        values.session = session.Get();
        values.specFileRequest = 3;
        values.placeholder = true;
        values.tableCache = &tableCache_;
        placeholder->Populate(std::move(values));
        // Without a top-level feature the placeholders become the top level.
        if (last != nullptr)
            last->InsertAfter(placeholder);
        else
            root_ = placeholder;
        last = placeholder;
    }
    FeatureTreeProgress(L"***Progress Info*** Exiting CFeatureTree::AddInstalledPartFeatures. ");
}

CFeature* CFeatureTree::FindFeature(const std::wstring& key)
{
    const auto found = keyIndex_.find(key);
    if (found != keyIndex_.end())
        return found->second;
    for (CFeature* feature = root_; feature != nullptr; feature = feature->GetNextInTree()) {
        if (feature->name == key) {
            keyIndex_.emplace(key, feature);
            return feature;
        }
    }
    throw ObjectNotFound(__FILE__, __LINE__, typeid(CFeature), L"Key", key.c_str(), L"In call to CFeatureTree::FindFeature");
}

CFeature* CFeatureTree::FindFeatureByNameAndProduct(const wchar_t* name, const wchar_t* productCode) const
{
    for (CFeature* feature = root_; feature != nullptr; feature = feature->GetNextInTree()) {
        if (feature->part != nullptr && feature->originalKey == name && feature->part->productCode == productCode)
            return feature;
    }
    return nullptr;
}

CFeature* CFeatureTree::GetNext(const CFeature* feature) const
{
    return feature == nullptr ? root_ : feature->GetNextInTree();
}

bool CFeatureTree::HasChangedFeature() const
{
    for (const CFeature* feature = root_; feature != nullptr; feature = feature->GetNextInTree()) {
        if (feature->actionChanged)
            return true;
    }
    return false;
}
