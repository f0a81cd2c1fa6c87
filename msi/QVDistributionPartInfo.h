// One part (product package) of an installed distribution: the subkey named by its product code below the
// distribution's key, with where the package lies on which volume.
#pragma once

#include "platform/win32/registry.h"

#include <string>

class QVDistributionPartInfo {
public:
    QVDistributionPartInfo() = default;
    QVDistributionPartInfo(const wchar_t* productCode, const wchar_t* packageCode, const wchar_t* partRelativePath,
                           const wchar_t* productLanguage, const wchar_t* productVersion, int partOfVisibleProduct,
                           int volume);
    // Reads the subkey productCode of parent (a distribution's key).
    QVDistributionPartInfo(HKEY parent, const wchar_t* productCode);

    const wchar_t* GetProductCode() const { return productCode_.c_str(); }
    const wchar_t* GetPackageCode() const { return packageCode_.c_str(); }
    int GetPartOfVisibleProduct() const { return partOfVisibleProduct_; }
    const wchar_t* GetPartRelativePath() const { return partRelativePath_.c_str(); }
    const wchar_t* GetProductLanguage() const { return productLanguage_.c_str(); }
    const wchar_t* GetProductVersion() const { return productVersion_.c_str(); }
    int GetVolume() const { return volume_; }

    void SetProductCode(const wchar_t* text);
    void SetPackageCode(const wchar_t* text);
    void SetPartOfVisibleProduct(int value) { partOfVisibleProduct_ = value; }
    void SetPartRelativePath(const wchar_t* text);
    void SetProductLanguage(const wchar_t* text);
    void SetProductVersion(const wchar_t* text);
    void SetVolume(int volume) { volume_ = volume; }

    // Creates the subkey below parent (whose text is parentText) and writes the values. Raises
    // CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO for an empty product code or one that is no single key name.
    void WriteToRegistry(const wchar_t* parentText, HKEY parent) const;

private:
    std::wstring productCode_;
    std::wstring packageCode_;
    int partOfVisibleProduct_ = 0;
    std::wstring partRelativePath_;
    std::wstring productLanguage_;
    std::wstring productVersion_;
    int volume_ = 0;
};
