// The process-wide list of products: the Products records of the registry, then the rows of the built-in
// product catalogue whose product the installer knows.
#pragma once

#include "msi/QVProcessWideList.h"
#include "msi/QVProductInfo.h"

#include <memory>
#include <vector>

// One catalogue row; partCodes ends with an empty text, the table with a null row.
struct QVProductCatalogueRow {
    const wchar_t* productCode;
    const wchar_t* upgradeCode;
    const wchar_t* version;
    const wchar_t* name;
    int visible;
    const wchar_t* language;
    const wchar_t* const* partCodes;
    int kind;
};

class QVProductList : public QVProcessWideList<QVProductList> {
public:
    ~QVProductList() = default;
    QVProductList(const QVProductList&) = delete;
    QVProductList& operator=(const QVProductList&) = delete;

    int GetCount() const { return static_cast<int>(products_.size()); }
    // std::out_of_range "Invalid product index" outside the list.
    QVProductInfo* GetAt(int index) const;
    // The first product, in list order, that lists this part code; null when none.
    QVProductInfo* FindByPartCode(const wchar_t* partCode) const;

    // The catalogue the next built list reads (null-terminated); the built-in one unless replaced.
    static void SetCatalogue(const QVProductCatalogueRow* const* rows);

private:
    friend class QVProcessWideList<QVProductList>;
    QVProductList();
    std::vector<std::unique_ptr<QVProductInfo>> products_;
};
