// The process-wide list of product caches.
#include "msi/QVProductCacheList.h"

#include "msi/QVRegistryReading.h"
#include "msi/QVRemoveUnusedRecords.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/case_compare.h"
#include "toolbox/IniFile.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"

#include <stdexcept>
#include <string>

// Keeps cached-package records in memory in step with two stores, an INI file and the registry.
// Reload reads the INI file first, so its record is already listed when the same key turns up in
// the registry. AddOrReplace and Remove change the stores before the list, so a failed write or
// deletion leaves the list as it was. The list owns its records: a pointer it hands out lasts
// until that record is replaced or removed or the list is cleared.
QVProductCacheList::QVProductCacheList() { Reload(); }

void QVProductCacheList::Clear() { records_.clear(); }

void QVProductCacheList::Reload()
{
    Clear();
    const std::wstring iniPath = QVProductCacheInfo::ReadIniPath();
    if (!iniPath.empty() && KovoToolbox::IsFile(iniPath.c_str())) {
        KovoToolbox::IniFile file(KovoToolbox::StrictPath(iniPath.c_str(), KovoToolbox::kStrictPathFile));
        KovoToolbox::IniFile::Section list;
        std::vector<KovoToolbox::IniFile::Item> entries;
        if (file.GetSection(L"ProductCache", list))
            list.GetAllItems(entries);
        for (const KovoToolbox::IniFile::Item& entry : entries) {
            const std::wstring& name = entry.GetKey();
            KovoToolbox::IniFile::Section section;
            // An entry listed under ProductCache needs a section of its own name; without one this
            // raises, and the registry is not read.
            file.RequireSection(name.c_str(), section);
            // The key stands in for the product code when the section names none.
            std::wstring productCode = name;
            section.TryGetString(L"ProductCode", productCode);
            DWORD deleteOnUninstall = 0;
            std::wstring fullProductPath;
            std::wstring userProductRoot;
            section.GetUInt(L"DeleteOnUninstall", deleteOnUninstall);
            section.GetString(L"FullProductPath", fullProductPath);
            section.GetString(L"UserProductRoot", userProductRoot);
            records_.push_back(std::make_unique<QVProductCacheInfo>(name.c_str(), productCode.c_str(),
                                                                    fullProductPath.c_str(), userProductRoot.c_str(),
                                                                    static_cast<int>(deleteOnUninstall)));
        }
    }
    QVReadKey key(HKEY_LOCAL_MACHINE, QVProductCacheInfo::KeyPath());
    if (!key.IsOpen())
        return;
    QVForEachSubkey(key, 400, [&](const std::wstring& name) {
        if (!QVCanRead(key, name.c_str()))
            return;
        for (const auto& record : records_) {
            if (name == record->GetKey())
                return;  // the INI file's record of the product wins
        }
        records_.push_back(std::make_unique<QVProductCacheInfo>(key, name.c_str()));
    });
}

QVProductCacheInfo* QVProductCacheList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("Invalid index");
    return records_[static_cast<size_t>(index)].get();
}

QVProductCacheInfo* QVProductCacheList::Find(const wchar_t* key) const
{
    for (const auto& record : records_) {
        if (_wcsicmp(record->GetKey(), key ? key : L"") == 0)
            return record.get();
    }
    return nullptr;
}

QVProductCacheInfo* QVProductCacheList::AddOrReplace(const QVProductCacheInfo& record, bool toIniFile)
{
    // Copied first, so the caller may pass a record that is itself in the list: the old one is
    // destroyed only after its copy is written.
    auto copy = std::make_unique<QVProductCacheInfo>(record);
    if (toIniFile)
        copy->WriteToIniFile();
    else
        copy->WriteToRegistry();
    for (auto& listed : records_) {
        if (_wcsicmp(listed->GetKey(), copy->GetKey()) == 0) {
            listed = std::move(copy);
            return listed.get();
        }
    }
    records_.push_back(std::move(copy));
    return records_.back().get();
}

bool QVProductCacheList::Remove(QVProductCacheInfo** record, bool deleteFiles)
{
    if (!record || !*record)
        return false;
    QVProductCacheInfo* target = *record;
    // Files go first: if the folder stays, both stores are still untouched.
    if (deleteFiles && !target->DeleteCachedFiles()) {
        KovoToolbox::KovoOutput::DebugPrint(L"Product cache %s kept: its folder %s could not be deleted",
                                            target->GetKey(), target->GetFullProductPath());
        return false;
    }
    // The INI entry goes too: left behind, it would bring the record back on the next read.
    target->DeleteFromIniFile();
    if (!target->DeleteFromRegistry()) {
        KovoToolbox::KovoOutput::DebugPrint(L"Product cache %s kept: its registry key could not be deleted",
                                            target->GetKey());
        return false;
    }
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        // Matched by address, not by key; erase destroys the record, so target must not be used
        // after it.
        if (it->get() == target) {
            records_.erase(it);
            *record = nullptr;
            break;
        }
    }
    return true;
}

void QVProductCacheList::RemoveUnused()
{
    // The pass answers false when nothing was kept, also for an empty list, and only then does the
    // whole key go. With three records of which two are removed, the answer is true and the key
    // stays.
    if (!QVRemoveUnusedRecords(records_, [](QVProductCacheInfo& record) { return record.RemoveIfUnused(); }))
        DeleteRegistryKeyAndReload();
}

void QVProductCacheList::DeleteRegistryKeyAndReload()
{
    const std::wstring path = QVProductCacheInfo::KeyPath();
    const std::wstring key = path.substr(0, path.size() - 1);
    // A key that was not there to delete is not logged, only one that can still be opened.
    if (!QVRegDeleteTree(HKEY_LOCAL_MACHINE, key.c_str()) && QVCanRead(HKEY_LOCAL_MACHINE, key.c_str()))
        KovoToolbox::KovoOutput::DebugPrint(L"The list of product caches could not be deleted");
    // The INI file was not touched, so its entries come back into the list here.
    Reload();
}
