// The process-wide list of cached distributions, read from HKLM\Software\Quorvant\Common\Installer\DistributionCache
// on first use; adds, replaces and removes records in the registry and in the list together.
#pragma once

#include "msi/QVProcessWideList.h"
#include "msi/QVDistCacheInfo.h"

#include <vector>

class QVDistCacheList : public QVProcessWideList<QVDistCacheList> {
public:
    ~QVDistCacheList();
    QVDistCacheList(const QVDistCacheList&) = delete;
    QVDistCacheList& operator=(const QVDistCacheList&) = delete;

    void Reload();
    void Clear();
    int GetCount() const { return static_cast<int>(records_.size()); }
    // std::out_of_range "Invalid index" outside the list.
    QVDistCacheInfo* GetAt(int index) const;
    // Ids compare without regard to case.
    QVDistCacheInfo* Find(const wchar_t* distributionId) const;
    // Writes a copy of record to the registry, then puts it in place of the listed record of the same id or
    // appends it. A failed write raises and leaves the list as it was.
    QVDistCacheInfo* AddOrReplace(const QVDistCacheInfo& record);
    // Deletes the cached folder (when deleteFiles) and the registry key, then the listed record (the caller's
    // pointer is set to null). Whatever could not be deleted keeps the record, in the registry and in the list,
    // so that a later run can finish the job; the answer is whether the record is gone.
    bool Remove(QVDistCacheInfo** record, bool deleteFiles);
    // Deletes the whole DistributionCache key and reads the registry again; true when the key is gone.
    bool RemoveAll();

private:
    friend class QVProcessWideList<QVDistCacheList>;
    QVDistCacheList();
    std::vector<QVDistCacheInfo*> records_;
};
