// CIdFile: one distribution identification file ("qvdist.id") read into memory, its values as written.
#pragma once

#include <string>

class CIdFile {
public:
    explicit CIdFile(bool exePathRequired) : m_bExePathRequired(exePathRequired) {}
    virtual ~CIdFile() = default;

    // Fills the texts from the file; throws IniFileErrors listing every missing section or required key.
    // Keys found before or after a problem keep the values read.
    void Read(const std::wstring& path);

    const std::wstring& GetExePath() const { return m_ExePath; }
    const std::wstring& GetDistributionGUID() const { return m_DistributionGUID; }
    const std::wstring& GetDistributionType() const { return m_DistributionType; }
    const std::wstring& GetDistributionLanguage() const { return m_DistributionLanguage; }
    const std::wstring& GetUpdateInfoFile() const { return m_UpdateInfoFile; }
    const std::wstring& GetDistPackageGUID() const { return m_DistPackageGUID; }
    const std::wstring& GetDistributionVersion() const { return m_DistributionVersion; }
    const std::wstring& GetVolume() const { return m_Volume; }

private:
    bool m_bExePathRequired;
    std::wstring m_ExePath;
    std::wstring m_DistributionGUID;
    std::wstring m_DistributionType;
    std::wstring m_DistributionLanguage;
    std::wstring m_UpdateInfoFile;
    std::wstring m_DistPackageGUID;
    std::wstring m_DistributionVersion;
    std::wstring m_Volume;
};
