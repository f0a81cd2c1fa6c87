// An installed product that declares dependency targets: the key
// HKLM\Software\Quorvant\Common\Installer\Dependencies\<product code> with its values and one subkey per target,
// or a row of the built-in catalogue.
#pragma once

#include "msi/QVDependencyTargetInfo.h"

class QVPartInfo;

#include <memory>
#include <string>
#include <vector>

class QVDependentInfo {
public:
    QVDependentInfo(const wchar_t* productCode, const wchar_t* upgradeCode, const wchar_t* version,
                    const wchar_t* productLanguage);
    // Reads subkey productCode of parent (the Dependencies key); a key that does not open gives empty texts.
    static std::unique_ptr<QVDependentInfo> ReadFromRegistry(HKEY parent, const wchar_t* productCode);

    const wchar_t* GetProductCode() const { return productCode_.c_str(); }
    const wchar_t* GetUpgradeCode() const { return upgradeCode_.c_str(); }
    const wchar_t* GetVersion() const { return version_.c_str(); }
    const wchar_t* GetProductLanguage() const { return productLanguage_.c_str(); }

    void AddTarget(const wchar_t* upgradeCode, const wchar_t* versionMin, const wchar_t* versionMax,
                   const wchar_t* languages, const wchar_t* feature, const wchar_t* featureSubset, DWORD attributes,
                   const wchar_t* condition);
    int GetTargetCount() const { return static_cast<int>(targets_.size()); }
    // std::out_of_range "Invalid dependency target index" outside the list.
    QVDependencyTargetInfo* GetTarget(int index) const;
    // Upgrade codes compare without regard to case; -1 when none.
    int FindTargetByUpgradeCode(const wchar_t* upgradeCode) const;
    // The info code of the first resolved target, or null.
    const wchar_t* GetResolvedTargetInfocode() const;
    bool RegisterTarget(int targetIndex, const wchar_t* keyPath) const;
    // True when a resolved target names a feature installed locally in this product while no installed related
    // product satisfies that target any more.
    bool HasLocalTargetFeature() const;
    // The dependent's own part record, or null; a miss is looked up again next time.
    QVPartInfo* GetPart();

private:
    std::wstring productCode_;
    std::wstring upgradeCode_;
    std::wstring version_;
    std::wstring productLanguage_;
    std::vector<std::unique_ptr<QVDependencyTargetInfo>> targets_;
    QVPartInfo* part_ = nullptr;
};
