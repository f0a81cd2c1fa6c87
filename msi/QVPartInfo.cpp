// One installed part and what the installer and its cached package tell about it.
#include "msi/QVPartInfo.h"

#include "msi/KovoUnistErrors.h"
#include "msi/QVDependentList.h"
#include "msi/QVPartList.h"
#include "msi/QVProductList.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "msi/QVText.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_defs.h"
#include "platform/installer/pmsihandle.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Holds a part's identity texts, taken from its registry record or from a caller, and works out
// the rest on request. Package name, feature subsets and uniquified text come from the installer
// or the cached package; an installer error there is logged and leaves an empty or partial result.
// Dependents, product and dependent record are resolved through the process-wide lists and kept as
// plain pointers that this class does not own. CollectDependentProducts follows these links from
// part to dependent part until it meets visible products.
constexpr const char* kPartModule = "QVPartInfo";

// Turns every installer result but success into an exception, which lets the readers below chain
// their calls and handle failure in one catch.
void Check(UINT result)
{
    if (result != ERROR_SUCCESS)
        throw CKOVOUNIST_MSIERROR(kPartModule, __LINE__, result);
}

// The installer's cached copy of the product's package, opened for reading.
MSIHANDLE OpenCachedPackage(const wchar_t* productCode)
{
    // The caller owns the returned handle; both callers put it straight into a PMSIHANDLE, which
    // closes it on every way out.
    const std::wstring package = QVProductInfoText(productCode, INSTALLPROPERTY_LOCALPACKAGE);
    MSIHANDLE database = 0;
    Check(MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database));
    return database;
}

}  // namespace

QVPartInfo::QVPartInfo(HKEY parent, const wchar_t* productCode) : productCode_(QVTextOf(productCode))
{
    QVReadKey key(parent, productCode_.c_str());
    if (!key.IsOpen())
        return;
    QVForEachValue(key, kQVRecordNameRoom, [this](const std::wstring& name, const KovoToolbox::RegValue& value) {
        QVTakeText(name, value,
                   {{L"ProductName", &productName_},
                    {L"PackageCode", &packageCode_},
                    {L"ProductLanguage", &productLanguage_},
                    {L"ProductVersion", &productVersion_},
                    {L"UpgradeCode", &upgradeCode_}});
    });
}

QVPartInfo::QVPartInfo(const wchar_t* productCode, const wchar_t* packageCode, const wchar_t* productLanguage,
                       const wchar_t* productName, const wchar_t* productVersion, const wchar_t* upgradeCode)
    : productCode_(QVTextOf(productCode)), packageCode_(QVTextOf(packageCode)), productLanguage_(QVTextOf(productLanguage)),
      productName_(QVTextOf(productName)), productVersion_(QVTextOf(productVersion)), upgradeCode_(QVTextOf(upgradeCode))
{
}

const wchar_t* QVPartInfo::GetPackageName()
{
    // An empty name stands for "not known yet", so a failed query leaves it empty and the next
    // call asks the installer again.
    if (packageName_.empty()) {
        try {
            packageName_ = QVProductInfoText(productCode_.c_str(), INSTALLPROPERTY_PACKAGENAME);
        } catch (const CKOVOUNIST_MSIERROR& error) {
            KovoToolbox::KovoOutput::DebugPrint(L"%hs: no package name of %s (installer result %u)", kPartModule,
                                                productCode_.c_str(), error.GetInstallerResult());
        }
    }
    return packageName_.c_str();
}

const wchar_t* QVPartInfo::GetUniquified()
{
    if (uniquified_)
        return uniquified_->c_str();
    // Set before the read, so a failure or a missing property leaves an empty text in place and
    // the package is not opened a second time.
    uniquified_.emplace();
    try {
        PMSIHANDLE database(OpenCachedPackage(productCode_.c_str()));
        PMSIHANDLE view;
        Check(MsiDatabaseOpenViewW(database, L"SELECT Value FROM Property WHERE Property='Uniquified'", &view));
        Check(MsiViewExecute(view, 0));
        PMSIHANDLE row;
        // A package without the property yields no row, which is a normal outcome and keeps the
        // empty text.
        if (MsiViewFetch(view, &row) == ERROR_SUCCESS)
            *uniquified_ = QVRecordText(row, 1);
        MsiViewClose(view);
    } catch (const CKOVOUNIST_MSIERROR& error) {
        KovoToolbox::KovoOutput::DebugPrint(L"%hs: no Uniquified value in the package of %s (installer result %u)",
                                            kPartModule, productCode_.c_str(), error.GetInstallerResult());
    }
    return uniquified_->c_str();
}

bool QVPartInfo::Equals(QVPartInfo& other)
{
    // The package names come last because fetching them may query the installer; && skips that
    // unless the six stored texts already match.
    return productCode_ == other.productCode_ && packageCode_ == other.packageCode_ &&
           productLanguage_ == other.productLanguage_ && productVersion_ == other.productVersion_ &&
           productName_ == other.productName_ && upgradeCode_ == other.upgradeCode_ &&
           std::wstring(GetPackageName()) == other.GetPackageName();
}

void QVPartInfo::LoadFeatureSubsets()
{
    if (featureSubsets_)
        return;
    // Set before the read, so a missing table or a failure part way still counts as loaded, and
    // callers can dereference the optional.
    featureSubsets_.emplace();
    try {
        PMSIHANDLE database(OpenCachedPackage(productCode_.c_str()));
        if (!QVTableExists(database, L"QVFeatureSubset"))
            return;
        // With the product table present, the names are its SubsetName values, joined to the
        // subsets through the shared FeatureSubset column; without it, the FeatureSubset names
        // themselves serve.
        const wchar_t* query =
            QVTableExists(database, L"QVFeatureSubsetProduct")
                ? L"SELECT QVFeatureSubsetProduct.SubsetName FROM QVFeatureSubset, QVFeatureSubsetProduct WHERE "
                  L"QVFeatureSubset.FeatureSubset=QVFeatureSubsetProduct.FeatureSubset"
                : L"SELECT FeatureSubset FROM QVFeatureSubset";
        PMSIHANDLE view;
        Check(MsiDatabaseOpenViewW(database, query, &view));
        Check(MsiViewExecute(view, 0));
        UINT result = ERROR_SUCCESS;
        for (;;) {
            // Declared inside the loop so that each record handle is closed before the next fetch.
            PMSIHANDLE row;
            result = MsiViewFetch(view, &row);
            if (result != ERROR_SUCCESS)
                break;
            featureSubsets_->push_back(QVRecordText(row, 1));
        }
        MsiViewClose(view);
        // The loop ends on any result but success, and only ERROR_NO_MORE_ITEMS is the regular
        // end. Other results are raised into the catch below, which logs them and keeps the names
        // read so far.
        if (result != ERROR_NO_MORE_ITEMS)
            throw CKOVOUNIST_MSIERROR(kPartModule, __LINE__, result);
    } catch (const CKOVOUNIST_MSIERROR& error) {
        KovoToolbox::KovoOutput::DebugPrint(L"%hs: feature subsets of %s read in part (installer result %u)", kPartModule,
                                            productCode_.c_str(), error.GetInstallerResult());
    }
}

int QVPartInfo::GetFeatureSubsetCount()
{
    LoadFeatureSubsets();
    return static_cast<int>(featureSubsets_->size());
}

const wchar_t* QVPartInfo::GetFeatureSubset(int index)
{
    if (index < 0 || index >= GetFeatureSubsetCount())
        throw std::out_of_range("Invalid feature subset index");
    return (*featureSubsets_)[static_cast<size_t>(index)].c_str();
}

bool QVPartInfo::HasFeatureSubset(const wchar_t* subsetName)
{
    if (!subsetName || !*subsetName)
        return true;
    LoadFeatureSubsets();
    return std::find(featureSubsets_->begin(), featureSubsets_->end(), subsetName) != featureSubsets_->end();
}

void QVPartInfo::LoadDependents()
{
    if (dependents_)
        return;
    dependents_.emplace();
    QVDependentList* dependentList = QVDependentList::Instance();
    QVPartList* partList = QVPartList::Instance();
    if (!dependentList || !partList)
        return;
    for (int i = 0; i < dependentList->GetCount(); ++i) {
        QVDependentInfo* dependent = dependentList->GetAt(i);
        for (int j = 0; j < dependent->GetTargetCount(); ++j) {
            // Each satisfied target adds its own entry, so a dependent with two targets that this
            // part meets is listed twice with the same part.
            QVDependencyTargetInfo* target = dependent->GetTarget(j);
            if (!target->IsSatisfiedByPart(*this))
                continue;
            // A dependent may be missing from the list of parts; it is then built from the
            // installer's properties and added to that shared list. If the installer does not know
            // it either, this target is passed over.
            QVPartInfo* part = partList->Find(dependent->GetProductCode());
            if (!part)
                part = partList->AddFromInstaller(dependent->GetProductCode(), dependent->GetUpgradeCode());
            if (part)
                dependents_->push_back({part, target});
        }
    }
}

int QVPartInfo::GetDependentCount()
{
    LoadDependents();
    return static_cast<int>(dependents_->size());
}

const QVPartInfo::Dependent& QVPartInfo::DependentAt(int index)
{
    if (index < 0 || index >= GetDependentCount())
        throw std::out_of_range("Invalid dependent part index");
    return (*dependents_)[static_cast<size_t>(index)];
}

QVPartInfo* QVPartInfo::GetDependentPart(int index) { return DependentAt(index).part; }

QVDependencyTargetInfo* QVPartInfo::GetDependentTarget(int index) { return DependentAt(index).target; }

QVProductInfo* QVPartInfo::GetProduct()
{
    if (!product_) {
        const QVProductList* products = QVProductList::Instance();
        product_ = products ? products->FindByPartCode(productCode_.c_str()) : nullptr;
    }
    return *product_;
}

QVDependentInfo* QVPartInfo::GetDependentRecord()
{
    if (dependentRecord_)
        return dependentRecord_;
    const QVDependentList* dependents = QVDependentList::Instance();
    for (int i = 0; dependents && i < dependents->GetCount(); ++i) {
        if (productCode_ == dependents->GetAt(i)->GetProductCode())
            return dependentRecord_ = dependents->GetAt(i);
    }
    return nullptr;
}

int QVPartInfo::CollectDependentProducts(std::vector<QVProductInfo*>& products)
{
    products.clear();
    std::vector<QVPartInfo*> visited;
    return CollectFrom(visited, products);
}

int QVPartInfo::CollectFrom(std::vector<QVPartInfo*>& visited, std::vector<QVProductInfo*>& products)
{
    // Dependencies may form a cycle. A part already visited counts 0, which ends the recursion and
    // keeps a part reached by two ways from being counted twice.
    if (std::find(visited.begin(), visited.end(), this) != visited.end())
        return 0;
    visited.push_back(this);
    QVProductInfo* product = GetProduct();
    // A visible product ends this branch; a part without one passes the search on to its
    // dependents. If P has none and is needed by A with visible X and by B, which has none and is
    // needed by C with visible Y, the result is X and Y, count 2.
    if (product && product->GetVisible() != 0) {
        products.push_back(product);
        return 1;
    }
    int count = 0;
    for (int i = 0; i < GetDependentCount(); ++i)
        count += GetDependentPart(i)->CollectFrom(visited, products);
    return count;
}
