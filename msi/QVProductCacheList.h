// The process-wide list of product caches, read from "XKBProductCache.ini" and then the registry on first use;
// destroying it makes the next Instance read both stores again.
#pragma once

#include "msi/QVProcessWideList.h"
#include "msi/QVProductCacheInfo.h"

#include <memory>
#include <vector>

class QVProductCacheList : public QVProcessWideList<QVProductCacheList> {
public:
    // Instance: the process-wide list, read on first use; a failed read (a malformed INI section) raises and keeps no list.
    ~QVProductCacheList() = default;
    QVProductCacheList(const QVProductCacheList&) = delete;
    QVProductCacheList& operator=(const QVProductCacheList&) = delete;

    int GetCount() const { return static_cast<int>(records_.size()); }
    // std::out_of_range "Invalid index" outside the list.
    QVProductCacheInfo* GetAt(int index) const;
    // Keys compare without regard to case; null when none.
    QVProductCacheInfo* Find(const wchar_t* key) const;
    // Writes a copy (INI file or registry), then puts it in place of the record of the same key or appends it.
    // A failed write raises and leaves the list as it was.
    QVProductCacheInfo* AddOrReplace(const QVProductCacheInfo& record, bool toIniFile);
    // Deletes the copy (when deleteFiles) and both records of it, then the listed record (the caller's pointer is
    // set to null). Whatever could not be deleted keeps the record; the answer is whether it is gone.
    bool Remove(QVProductCacheInfo** record, bool deleteFiles);
    void RemoveUnused();
    void Clear();
    void Reload();
    void DeleteRegistryKeyAndReload();

private:
    friend class QVProcessWideList<QVProductCacheList>;
    QVProductCacheList();
    std::vector<std::unique_ptr<QVProductCacheInfo>> records_;
};
