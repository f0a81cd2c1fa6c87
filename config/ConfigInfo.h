// CConfigInfo: the distribution as setup.ini describes it, filled in six phases, and the typed reading
// operations its records use. The records themselves live in their own files.
#pragma once

#include "app/IniFileErrors.h"
#include "app/Path.h"
#include "config/ConfigSectionMap.h"
#include "platform/win32/windows_types.h"
#include "toolbox/IniDocument.h"

#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDistributionBase;

class CConfigInfo {
public:
    class InfoBase;
    class DistributionInfo;
    class PartInfo;
    class ZebBaselinePartInfo;
    class PatchInfo;
    class LinkedDistributionInfo;
    class DebugInfo;
    class DotNetPreinstall;
    class PhoneHomeInfo;
    class DialogInfo;
    class IDialogConfigFactory;
    class TextItem;
    class WelcomeDialogInfo;
    class UserInfoDialogInfo;
    class SingleDirectoryDialogInfo;
    class WinFastStartupDialogInfo;
    class InstallType;
    class InstallTypeDialogInfo;
    class LicenseDialogInfo;
    class EndDialogInfo;
    class LicenseInfo;
    class LicenseTypeInfo;
    class Graphic;

    // Ordinal (code-unit) order of keys; the first value of a key wins.
    using SectionMap = ConfigSectionMap;

    CConfigInfo();
    virtual ~CConfigInfo();
    CConfigInfo(const CConfigInfo&) = delete;
    CConfigInfo& operator=(const CConfigInfo&) = delete;

    // Phase 1: root folder and INI file; either may be null.
    void PrePopulateInfo(const wchar_t* root, const wchar_t* iniName);
    void PopulateDebugInfo();
    void LoadLanguageResource();
    void PopulateDotNetInfo();
    void PopulateStartupInfo();
    void Populate();

    // The folder of the program and the INI name it implies: "C:\d\my.setup.exe" gives "C:\d\" and
    // "my.setup.ini". Without a backslash the folder is empty (the caller takes the current directory).
    static void SplitProgramPath(const std::wstring& programPath, std::wstring& folder, std::wstring& iniName);

    bool ReadString(const wchar_t* section, const wchar_t* key, std::wstring& value, const wchar_t* defaultValue,
                    HMODULE resources) const;
    bool ReadInt(const wchar_t* section, const wchar_t* key, int& value, int defaultValue, HMODULE resources) const;
    int ReadSection(const wchar_t* section, SectionMap& entries, bool keyOnlyFallback,
                    std::vector<std::wstring>* keys = nullptr, std::vector<std::wstring>* values = nullptr) const;
    template <typename Map>
    static bool ReadLanguageKey(const wchar_t* prefix, const std::wstring& key, const std::wstring& value, Map& map);

    const CPath& GetRootPath() const { return rootPath_; }
    const KovoToolbox::IniDocument& GetIniDocument() const { return document_; }
    DistributionInfo* GetDistributionInfo() const { return distribution_; }
    LinkedDistributionInfo* GetLinkedDistributionInfo() const { return linked_; }
    DotNetPreinstall* GetDotNetPreinstall() const { return dotNet_; }
    DebugInfo* GetDebugInfo() const { return debug_; }
    PhoneHomeInfo* GetPhoneHomeInfo() const { return phoneHome_; }
    PartInfo* GetMergedPartInfo() const { return merged_; }
    size_t GetPartCount() const { return parts_.size(); }
    PartInfo* GetPartInfo(size_t index) const { return index < parts_.size() ? parts_[index] : nullptr; }
    PartInfo* FindPartInfo(const wchar_t* section) const;
    size_t GetBaselineProviderCount() const { return baselineProviders_.size(); }
    ZebBaselinePartInfo* GetBaselineProvider(size_t index) const
    {
        return index < baselineProviders_.size() ? baselineProviders_[index] : nullptr;
    }
    size_t GetPatchCount() const { return patches_.size(); }
    PatchInfo* GetPatchInfo(size_t index) const { return index < patches_.size() ? patches_[index] : nullptr; }
    const std::wstring& GetCoreUpgradeCode() const { return coreUpgradeCode_; }
    // The page record of a page number (1 to 18), which may be null; false for a number outside the list.
    bool GetDialogInfo(int page, DialogInfo*& dialog) const;
    bool IsDialogEnabled(int page) const;
    bool IsLanguageLoaded() const { return languageLoaded_; }
    bool IsDebugRead() const { return debugRead_; }
    bool IsPopulated() const { return populated_; }

    // The distribution the records report to; the configuration's own plain one until the engine attaches its.
    CDistributionBase& GetDistribution() const;
    void AttachDistribution(CDistributionBase* distribution) { attached_ = distribution; }

    // Releases the resource modules and the merged package's session (at exit).
    void FreeResourceModules();

private:
    void RequireLoadedDocument() const;
    int ReadSectionLines(const wchar_t* section, SectionMap& entries, std::vector<std::wstring>* keys,
                         std::vector<std::wstring>* values) const;
    void ReadParts(IniFileErrors::List& problems);
    void ReadBaselineProviders(IniFileErrors::List& problems);
    void ReadPatches(IniFileErrors::List& problems);

    // Assigns `entries` from `inFileOrder` with the sort keys kept between the reads of this configuration.
    template <class Entries>
    void AssignSection(SectionMap& entries, const Entries& inFileOrder) const;

    CPath rootPath_;
    KovoToolbox::IniDocument document_;
    // A long section's sort keys reuse the memory of the section read before it; a read on another thread
    // meanwhile sorts in its own.
    mutable KovoToolbox::KeyOrderBuffer sortKeys_;
    mutable std::mutex sortKeysInUse_;
    bool languageLoaded_ = false;
    bool debugRead_ = false;
    bool populated_ = false;
    PartInfo* merged_ = nullptr;
    std::vector<DialogInfo*> dialogs_;
    std::vector<PartInfo*> parts_;
    std::vector<ZebBaselinePartInfo*> baselineProviders_;
    std::wstring coreUpgradeCode_;
    std::vector<PatchInfo*> patches_;
    DistributionInfo* distribution_ = nullptr;
    LinkedDistributionInfo* linked_ = nullptr;
    DotNetPreinstall* dotNet_ = nullptr;
    DebugInfo* debug_ = nullptr;
    PhoneHomeInfo* phoneHome_ = nullptr;
    CDistributionBase* attached_ = nullptr;
    std::unique_ptr<CDistributionBase> ownDistribution_;
};

// Every record of setup.ini: created by a phase with a back pointer, read once into the phase's problem list.
class CConfigInfo::InfoBase {
public:
    explicit InfoBase(CConfigInfo* config) : config_(config) {}
    virtual ~InfoBase() = default;
    virtual void Read(IniFileErrors::List& problems) = 0;

    CConfigInfo* GetConfig() const { return config_; }
    // The custom resource module, none before the distribution record exists.
    HMODULE GetCustomResourceModule() const;

protected:
    CConfigInfo* config_;
};

// The LANGID that follows a key's prefix: its leading decimal number, cut to 16 bits.
LANGID ParseLanguageSuffix(const wchar_t* text);

template <typename Map>
bool CConfigInfo::ReadLanguageKey(const wchar_t* prefix, const std::wstring& key, const std::wstring& value, Map& map)
{
    const size_t length = std::char_traits<wchar_t>::length(prefix);
    if (key.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::towlower(key[i]) != std::towlower(prefix[i]))
            return false;
    map.Insert(ParseLanguageSuffix(key.c_str() + length), value);
    return true;
}
