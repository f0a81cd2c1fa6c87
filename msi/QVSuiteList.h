// The process-wide list of installed suites, read from HKLM\Software\Quorvant\Common\Installer\Suites on first
// use; drops the suites none of whose distributions is registered any more.
#pragma once

#include "msi/QVProcessWideList.h"
#include "msi/QVSuiteInfo.h"

#include <memory>
#include <vector>

class QVSuiteList : public QVProcessWideList<QVSuiteList> {
public:
    ~QVSuiteList() = default;
    QVSuiteList(const QVSuiteList&) = delete;
    QVSuiteList& operator=(const QVSuiteList&) = delete;

    int GetCount() const { return static_cast<int>(suites_.size()); }
    // 0-based; std::out_of_range "Invalid index" beyond the count.
    QVSuiteInfo* GetAt(int index) const;
    void Add(const QVSuiteInfo& suite);
    void WriteAll() const;
    // Removes every suite none of whose distributions isRegistered answers for; when no suite is kept, the
    // whole Suites key goes. A suite whose key could not be deleted counts as kept.
    void RemoveUnused(QVDistributionRegistered isRegistered);
    bool DeleteRegistryKey();

    // The distribution lookup of RemoveUnused() without arguments; null restores the default, the list of
    // installed distributions.
    static void SetDistributionLookup(QVDistributionRegistered isRegistered);
    void RemoveUnused();

private:
    friend class QVProcessWideList<QVSuiteList>;
    QVSuiteList();
    std::vector<std::unique_ptr<QVSuiteInfo>> suites_;
};
