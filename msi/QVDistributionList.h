// The process-wide list of installed distributions, read from HKLM\Software\Quorvant\Common\Installer\Distributions
// on first use; destroying it makes the next Instance read the registry again.
#pragma once

#include "msi/QVDistributionInfo.h"
#include "msi/QVProcessWideList.h"

#include <memory>
#include <vector>

class QVDistributionList : public QVProcessWideList<QVDistributionList> {
public:
    // Instance: the process-wide list, read on first use; a failed read raises and keeps no list.
    ~QVDistributionList() = default;
    QVDistributionList(const QVDistributionList&) = delete;
    QVDistributionList& operator=(const QVDistributionList&) = delete;

    int GetCount() const { return static_cast<int>(records_.size()); }
    // std::out_of_range "Invalid index" outside the list.
    QVDistributionInfo* GetAt(int index) const;
    // Exact (case-sensitive) match of the package GUID; null when none.
    QVDistributionInfo* FindByPackageGUID(const wchar_t* packageGUID) const;
    QVDistributionInfo* Add(const QVDistributionInfo& record);
    void WriteAll() const;

    // Drops every record whose RemoveIfUnused removed it; when none is kept, deletes the whole key.
    void RemoveUnused();
    // True when the Distributions key is gone.
    bool DeleteRegistryKey();

private:
    friend class QVProcessWideList<QVDistributionList>;
    QVDistributionList();
    std::vector<std::unique_ptr<QVDistributionInfo>> records_;
};
