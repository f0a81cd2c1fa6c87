// CConfigInfo::DistributionInfo: the distribution-wide settings of setup.ini (identity, languages and resource
// modules, reboot mode, media prompts and volume labels, limits, merged properties and folders).
#pragma once

#include "config/ConfigInfo.h"
#include "config/LangIdMap.h"
#include "toolbox/StrictPath.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CConfigInfo::DistributionInfo : public CConfigInfo::InfoBase {
public:
    explicit DistributionInfo(CConfigInfo* config);
    ~DistributionInfo() override;
    void Read(IniFileErrors::List& problems) override;

    // The media prompt for a volume with its label, title and number filled in.
    void GetDiskPrompt(int volume, std::wstring& prompt) const;
    bool GetVolumeLabel(int volume, std::wstring& label) const;
    void GetIdFileFullPath(std::wstring& path) const;
    void GetIdFileFolder(std::wstring& folder, const wchar_t* baseFolder = nullptr) const;
    // For the NT family (else the 9x family, whose minimum "-1" refuses it): the minimum and maximum versions.
    void GetOSVersionLimits(bool isNT, std::wstring& minimum, std::wstring& maximum) const;
    std::wstring GetOSErrorMessage() const;

    // Loads a resource DLL, or extracts it first from a cabinet; WindowsError or OperationAborted.
    void LoadResourceModule(const wchar_t* path, HMODULE& module, bool isCabinet, const wchar_t* configuredPath);
    // The ';' list with each file made absolute, checked and copied off removable media.
    void ResolveFileList(const std::wstring& list, std::wstring& resolved, IniFileErrors::List& problems,
                         const wchar_t* section, const wchar_t* key);
    void FreeModules();

    const std::wstring& GetTitle() const { return title_; }
    const std::wstring& GetGuid() const { return guid_; }
    const std::wstring& GetPackageGuid() const { return packageGuid_; }
    uint64_t GetVersion() const { return version_; }
    const std::wstring& GetIdFile() const { return idFile_; }
    const std::wstring& GetMediaPrompt() const { return mediaPrompt_; }
    const std::wstring& GetDefaultDiskLabel() const { return defaultDiskLabel_; }
    const std::map<int, std::wstring>& GetDiskLabels() const { return diskLabels_; }
    const std::map<int, std::wstring>& GetVolumeLabels() const { return volumeLabels_; }
    int GetInstallLevel() const { return installLevel_; }
    int GetRebootMode() const { return rebootMode_; }
    bool IsBeta() const { return beta_; }
    bool IsOEM() const { return oem_; }
    bool HasSixtyFourBitPart() const { return has64BitPart_; }
    bool IsLanguageForced() const { return forced_; }
    LANGID GetUILanguage() const { return uiLanguage_; }
    const std::vector<LANGID>& GetLanguages() const { return languages_; }
    LANGID GetLanguage(size_t index) const { return languages_.at(index); }
    HMODULE GetCustomResourceModule() const { return customModule_; }
    HMODULE GetStandardResourceModule() const { return standardModule_; }
    const std::wstring& GetLocalizedTransforms() const { return localizedTransforms_; }
    const std::wstring& GetUpgradePostProcessor() const { return upgradePostProcessor_; }
    const std::wstring& GetVersion9XMin() const { return version9XMin_; }
    const std::wstring& GetVersion9XMax() const { return version9XMax_; }
    const std::wstring& GetVersionNTMin() const { return versionNTMin_; }
    const std::wstring& GetVersionNTMax() const { return versionNTMax_; }
    bool IsWindowsStarterAllowed() const { return allowWindowsStarter_; }
    const KovoToolbox::StrictPath& GetCommonProductsDir() const { return commonProductsDir_; }
    const std::map<std::wstring, std::wstring>& GetMergedProperties() const { return mergedProperties_; }
    const KovoToolbox::StrictPath& GetEngineRootPath() const { return engineRootPath_; }

    // The language of the run chosen from the list: rank 4 exact, 3 the neutral form of the wanted language, 2
    // another form of it, 1 the first entry; 0 with an empty list.
    static LANGID ChooseLanguage(const std::vector<LANGID>& languages, LANGID wanted, int& rank);

private:
    void ReadLocalization(IniFileErrors::List& problems);
    // The [Distribution], [Settings], label, utility and part keys: everything Read takes after the localization.
    void ReadDistributionKeys(IniFileErrors::List& problems);
    void ReadLabels(const wchar_t* section, std::map<int, std::wstring>& labels, IniFileErrors::List& problems);
    std::wstring LabelText(const std::wstring& value) const;
    std::wstring ResolveResourcePath(const std::wstring& file) const;
    void ReadOperatingSystemLimits();

    std::wstring title_;
    std::wstring guid_;
    std::wstring packageGuid_;
    uint64_t version_ = 0;
    std::wstring idFile_;
    std::wstring mediaPrompt_;
    std::wstring defaultDiskLabel_;
    std::map<int, std::wstring> diskLabels_;
    std::map<int, std::wstring> volumeLabels_;
    int installLevel_ = 0;
    int rebootMode_ = 0;
    bool beta_ = false;
    bool oem_ = false;
    bool has64BitPart_ = false;
    std::vector<LANGID> languages_;
    bool forced_ = false;
    LANGID uiLanguage_ = 0;
    HMODULE customModule_ = nullptr;
    HMODULE standardModule_ = nullptr;
    std::wstring localizedTransforms_;
    std::wstring upgradePostProcessor_;
    std::wstring version9XMin_, version9XMax_, versionNTMin_, versionNTMax_;
    bool allowWindowsStarter_ = false;
    KovoToolbox::StrictPath commonProductsDir_;
    std::map<std::wstring, std::wstring> mergedProperties_;
    KovoToolbox::StrictPath engineRootPath_;
};
