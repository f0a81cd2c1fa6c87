// The process-wide list of products.
#include "msi/QVProductList.h"

#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"

#include <stdexcept>
#include <string>

namespace {

// Builds the list of products once, in the constructor: first a record for each readable subkey of
// the Products key, then one for each catalogue row whose product the installer knows. Lookups
// walk that order, so a registry product is found before a catalogue product with the same part
// code. A missing Products key just leaves the catalogue.
const std::wstring kProductsKeyPath = std::wstring(kQVInstallerKeyPath) + L"Products\\";

// No product of the maker is known to the installer without its own Products record yet.
const QVProductCatalogueRow* const kBuiltInProducts[] = {nullptr};
const QVProductCatalogueRow* const* g_productCatalogue = kBuiltInProducts;

}  // namespace

// Keeps the pointer, not a copy, so the table must stay valid for as long as a list may be built
// from it. A list already built does not change.
void QVProductList::SetCatalogue(const QVProductCatalogueRow* const* rows)
{
    g_productCatalogue = rows ? rows : kBuiltInProducts;
}

QVProductList::QVProductList()
{
    QVReadKey key(HKEY_LOCAL_MACHINE, kProductsKeyPath.c_str());
    if (key.IsOpen()) {
        QVForEachSubkey(key, kQVRecordNameRoom, [&](const std::wstring& name) {
            if (QVCanRead(key, name.c_str()))
                products_.push_back(std::make_unique<QVProductInfo>(key, name.c_str()));
        });
    }
    for (const QVProductCatalogueRow* const* row = g_productCatalogue; *row; ++row) {
        if (!QVIsKnownToTheInstaller((*row)->productCode))
            continue;
        auto product = std::make_unique<QVProductInfo>((*row)->productCode, (*row)->upgradeCode, (*row)->version,
                                                       (*row)->name, (*row)->visible, L"", L"", (*row)->language,
                                                       (*row)->kind);
        // Stops at a null table, a null entry or an empty text: {"A", "B", ""} adds two codes.
        for (const wchar_t* const* code = (*row)->partCodes; code && *code && **code; ++code)
            product->AddPartCode(*code);
        products_.push_back(std::move(product));
    }
}

QVProductInfo* QVProductList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("Invalid product index");
    return products_[static_cast<size_t>(index)].get();
}

QVProductInfo* QVProductList::FindByPartCode(const wchar_t* partCode) const
{
    for (const auto& product : products_) {
        if (product->HasPartCode(partCode))
            return product.get();
    }
    return nullptr;
}
