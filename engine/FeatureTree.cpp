// Reading the feature tree level by level, the placeholders for installed dependents, and the look-ups.
#include "engine/FeatureTree.h"

#include "app/InstallerErrors.h"
#include "config/ConfigLog.h"
#include "engine/Distribution.h"
#include "engine/LinkedDistFakeFeature.h"
#include "engine/Part.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/QVDependencyTargetInfo.h"
#include "msi/QVDependentList.h"
#include "toolbox/GeneralUtilities.h"

#include <typeinfo>

namespace {

const wchar_t kOwnAncestorsDetails[] = L"Features that are their own ancestors in the Feature table: %1";

const wchar_t* FeatureTreeStamp()
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    return stamp ? stamp : L"";
}

MsiSmartPtr<MsiRecord> FeatureTreeKeyRecord(const std::wstring& key)
{
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(1);
    record->SetString(1, key.c_str());
    return record;
}

// The first row of a prepared view run for a key, or null when the view is missing or finds nothing.
MsiSmartPtr<MsiRecord> FeatureTreeFirstRow(MsiSmartPtr<MsiView>& view, const std::wstring& key)
{
    if (!view)
        return {};
    view->Execute(FeatureTreeKeyRecord(key));
    MsiSmartPtr<MsiRecord> row = view->Fetch();
    return row;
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
    ConfigLog(16) << L"***Progress Info*** Entering CFeatureTree::Populate. " << FeatureTreeStamp() << std::flush;
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    PrepareFeatureViews(database);
    PopulateLevel(session, database, nullptr);
    CheckForCycles(database);
    AddInstalledPartFeatures(session, database);
    ConfigLog(16) << L"***Progress Info*** Exiting CFeatureTree::Populate. " << FeatureTreeStamp() << std::flush;
}

void CFeatureTree::PrepareFeatureViews(MsiSmartPtr<MsiDatabase> database)
{
    hasTransitiveTable_ = database->TableExists(L"QVFeatureTransitive");
    transitiveTableWide_ = false;
    hasTransitiveAttributesTable_ = false;
    if (hasTransitiveTable_) {
        transitiveTableWide_ =
            database->ExecuteQuery(L"SELECT * FROM QVFeatureTransitive")->GetColumnNames()->GetFieldCount() >= 3;
        hasTransitiveAttributesTable_ = database->TableExists(L"QVFeatureTransitiveAttributes");
        if (hasTransitiveAttributesTable_)
            transitiveAttributesView_ =
                database->OpenView(L"SELECT Attributes FROM QVFeatureTransitiveAttributes WHERE Feature_=?");
        transitiveView_ = database->OpenView(
            transitiveTableWide_ ? L"SELECT `Feature_`, `Attributes`, `Condition` FROM QVFeatureTransitive WHERE `Feature_`=?"
                                 : L"SELECT `Feature_` FROM QVFeatureTransitive WHERE `Feature_`=?");
    }
    hasFeatureProductTable_ = database->TableExists(L"QVFeatureProduct");
    if (hasFeatureProductTable_)
        productView_ = database->OpenView(L"SELECT `ProductCode` FROM QVFeatureProduct WHERE `Feature_`=?");
    hasFakeFeatureTable_ = database->TableExists(L"QVFakeFeature");
    if (hasFakeFeatureTable_) {
        fakeView_ = database->OpenView(L"SELECT `Feature_` FROM QVFakeFeature WHERE `Feature_`=? AND `Type`=1");
        componentView_ = database->OpenView(L"SELECT `Feature_` FROM FeatureComponents WHERE `Feature_`=?");
    }
}

void CFeatureTree::PopulateLevel(MsiSmartPtr<MsiSession> session, MsiSmartPtr<MsiDatabase> database, CFeature* parent)
{
    MsiSmartPtr<MsiView> level = database->ExecuteQuery(
        L"SELECT Feature, Feature_Parent, Title, Description, Display, Level, Directory_, Attributes FROM Feature "
        L"WHERE Feature_Parent=? ORDER BY Feature.Display",
        FeatureTreeKeyRecord(parent != nullptr ? parent->name : std::wstring()));
    CFeature* previous = nullptr;
    while (MsiSmartPtr<MsiRecord> row = level->Fetch()) {
        CFeature* feature = NewFeature();
        CFeature::PopulateRow values;
        values.name = row->GetString(1).GetString();
        if (readPath_.count(values.name) != 0 || keyIndex_.count(values.name) != 0)
            throw InvalidFeatureTree(__FILE__, __LINE__, {values.name}, kOwnAncestorsDetails);
        values.title = row->GetString(3).GetString();
        values.description = row->GetString(4).GetString();
        values.display = row->GetIntegerOr(5, 0);
        values.level = row->GetInteger(6);
        values.directory = row->GetString(7).GetString();
        values.attributes = row->GetInteger(8);

        if (MsiSmartPtr<MsiRecord> product = FeatureTreeFirstRow(productView_, values.name)) {
            values.part = distribution_.FindPartByProductCode(product->GetString(1).GetString());
            values.originalKey = values.name;
        }
        if (!values.originalKey.empty() && FeatureTreeFirstRow(fakeView_, values.name)) {
            if (FeatureTreeFirstRow(componentView_, values.name))
                throw InvalidFakeFeature(__FILE__, __LINE__, values.name.c_str());
            values.originalKey.clear();
            values.part = nullptr;
        }
        if (MsiSmartPtr<MsiRecord> transitive = FeatureTreeFirstRow(transitiveView_, values.name)) {
            values.transitive = true;
            if (transitiveTableWide_) {
                values.transitiveAttributes = transitive->GetIntegerOr(2, 0);
                values.transitiveCondition = transitive->GetString(3).GetString();
            }
            if (MsiSmartPtr<MsiRecord> attributes = FeatureTreeFirstRow(transitiveAttributesView_, values.name))
                values.transitiveAttributes = attributes->GetIntegerOr(1, 0);
        }
        bool disallowAbsent = false;
        if (specFileSettings_)
            specFileSettings_(values.name, values.specFileRequest, disallowAbsent);
        if (disallowAbsent)
            values.attributes |= 16;
        keyIndex_.emplace(values.name, feature);
        values.session = session.Get();
        values.tableCache = &tableCache_;
        values.makeFakeChoices = [this, session](CFeature& made, bool notInstalledBySpecFile) {
            return LinkedDistFakeFeatureChoices::Create(session, made, notInstalledBySpecFile, tableCache_,
                                                        linkedDistributions_, distributionInstallLevel_);
        };
        feature->Populate(values);

        if (previous != nullptr)
            previous->InsertAfter(feature);
        else if (parent != nullptr)
            parent->AddChildSorted(feature);
        else
            root_ = feature;
        previous = feature;

        readPath_.insert(feature->name);
        PopulateLevel(session, database, feature);
        readPath_.erase(feature->name);
    }
}

void CFeatureTree::CheckForCycles(MsiSmartPtr<MsiDatabase> database)
{
    std::map<std::wstring, std::wstring> parents;
    MsiSmartPtr<MsiView> rows = database->ExecuteQuery(L"SELECT Feature, Feature_Parent FROM Feature");
    while (MsiSmartPtr<MsiRecord> row = rows->Fetch())
        parents[row->GetString(1).GetString()] = row->GetString(2).GetString();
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
    ConfigLog(16) << L"***Progress Info*** Entering CFeatureTree::AddInstalledPartFeatures. " << FeatureTreeStamp()
                  << std::flush;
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
        placeholder->Populate(values);
        // Without a top-level feature the placeholders become the top level.
        if (last != nullptr)
            last->InsertAfter(placeholder);
        else
            root_ = placeholder;
        last = placeholder;
    }
    ConfigLog(16) << L"***Progress Info*** Exiting CFeatureTree::AddInstalledPartFeatures. " << FeatureTreeStamp()
                  << std::flush;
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
