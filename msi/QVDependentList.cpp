// The process-wide list of dependents.
#include "msi/QVDependentList.h"

#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/winerror.h"

#include <stdexcept>
#include <string>

namespace {

// Builds the list of dependents at construction: first the registry subkeys, then the catalogue
// rows for known products. Lookups and registration go by index afterwards. The path ends with a
// backslash because registering a target appends the product code directly to it.
const std::wstring kDependenciesKeyPath = std::wstring(kQVInstallerKeyPath) + L"Dependencies\\";

// Nothing the installer ships needs a built-in declaration yet.
const QVDependencyCatalogueRow* const kBuiltInDependencies[] = {nullptr};
const QVDependencyCatalogueRow* const* g_dependencyCatalogue = kBuiltInDependencies;

}  // namespace

const wchar_t* QVDependentList::KeyPath() { return kDependenciesKeyPath.c_str(); }

void QVDependentList::SetCatalogue(const QVDependencyCatalogueRow* const* rows)
{
    // Just the pointer is stored, so the rows must stay alive for as long as a list may be built
    // from them; null brings the built-in catalogue back.
    g_dependencyCatalogue = rows ? rows : kBuiltInDependencies;
}

QVDependentList::QVDependentList()
{
    QVReadKey key(HKEY_LOCAL_MACHINE, kDependenciesKeyPath.c_str());
    if (key.IsOpen()) {
        QVForEachSubkey(key, kQVDependencyNameRoom, [&](const std::wstring& name) {
            if (!name.empty())
                dependents_.push_back(QVDependentInfo::ReadFromRegistry(key, name.c_str()));
        });
    }
    // The built-in catalogue holds just the closing null, so with it this loop adds nothing.
    for (const QVDependencyCatalogueRow* const* row = g_dependencyCatalogue; *row; ++row) {
        if (!QVIsKnownToTheInstaller((*row)->productCode))
            continue;
        auto dependent = std::make_unique<QVDependentInfo>((*row)->productCode, (*row)->upgradeCode, (*row)->version,
                                                           (*row)->language);
        // A row with a null targets pointer still gives a dependent, one without targets.
        for (const QVDependencyCatalogueTarget* const* t = (*row)->targets; t && *t; ++t)
            dependent->AddTarget((*t)->upgradeCode, (*t)->versionMin, (*t)->versionMax, (*t)->languages,
                                 (*t)->feature, (*t)->featureSubset, (*t)->attributes, (*t)->condition);
        dependents_.push_back(std::move(dependent));
    }
}

QVDependentInfo* QVDependentList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("Invalid dependent index");
    return dependents_[static_cast<size_t>(index)].get();
}

int QVDependentList::IndexOf(const wchar_t* productCode) const
{
    for (int i = 0; i < GetCount(); ++i) {
        // When a product is in both the registry and the catalogue, the registry record is found,
        // as it comes earlier in the list.
        if (_wcsicmp(dependents_[static_cast<size_t>(i)]->GetProductCode(), productCode ? productCode : L"") == 0)
            return i;
    }
    return -1;
}

bool QVDependentList::RegisterTarget(int dependentIndex, int targetIndex) const
{
    return GetAt(dependentIndex)->RegisterTarget(targetIndex, kDependenciesKeyPath.c_str());
}
