// One installed part (a Windows Installer product that a distribution installs): the values of
// HKLM\Software\Quorvant\Common\Installer\Parts\<product code>, and what is learnt about it on request from the
// installer and from its cached package: package name, feature subsets, dependents, product, uniquified text.
#pragma once

#include "platform/win32/registry.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QVDependencyTargetInfo;
class QVDependentInfo;
class QVProductInfo;

class QVPartInfo {
public:
    // Reads subkey productCode of parent (the Parts key); values that are missing become empty texts.
    QVPartInfo(HKEY parent, const wchar_t* productCode);
    // Null values become empty texts.
    QVPartInfo(const wchar_t* productCode, const wchar_t* packageCode, const wchar_t* productLanguage,
               const wchar_t* productName, const wchar_t* productVersion, const wchar_t* upgradeCode);
    QVPartInfo(const QVPartInfo&) = delete;
    QVPartInfo& operator=(const QVPartInfo&) = delete;

    const wchar_t* GetProductCode() const { return productCode_.c_str(); }
    const wchar_t* GetPackageCode() const { return packageCode_.c_str(); }
    const wchar_t* GetProductLanguage() const { return productLanguage_.c_str(); }
    const wchar_t* GetProductName() const { return productName_.c_str(); }
    const wchar_t* GetProductVersion() const { return productVersion_.c_str(); }
    const wchar_t* GetUpgradeCode() const { return upgradeCode_.c_str(); }

    // The installer's PackageName of the product; asked again while it is empty.
    const wchar_t* GetPackageName();
    // The Uniquified property of the cached package, read once (empty when it cannot be read).
    const wchar_t* GetUniquified();
    // Same identity and package name; fetches the package names it compares.
    bool Equals(QVPartInfo& other);

    // Reads the subset names of the cached package once; a package that cannot be read gives the names read
    // so far and no error.
    void LoadFeatureSubsets();
    int GetFeatureSubsetCount();
    const wchar_t* GetFeatureSubset(int index);
    // True for a null or empty name, else whether the part's package carries that subset.
    bool HasFeatureSubset(const wchar_t* subsetName);

    // The installed parts whose dependency targets this part satisfies, each with that target; loaded once.
    void LoadDependents();
    int GetDependentCount();
    QVPartInfo* GetDependentPart(int index);
    QVDependencyTargetInfo* GetDependentTarget(int index);

    // The product that lists this part, or null; looked up once.
    QVProductInfo* GetProduct();
    // The dependent record of this part's own product code, or null; looked up until found.
    QVDependentInfo* GetDependentRecord();
    // Fills products with the visible products that need this part, directly or through parts that need it;
    // answers how many were placed.
    int CollectDependentProducts(std::vector<QVProductInfo*>& products);

private:
    struct Dependent {
        QVPartInfo* part;
        QVDependencyTargetInfo* target;
    };
    const Dependent& DependentAt(int index);
    int CollectFrom(std::vector<QVPartInfo*>& visited, std::vector<QVProductInfo*>& products);

    std::wstring productCode_;
    std::wstring packageCode_;
    std::wstring productLanguage_;
    std::wstring productName_;
    std::wstring productVersion_;
    std::wstring upgradeCode_;
    std::wstring packageName_;
    std::optional<std::vector<std::wstring>> featureSubsets_;
    QVDependentInfo* dependentRecord_ = nullptr;
    std::optional<std::vector<Dependent>> dependents_;
    // Holds a value once looked up; the value is null when no product lists this part.
    std::optional<QVProductInfo*> product_;
    std::optional<std::wstring> uniquified_;
};
