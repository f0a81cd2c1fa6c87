// The process-wide list of installed distributions.
#include "msi/QVDistributionList.h"

#include "msi/QVRegistryReading.h"
#include "msi/QVRemoveUnusedRecords.h"
#include "msi/QVSystemInfoUtil.h"
#include "toolbox/KovoOutput.h"

#include <stdexcept>
#include <string>

// Loads the subkeys of the Distributions key as records, which the list owns and hands out by
// pointer. Subkeys that cannot be read, or records without GUID, language or version, are left
// out. Lookups and Add work in memory only; WriteAll and RemoveUnused carry the list's state to
// the registry.
QVDistributionList::QVDistributionList()
{
    QVReadKey key(HKEY_LOCAL_MACHINE, QVDistributionInfo::KeyPath());
    if (!key.IsOpen())
        return;
    QVForEachSubkey(key, 400, [&](const std::wstring& name) {
        if (!QVCanRead(key, name.c_str()))
            return;
        auto record = std::make_unique<QVDistributionInfo>(key, name.c_str());
        if (*record->GetDistributionGUID() && *record->GetDistributionLanguage() && *record->GetDistributionVersion())
            records_.push_back(std::move(record));
    });
}

QVDistributionInfo* QVDistributionList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("Invalid index");
    return records_[static_cast<size_t>(index)].get();
}

QVDistributionInfo* QVDistributionList::FindByPackageGUID(const wchar_t* packageGUID) const
{
    // Null searches for an empty GUID and so finds the first record that has no package GUID.
    const std::wstring wanted = packageGUID ? packageGUID : L"";
    for (const auto& record : records_) {
        if (wanted == record->GetDistPackageGUID())
            return record.get();
    }
    return nullptr;
}

QVDistributionInfo* QVDistributionList::Add(const QVDistributionInfo& record)
{
    // Stores a copy on the heap, so its address survives growth of the vector.
    records_.push_back(std::make_unique<QVDistributionInfo>(record));
    return records_.back().get();
}

void QVDistributionList::WriteAll() const
{
    // An exception ends the loop; records written before it stay written.
    for (const auto& record : records_)
        record->WriteToRegistry();
}

void QVDistributionList::RemoveUnused()
{
    if (!QVRemoveUnusedRecords(records_, [](QVDistributionInfo& record) { return record.RemoveIfUnused(); }))
        DeleteRegistryKey();
}

bool QVDistributionList::DeleteRegistryKey()
{
    const std::wstring path = QVDistributionInfo::KeyPath();
    const std::wstring key = path.substr(0, path.size() - 1);
    // A failed deletion still counts as success when the key cannot be read afterwards, as when it
    // never existed.
    if (QVRegDeleteTree(HKEY_LOCAL_MACHINE, key.c_str()) || !QVCanRead(HKEY_LOCAL_MACHINE, key.c_str()))
        return true;
    KovoToolbox::KovoOutput::DebugPrint(L"The list of installed distributions could not be deleted");
    return false;
}
