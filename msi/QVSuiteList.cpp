// The process-wide list of installed suites.
#include "msi/QVSuiteList.h"

#include "msi/QVDistributionList.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVRemoveUnusedRecords.h"
#include "msi/QVSystemInfoUtil.h"

#include <stdexcept>

namespace {

// Keeps the installed suites in memory, filled by the constructor from the subkeys of the Suites
// key. Add and RemoveUnused change the list, and WriteAll stores it. RemoveUnused() hands the
// replaceable g_lookup to RemoveUnused(isRegistered), where QVSuiteInfo::RemoveIfUnused decides on
// a suite and deletes its key.
bool IsInstalledDistribution(const wchar_t* packageGuid)
{
    return QVDistributionList::Instance()->FindByPackageGUID(packageGuid) != nullptr;
}
QVDistributionRegistered g_lookup = &IsInstalledDistribution;

}  // namespace

void QVSuiteList::SetDistributionLookup(QVDistributionRegistered isRegistered)
{
    g_lookup = isRegistered ? isRegistered : &IsInstalledDistribution;
}

QVSuiteList::QVSuiteList()
{
    QVReadKey key(HKEY_LOCAL_MACHINE, QVSuiteInfo::KeyPath());
    if (!key.IsOpen())
        return;
    QVForEachSubkey(key, 400, [&](const std::wstring& name) {
        // Unreadable subkeys are left out, since QVSuiteInfo would turn them into empty records.
        if (QVCanRead(key, name.c_str()))
            suites_.push_back(std::make_unique<QVSuiteInfo>(key, name.c_str()));
    });
}

QVSuiteInfo* QVSuiteList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("Invalid index");
    return suites_[static_cast<size_t>(index)].get();
}

// Stores a copy; the registry does not change until WriteAll.
void QVSuiteList::Add(const QVSuiteInfo& suite) { suites_.push_back(std::make_unique<QVSuiteInfo>(suite)); }

void QVSuiteList::WriteAll() const
{
    for (const auto& suite : suites_)
        suite->WriteToRegistry();
}

void QVSuiteList::RemoveUnused(QVDistributionRegistered isRegistered)
{
    // The callback answers true only when the suite's key is gone, so a failed deletion also
    // protects the Suites key.
    if (!QVRemoveUnusedRecords(suites_, [&](QVSuiteInfo& suite) { return suite.RemoveIfUnused(isRegistered); }))
        DeleteRegistryKey();
}

void QVSuiteList::RemoveUnused() { RemoveUnused(g_lookup); }

bool QVSuiteList::DeleteRegistryKey()
{
    QVRegDeleteTree(HKEY_LOCAL_MACHINE, QVSuiteInfo::KeyPath());
    // Also true when the key never existed.
    return !QVCanRead(HKEY_LOCAL_MACHINE, QVSuiteInfo::KeyPath());
}
