// The process-wide list of installed parts: the Parts records of the registry, grown by parts that are learnt
// from the installer while dependents are resolved.
#pragma once

#include "msi/QVPartInfo.h"
#include "msi/QVProcessWideList.h"

#include <memory>
#include <vector>

class QVPartList : public QVProcessWideList<QVPartList> {
public:
    ~QVPartList() = default;
    QVPartList(const QVPartList&) = delete;
    QVPartList& operator=(const QVPartList&) = delete;

    int GetCount() const { return static_cast<int>(parts_.size()); }
    // std::out_of_range "Invalid index" outside the list.
    QVPartInfo* GetAt(int index) const;
    // The first part with this product code (exact), or null.
    QVPartInfo* Find(const wchar_t* productCode) const;
    // The listed part that equals part, else part itself, now listed.
    QVPartInfo* AddOrFind(std::unique_ptr<QVPartInfo> part);
    QVPartInfo* AddFromValues(const wchar_t* productCode, const wchar_t* packageCode, const wchar_t* productLanguage,
                              const wchar_t* productName, const wchar_t* productVersion, const wchar_t* upgradeCode);
    // A part from the installer's properties of the product; null when the installer does not know it.
    QVPartInfo* AddFromInstaller(const wchar_t* productCode, const wchar_t* upgradeCode);

private:
    friend class QVProcessWideList<QVPartList>;
    QVPartList();
    std::vector<std::unique_ptr<QVPartInfo>> parts_;
};
