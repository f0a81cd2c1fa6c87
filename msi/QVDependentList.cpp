// The process-wide list of dependents.
#include "msi/QVDependentList.h"

#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/winerror.h"

#include <stdexcept>
#include <string>

namespace {

constexpr DWORD kNameRoom = 1000;
const std::wstring kKeyPath = std::wstring(kQVInstallerKeyPath) + L"Dependencies\\";

// Nothing the installer ships needs a built-in declaration yet.
const QVDependencyCatalogueRow* const kBuiltInCatalogue[] = {nullptr};
const QVDependencyCatalogueRow* const* g_catalogue = kBuiltInCatalogue;

}  // namespace

const wchar_t* QVDependentList::KeyPath() { return kKeyPath.c_str(); }

void QVDependentList::SetCatalogue(const QVDependencyCatalogueRow* const* rows)
{
    g_catalogue = rows ? rows : kBuiltInCatalogue;
}

QVDependentList::QVDependentList()
{
    QVReadKey key(HKEY_LOCAL_MACHINE, kKeyPath.c_str());
    if (key.IsOpen()) {
        QVForEachSubkey(key, kNameRoom, [&](const std::wstring& name) {
            if (!name.empty())
                dependents_.push_back(QVDependentInfo::ReadFromRegistry(key, name.c_str()));
        });
    }
    for (const QVDependencyCatalogueRow* const* row = g_catalogue; *row; ++row) {
        if (!QVIsKnownToTheInstaller((*row)->productCode))
            continue;
        auto dependent = std::make_unique<QVDependentInfo>((*row)->productCode, (*row)->upgradeCode, (*row)->version,
                                                           (*row)->language);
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
        if (_wcsicmp(dependents_[static_cast<size_t>(i)]->GetProductCode(), productCode ? productCode : L"") == 0)
            return i;
    }
    return -1;
}

bool QVDependentList::RegisterTarget(int dependentIndex, int targetIndex) const
{
    return GetAt(dependentIndex)->RegisterTarget(targetIndex, kKeyPath.c_str());
}
