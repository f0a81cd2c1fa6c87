// The process-wide list of cached distributions.
#include "msi/QVDistCacheList.h"

#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Keeps the cached-distribution records in memory in step with the registry. The list owns its
// records through raw pointers: Clear and Reload free them all, so pointers from GetAt, Find or
// AddOrReplace must not be used after either. Adding or removing a single record changes the
// registry first and the list after that.
bool KeyExists(const std::wstring& path) { return QVCanRead(HKEY_LOCAL_MACHINE, path.c_str()); }

}  // namespace

QVDistCacheList::QVDistCacheList() { Reload(); }

QVDistCacheList::~QVDistCacheList()
{
    Clear();
}

void QVDistCacheList::Clear()
{
    for (QVDistCacheInfo* record : records_)
        delete record;
    records_.clear();
}

void QVDistCacheList::Reload()
{
    Clear();
    QVReadKey key(HKEY_LOCAL_MACHINE, QVDistCacheInfo::KeyPath());
    if (!key.IsOpen())
        return;
    QVForEachSubkey(key, 400, [&](const std::wstring& name) {
        if (QVCanRead(key, name.c_str()))
            records_.push_back(new QVDistCacheInfo(key, name.c_str()));
    });
}

QVDistCacheInfo* QVDistCacheList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("Invalid index");
    return records_[static_cast<size_t>(index)];
}

QVDistCacheInfo* QVDistCacheList::Find(const wchar_t* distributionId) const
{
    for (QVDistCacheInfo* record : records_) {
        if (_wcsicmp(record->GetDistributionId(), distributionId ? distributionId : L"") == 0)
            return record;
    }
    return nullptr;
}

QVDistCacheInfo* QVDistCacheList::AddOrReplace(const QVDistCacheInfo& record)
{
    // The copy is made before anything is freed, so record may refer to the listed entry it
    // replaces; if the write raises, the unique_ptr frees the copy.
    auto copy = std::make_unique<QVDistCacheInfo>(record);
    copy->WriteToRegistry();
    // The reference lets the new record take over the old one's slot, so indexes stay the same.
    for (QVDistCacheInfo*& listed : records_) {
        if (_wcsicmp(listed->GetDistributionId(), copy->GetDistributionId()) == 0) {
            delete listed;
            listed = copy.release();
            return listed;
        }
    }
    records_.push_back(copy.release());
    return records_.back();
}

bool QVDistCacheList::Remove(QVDistCacheInfo** record, bool deleteFiles)
{
    if (!record || !*record)
        return false;
    QVDistCacheInfo* target = *record;
    // A failed delete is accepted when the folder's attributes cannot be read, as when it was
    // already gone. An empty path raises from here, before the registry or the list is touched.
    if (deleteFiles && !target->DeleteCachedFiles() &&
        GetFileAttributesW(target->GetFullPath()) != INVALID_FILE_ATTRIBUTES) {
        KovoToolbox::KovoOutput::DebugPrint(L"Distribution cache %s kept: its folder %s could not be deleted",
                                            target->GetDistributionId(), target->GetFullPath());
        return false;
    }
    if (!target->DeleteFromRegistry() && KeyExists(std::wstring(QVDistCacheInfo::KeyPath()) + target->GetDistributionId())) {
        KovoToolbox::KovoOutput::DebugPrint(L"Distribution cache %s kept: its registry key could not be deleted",
                                            target->GetDistributionId());
        return false;
    }
    // The search is by address: a record that is not in the list is neither freed nor cleared in
    // the caller's variable.
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (*it == target) {
            records_.erase(it);
            delete target;
            *record = nullptr;
            break;
        }
    }
    return true;
}

bool QVDistCacheList::RemoveAll()
{
    const std::wstring path = QVDistCacheInfo::KeyPath();
    // The result of this call is not looked at; the reload and the key check after it show what is
    // left. Cached folders are not touched.
    QVRegDeleteTree(HKEY_LOCAL_MACHINE, path.substr(0, path.size() - 1).c_str());
    Reload();
    return !KeyExists(path);
}
