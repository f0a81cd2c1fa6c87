// One product that groups installed parts: HKLM\Software\Quorvant\Common\Installer\Products\<product code> with
// one subkey per part, or a row of the built-in product catalogue.
#pragma once

#include "platform/win32/registry.h"

#include <optional>
#include <string>
#include <vector>

class QVPartInfo;

class QVProductInfo {
public:
    // Reads subkey productCode of parent (the Products key): its values, and its subkey names as part codes.
    QVProductInfo(HKEY parent, const wchar_t* productCode);
    // A catalogue row; update product code and version empty, no part codes yet.
    QVProductInfo(const wchar_t* productCode, const wchar_t* upgradeCode, const wchar_t* version, const wchar_t* name,
                  int visible, const wchar_t* company, const wchar_t* orderCategory, const wchar_t* language,
                  int kind);
    QVProductInfo(const QVProductInfo&) = delete;
    QVProductInfo& operator=(const QVProductInfo&) = delete;

    int GetKind() const { return kind_; }
    const wchar_t* GetProductCode() const { return productCode_.c_str(); }
    // Catalogue records only; null for a registry record.
    const wchar_t* GetUpgradeCode() const { return upgradeCode_ ? upgradeCode_->c_str() : nullptr; }
    const wchar_t* GetVersion() const { return version_.c_str(); }
    const wchar_t* GetName() const { return name_.c_str(); }
    // 0 hides the product from the walk over the products that depend on a part.
    int GetVisible() const { return visible_; }
    // Catalogue records only; null for a registry record.
    const wchar_t* GetLanguage() const { return language_ ? language_->c_str() : nullptr; }
    const wchar_t* GetUpdateProductCode() const { return updateProductCode_.c_str(); }
    const wchar_t* GetUpdateProductVersion() const { return updateProductVersion_.c_str(); }
    const wchar_t* GetCompany() const { return company_.c_str(); }
    const wchar_t* GetOrderCategory() const { return orderCategory_.c_str(); }

    void AddPartCode(const wchar_t* partCode);
    int GetPartCount() const { return static_cast<int>(partCodes_.size()); }
    // std::out_of_range "Invalid part index" outside the list.
    const wchar_t* GetPartCode(int index) const;
    // True when the part codes hold this code (exact comparison).
    bool HasPartCode(const wchar_t* partCode) const;

    // Resolves the part codes through the part list once; entries without a part record are null.
    void LoadParts();
    QVPartInfo* GetPart(int index);
    QVPartInfo* GetFirstPart() { return GetPart(0); }

private:
    int kind_ = 0;
    std::wstring productCode_;
    std::optional<std::wstring> upgradeCode_;
    std::wstring version_;
    std::wstring name_;
    int visible_ = 1;
    std::optional<std::wstring> language_;
    std::wstring updateProductCode_;
    std::wstring updateProductVersion_;
    std::wstring company_;
    std::wstring orderCategory_;
    std::vector<std::wstring> partCodes_;
    std::optional<std::vector<QVPartInfo*>> parts_;
};
