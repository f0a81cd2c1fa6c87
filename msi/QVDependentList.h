// The process-wide list of products that declare dependency targets: the Dependencies records of the registry,
// then the rows of the built-in catalogue whose product the installer knows.
#pragma once

#include "msi/QVProcessWideList.h"
#include "msi/QVDependentInfo.h"

#include <memory>
#include <vector>

// One catalogue target and one catalogue row; lists end with a null pointer.
struct QVDependencyCatalogueTarget {
    const wchar_t* upgradeCode;
    const wchar_t* versionMin;
    const wchar_t* versionMax;
    const wchar_t* languages;
    const wchar_t* feature;
    const wchar_t* featureSubset;
    DWORD attributes;
    const wchar_t* condition;
};
struct QVDependencyCatalogueRow {
    const wchar_t* productCode;
    const wchar_t* upgradeCode;
    const wchar_t* version;
    const wchar_t* language;
    const QVDependencyCatalogueTarget* const* targets;
};

class QVDependentList : public QVProcessWideList<QVDependentList> {
public:
    ~QVDependentList() = default;
    QVDependentList(const QVDependentList&) = delete;
    QVDependentList& operator=(const QVDependentList&) = delete;

    int GetCount() const { return static_cast<int>(dependents_.size()); }
    // std::out_of_range "Invalid dependent index" outside the list.
    QVDependentInfo* GetAt(int index) const;
    // Product codes compare without regard to case; -1 when none.
    int IndexOf(const wchar_t* productCode) const;
    // Writes target j of dependent i under the Dependencies key.
    bool RegisterTarget(int dependentIndex, int targetIndex) const;

    static const wchar_t* KeyPath();
    // The catalogue the next built list reads (null-terminated); the built-in one unless replaced.
    static void SetCatalogue(const QVDependencyCatalogueRow* const* rows);

private:
    friend class QVProcessWideList<QVDependentList>;
    QVDependentList();
    std::vector<std::unique_ptr<QVDependentInfo>> dependents_;
};
