// CConfigInfo::PartInfo: one package of the distribution as its setup.ini section describes it, and the package
// opened from it (database, session with its properties handed to the merged session, language transform, the
// 64-bit conversion of the merged package). CConfigInfo::ZebBaselinePartInfo adds a baseline provider's limits.
#pragma once

#include "config/ConfigInfo.h"
#include "config/LangIdMap.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiSession.h"
#include "msi/MsiSmartPtr.h"

#include <cstdint>
#include <map>
#include <string>

class CConfigInfo::PartInfo : public CConfigInfo::InfoBase {
public:
    PartInfo(CConfigInfo* config, const wchar_t* section);
    ~PartInfo() override;
    void Read(IniFileErrors::List& problems) override;
    virtual bool IsBaselineProvider() const { return false; }

    const std::wstring& GetPathForLanguage() const;
    const std::wstring& GetProductCodeForLanguage() const;
    bool FindLanguageTransform(LANGID language, std::wstring& transform) const;
    std::wstring GetFullPath() const;
    void MakeLocalCopy();
    // Appends every missing file of a part on volume 1 to the list, "\n" between them; true when none is.
    bool VerifyOnDisk(std::wstring& missing) const;
    MsiSmartPtr<MsiDatabase> GetDatabase();
    MsiSmartPtr<MsiSession> GetSession();
    void CloseSession();
    bool ConvertTo64bitMSI();

    const std::wstring& GetSectionName() const { return section_; }
    int GetVolume() const { return volume_; }
    const std::map<std::wstring, std::wstring>& GetProperties() const { return properties_; }
    const LangIdMap<std::wstring>& GetLanguageTransforms() const { return languageTransforms_; }
    const LangIdMap<std::wstring>& GetLanguageDatabases() const { return languageDatabases_; }
    const LangIdMap<std::wstring>& GetLanguageProductCodes() const { return languageProductCodes_; }
    const std::wstring& GetPath() const { return path_; }
    const std::wstring& GetLocalPath() const { return localPath_; }
    const std::wstring& GetProductCode() const { return productCode_; }
    const std::wstring& GetProductId() const { return productId_; }

protected:
    LANGID UILanguage() const;
    void ApplyLanguageTransform(MsiDatabase& database);
    // Extracts a package packed in a cabinet into a temporary folder; the extracted "merged.bin" becomes the
    // local path. False when the extraction fails.
    bool ExtractPackedPackage(const std::wstring& cabinet);

    std::wstring section_;
    int volume_ = 1;
    std::map<std::wstring, std::wstring> properties_;
    LangIdMap<std::wstring> languageTransforms_;
    LangIdMap<std::wstring> languageDatabases_;
    LangIdMap<std::wstring> languageProductCodes_;
    MsiSmartPtr<MsiSession> session_;
    MsiSmartPtr<MsiDatabase> database_;
    std::wstring path_;
    std::wstring localPath_;
    std::wstring productCode_;
    std::wstring productId_;
};

class CConfigInfo::ZebBaselinePartInfo : public CConfigInfo::PartInfo {
public:
    ZebBaselinePartInfo(CConfigInfo* config, const wchar_t* section) : PartInfo(config, section) {}
    void Read(IniFileErrors::List& problems) override;
    bool IsBaselineProvider() const override { return true; }
    bool IsInstalledVersionNewer() const { return installedVersion_ > productVersion_; }

    const std::wstring& GetVersions() const { return versions_; }
    const std::wstring& GetDriverProperty() const { return driverProperty_; }
    uint64_t GetVersionMin() const { return versionMin_; }
    uint64_t GetVersionMax() const { return versionMax_; }
    const std::wstring& GetSecondaryDriverProperty() const { return secondaryDriverProperty_; }
    uint64_t GetSecondaryVersionMin() const { return secondaryVersionMin_; }
    uint64_t GetSecondaryVersionMax() const { return secondaryVersionMax_; }
    const std::wstring& GetUpgradeCode() const { return upgradeCode_; }
    uint64_t GetInstalledVersion() const { return installedVersion_; }
    uint64_t GetProductVersion() const { return productVersion_; }

private:
    std::wstring versions_;
    std::wstring driverProperty_;
    uint64_t versionMin_ = 0, versionMax_ = 0;
    std::wstring secondaryDriverProperty_;
    uint64_t secondaryVersionMin_ = 0, secondaryVersionMax_ = 0;
    std::wstring upgradeCode_;
    uint64_t installedVersion_ = 0;
    uint64_t productVersion_ = 0;
};

// The root joined with a package's relative path as a validated path (or as written when validation refuses it).
std::wstring ValidatedPackagePath(const std::wstring& root, const std::wstring& path);
// Whether a path names a packed package: the text after its last '.' is exactly "cab".
bool IsPackedCabinetPath(const std::wstring& path);
// The leading decimal number of a Volume value and whether it is 0.
int ParseVolumeValue(const std::wstring& value);
