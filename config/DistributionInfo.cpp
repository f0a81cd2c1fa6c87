// The reader of the distribution record and its prompts, labels, id file and operating-system limits. The
// [Localization] half lives in DistributionLanguages.cpp.
#include "config/DistributionInfo.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/Path.h"
#include "app/PathUtilities.h"
#include "app/VersionUtilities.h"
#include "config/ResourceModules.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/OsVersionText.h"

#include <cwchar>

namespace {

// Ignores case. The length test also rejects a key with an embedded null, where _wcsicmp would
// stop early.
bool DistributionKeyIs(const std::wstring& key, const wchar_t* name)
{
    return key.size() == std::wcslen(name) && _wcsicmp(key.c_str(), name) == 0;
}

// Text without leading digits gives 0, so callers cannot tell it from a written 0 and treat both
// as "no number".
long LeadingDecimal(const std::wstring& text)
{
    return std::wcstol(text.c_str(), nullptr, 10);
}

// The search resumes behind the inserted value, so a value that contains the marker is not
// expanded again and the loop ends. The marker must not be empty, since an empty one matches
// everywhere.
void ReplaceAll(std::wstring& text, const wchar_t* marker, const std::wstring& value)
{
    const size_t length = std::wcslen(marker);
    for (size_t at = text.find(marker); at != std::wstring::npos; at = text.find(marker, at + value.size()))
        text.replace(at, length, value);
}

// Reads from the current resource module, so after ReadLocalization has switched the handle the
// text comes from the localized one. Text is cut at 511 characters, and an id that is not found
// gives an empty string.
std::wstring CurrentResourceString(UINT id)
{
    std::vector<wchar_t> buffer(512);
    const int length = LoadStringW(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
    return length > 0 ? std::wstring(buffer.data(), length) : std::wstring();
}

}  // namespace

CConfigInfo::DistributionInfo::DistributionInfo(CConfigInfo* config) : InfoBase(config) {}

CConfigInfo::DistributionInfo::~DistributionInfo() = default;

// A value that starts with a non-zero number is a string id in the custom module, anything else is
// the label itself: "Disk A" is returned as it stands, "120" loads string 120.
std::wstring CConfigInfo::DistributionInfo::LabelText(const std::wstring& value) const
{
    if (LeadingDecimal(value) == 0)
        return value;
    std::wstring text;
    LoadModuleString(customModule_, static_cast<UINT>(LeadingDecimal(value)), text);
    return text;
}

void CConfigInfo::DistributionInfo::ReadLabels(const wchar_t* section, std::map<int, std::wstring>& labels,
                                               IniFileErrors::List& problems)
{
    SectionMap entries;
    config_->ReadSection(section, entries, false);
    // The map's address tells which section is being read: Prompt and Default have a meaning for
    // disk labels only. Among the volume labels they have no leading number and are reported as
    // bad keys.
    const bool diskLabels = &labels == &diskLabels_;
    for (const auto& [key, value] : entries) {
        if (diskLabels && DistributionKeyIs(key, L"Prompt"))
            mediaPrompt_ = LabelText(value);
        else if (diskLabels && DistributionKeyIs(key, L"Default"))
            defaultDiskLabel_ = LabelText(value);
        else if (const long volume = LeadingDecimal(key); volume != 0)
            labels.emplace(static_cast<int>(volume), LabelText(value));
        else
            IniFileErrors::Add(problems, IniBadKey, section, key.c_str());
    }
}

void CConfigInfo::DistributionInfo::Read(IniFileErrors::List& problems)
{
    // This has to come first: it loads the custom module that LabelText takes strings from and
    // sets the resource handle that CurrentResourceString uses.
    ReadLocalization(problems);
    try {
        ReadDistributionKeys(problems);
    } catch (const ResourceNotFound&) {
        // Without its custom resource module a string id of setup.ini cannot be found: the key the localization
        // lacks is the fault to report, not the first string looked for.
        if (customModule_ || problems.empty())
            throw;
        throw IniFileErrors(__FILE__, __LINE__, problems);
    }
}

// Missing or bad keys are added to the problem list and reading goes on, so one pass can report
// several of them. Keys whose result is not checked, such as PackageGUID, are optional.
void CConfigInfo::DistributionInfo::ReadDistributionKeys(IniFileErrors::List& problems)
{
    const HMODULE custom = customModule_;

    std::wstring reboot;
    // Normal is the fallback for an absent key. Unknown text is reported and leaves rebootMode_ as
    // it was, 0 in a new object.
    config_->ReadString(L"Settings", L"Reboot", reboot, L"Normal", nullptr);
    if (DistributionKeyIs(reboot, L"Normal"))
        rebootMode_ = 0;
    else if (DistributionKeyIs(reboot, L"Suppress"))
        rebootMode_ = 1;
    else if (DistributionKeyIs(reboot, L"Force"))
        rebootMode_ = 2;
    else
        IniFileErrors::Add(problems, IniBadKey, L"Settings", L"Reboot", reboot.c_str());
    int flag = 0;
    config_->ReadInt(L"Settings", L"IsBeta", flag, 0, nullptr);
    beta_ = flag != 0;
    config_->ReadInt(L"Settings", L"IsOEM", flag, 0, nullptr);
    oem_ = flag != 0;

    if (!config_->ReadString(L"Distribution", L"Title", title_, L"", custom))
        IniFileErrors::Add(problems, IniMissingKey, L"Distribution", L"Title");
    if (!config_->ReadString(L"Distribution", L"GUID", guid_, nullptr, nullptr))
        IniFileErrors::Add(problems, IniMissingKey, L"Distribution", L"GUID");
    config_->ReadString(L"Distribution", L"PackageGUID", packageGuid_, nullptr, nullptr);
    std::wstring version;
    if (!config_->ReadString(L"Distribution", L"Version", version, nullptr, nullptr))
        IniFileErrors::Add(problems, IniMissingKey, L"Distribution", L"Version");
    version_ = ParseVersionString(version.c_str());
    config_->ReadString(L"Distribution", L"IDPath", idFile_, L"qvdist.id", nullptr);
    config_->ReadInt(L"Distribution", L"Has64bitPart", flag, 0, nullptr);
    has64BitPart_ = flag != 0;

    // These two defaults must be set before the labels are read, because Prompt and Default in
    // [Disk Labels] overwrite them.
    mediaPrompt_ = CurrentResourceString(264);
    defaultDiskLabel_ = CurrentResourceString(265);
    ReadLabels(L"Disk Labels", diskLabels_, problems);
    ReadLabels(L"Volume Labels", volumeLabels_, problems);

    config_->ReadInt(L"InstallLevels", L"Default", installLevel_, 10, nullptr);

    std::wstring postProcessor;
    if (!config_->ReadString(L"Utilities", L"UpgradeManagerPostProcessor", postProcessor, nullptr, nullptr)) {
        IniFileErrors::Add(problems, IniMissingKey, L"Utilities", L"UpgradeManagerPostProcessor");
    } else {
        CPath full(config_->GetRootPath());
        full.Append(postProcessor.c_str());
        // A missing file is only reported; its path is still stored below.
        if (!FileExists(full))
            IniFileErrors::Add(problems, IniFileNotFound, L"Utilities", L"UpgradeManagerPostProcessor",
                               postProcessor.c_str());
        upgradePostProcessor_ = full.GetText();
        if (COrlaInstallerApp* app = GetOrlaApp()) {
            std::wstring local;
            // The stored path changes only when a local copy was really made; otherwise the one
            // under the root stays.
            if (app->MakeLocalCopyIfRemovable(upgradePostProcessor_.c_str(), local))
                upgradePostProcessor_ = local;
        }
    }

    ReadOperatingSystemLimits();

    SectionMap merged;
    config_->ReadSection(L"MergedProperties", merged, false);
    // The copy goes into a map with the default ordering, so looking up a property name there is
    // case-sensitive.
    mergedProperties_.insert(merged.begin(), merged.end());

    std::wstring folder;
    if (config_->ReadString(L"Deduping", L"CommonProductsDir", folder, nullptr, nullptr))
        commonProductsDir_.Assign(folder.c_str(), 16);
    if (config_->ReadString(L"MSIEngineDetection", L"MSIEngine45RootPath", folder, nullptr, nullptr)) {
        engineRootPath_.Assign(folder.c_str(), 16);
        engineRootPath_.MakeAbsolute(16);
    }
}

void CConfigInfo::DistributionInfo::ReadOperatingSystemLimits()
{
    SectionMap entries;
    // No [OS] entries and an [OS] section without VersionNTMin differ: the first stores zeros, the
    // second an empty string, and GetOSVersionLimits turns these into different minimums.
    if (config_->ReadSection(L"OS", entries, false) == 0) {
        version9XMin_ = L"0,0,0";
        versionNTMin_ = L"0,0,0,0,0";
        version9XMax_.clear();
        versionNTMax_.clear();
        allowWindowsStarter_ = false;
        return;
    }
    config_->ReadString(L"OS", L"Version9XMin", version9XMin_, L"", nullptr);
    config_->ReadString(L"OS", L"Version9XMax", version9XMax_, L"", nullptr);
    config_->ReadString(L"OS", L"VersionNTMin", versionNTMin_, L"", nullptr);
    config_->ReadString(L"OS", L"VersionNTMax", versionNTMax_, L"", nullptr);
    int allow = 0;
    config_->ReadInt(L"OS", L"AllowWindowsStarter", allow, 0, nullptr);
    allowWindowsStarter_ = allow != 0;
}

void CConfigInfo::DistributionInfo::GetOSVersionLimits(bool isNT, std::wstring& minimum, std::wstring& maximum) const
{
    if (!isNT) {
        minimum = L"-1";
        maximum = version9XMax_;
        return;
    }
    maximum = versionNTMax_;
    // An empty minimum gets a higher default than the floor used below. So "" yields 5,1,2600,3,0,
    // while 0,0,0,0,0 from a configuration without [OS] entries is raised only to 5,1,2600,0,0.
    if (versionNTMin_.empty()) {
        minimum = L"5,1,2600,3,0";
        return;
    }
    ULONGLONG configuredFirst = 0, configuredSecond = 0, floorFirst = 0, floorSecond = 0;
    KovoToolbox::ParseVersionWords(versionNTMin_.c_str(), configuredFirst, configuredSecond);
    KovoToolbox::ParseVersionWords(L"5,1,2600,0,0", floorFirst, floorSecond);
    // The first value outweighs the second, which counts only when the first ones are equal. A
    // configured 6,1,7601,1,0 is above the floor and is returned unchanged.
    const bool lower = configuredFirst < floorFirst || (configuredFirst == floorFirst && configuredSecond < floorSecond);
    minimum = lower ? L"5,1,2600,0,0" : versionNTMin_;
}

// Tries three sources in turn: the string id configured in setup.ini, a message naming the oldest
// accepted system, and a general message.
std::wstring CConfigInfo::DistributionInfo::GetOSErrorMessage() const
{
    int id = 0;
    config_->ReadInt(L"OS", L"OSErrorMessage", id, 0, nullptr);
    if (id != 0) {
        std::wstring text;
        LoadModuleString(customModule_, static_cast<UINT>(id), text);
        return text;
    }
    std::wstring minimum, maximum;
    GetOSVersionLimits(true, minimum, maximum);
    // One system name can describe the limits only when there is no maximum; with one set, the
    // general message is used.
    if (maximum.empty() && !minimum.empty() && minimum != L"-1") {
        const std::wstring name = KovoToolbox::GetOsDisplayName(minimum.c_str(), uiLanguage_);
        if (!name.empty()) {
            std::wstring text = CurrentResourceString(323);
            ReplaceAll(text, L"%1", name);
            return text;
        }
    }
    return CurrentResourceString(234);
}

// The label is completed before it goes into the prompt. With the title "Orla", the default label
// "[Title] disk [DiskNumber]" and the prompt "Insert [DiskLabel]", volume 2 gives "Insert Orla
// disk 2".
void CConfigInfo::DistributionInfo::GetDiskPrompt(int volume, std::wstring& prompt) const
{
    auto it = diskLabels_.find(volume);
    std::wstring label = it != diskLabels_.end() ? it->second : defaultDiskLabel_;
    const std::wstring number = std::to_wstring(volume);
    ReplaceAll(label, L"[Title]", title_);
    ReplaceAll(label, L"[DiskNumber]", number);
    prompt = mediaPrompt_;
    ReplaceAll(prompt, L"[Title]", title_);
    ReplaceAll(prompt, L"[DiskNumber]", number);
    // Replaced last, so the label's text is not searched again for the other markers.
    ReplaceAll(prompt, L"[DiskLabel]", label);
}

// Unlike disk labels there is no default: an unlisted volume returns false and leaves label
// untouched.
bool CConfigInfo::DistributionInfo::GetVolumeLabel(int volume, std::wstring& label) const
{
    auto it = volumeLabels_.find(volume);
    if (it == volumeLabels_.end())
        return false;
    label = it->second;
    return true;
}

void CConfigInfo::DistributionInfo::GetIdFileFullPath(std::wstring& path) const
{
    path = MakeAbsolutePath(config_->GetRootPath(), idFile_.c_str());
}

void CConfigInfo::DistributionInfo::GetIdFileFolder(std::wstring& folder, const wchar_t* baseFolder) const
{
    folder = MakeAbsolutePath(baseFolder ? baseFolder : config_->GetRootPath().GetString(), idFile_.c_str());
    // Cuts behind the last backslash and keeps it: C:\Setup\qvdist.id becomes C:\Setup\. A path
    // without a backslash, or with its only one at the start, stays whole.
    const size_t slash = folder.rfind(L'\\');
    if (slash != std::wstring::npos && slash != 0)
        folder.erase(slash + 1);
}
