// CLinkedDistribution: one distribution this one starts after its own parts, as setup.ini describes it, with the
// feature model's decision about it. Starting it belongs to the engine.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdint>
#include <map>
#include <string>

struct PROCESS_INFORMATION;

class CLinkedDistribution {
public:
    CLinkedDistribution() = default;
    virtual ~CLinkedDistribution() = default;
    CLinkedDistribution(const CLinkedDistribution&) = default;
    CLinkedDistribution& operator=(const CLinkedDistribution&) = default;

    void SetTitle(const std::wstring& text) { title_ = text; }
    void SetGuid(const std::wstring& text) { guid_ = text; }
    void SetMediaPrompt(const std::wstring& text) { mediaPrompt_ = text; }
    void SetMediaPromptTitle(const std::wstring& text) { mediaPromptTitle_ = text; }
    void SetLeftButtonText(const std::wstring& text) { leftButton_ = text; }
    void SetRightButtonText(const std::wstring& text) { rightButton_ = text; }
    void SetIdFile(const std::wstring& text) { idFile_ = text; }
    void SetVersionMin(uint64_t version) { versionMin_ = version; }
    void SetVersionMax(uint64_t version) { versionMax_ = version; }
    void SetPath(const std::wstring& text) { path_ = text; }
    void SetExplicitPath(bool explicitPath) { explicitPath_ = explicitPath; }
    void SetInstall(bool install) { install_ = install; }
    void SetLevelFlag(bool flag) { levelFlag_ = flag; }
    void SetInstallLevel(int32_t level) { installLevel_ = level; }
    // The installation type's choice: the user picks the linked distribution's subset on the feature tree.
    void SetCustomSelection(bool custom) { customSelection_ = custom; }

    // Keeps a temporary copy of the file; TempCopyCreationFailed when none can be made.
    void MakeTempCopy(const wchar_t* path);

    // Checks that the folder holds this distribution and starts its setup as a linked child reporting to the
    // master window (none when null); the caller owns the handles it gets. The distribution's linked properties
    // and the licences the user accepted (name -> checksum) go on the child's command line. Throws
    // LinkedDistVolumeInvalid or LinkedDistCreateProcess, and then nothing was started. The install engine
    // defines it (engine/LinkedDistributionLaunch.cpp).
    void Launch(const wchar_t* sourceFolder, HWND masterWindow, PROCESS_INFORMATION* processInfo,
                const std::map<std::wstring, std::wstring>& linkedProperties,
                const std::map<std::wstring, std::wstring>& acceptedLicenses) const;

    const std::wstring& GetTitle() const { return title_; }
    const std::wstring& GetGuid() const { return guid_; }
    const std::wstring& GetMediaPrompt() const { return mediaPrompt_; }
    const std::wstring& GetMediaPromptTitle() const { return mediaPromptTitle_; }
    const std::wstring& GetLeftButtonText() const { return leftButton_; }
    const std::wstring& GetRightButtonText() const { return rightButton_; }
    const std::wstring& GetIdFile() const { return idFile_; }
    uint64_t GetVersionMin() const { return versionMin_; }
    uint64_t GetVersionMax() const { return versionMax_; }
    const std::wstring& GetPath() const { return path_; }
    bool HasExplicitPath() const { return explicitPath_; }
    const std::wstring& GetSpecFileCopy() const { return specFileCopy_; }
    bool WillInstall() const { return install_; }
    bool GetLevelFlag() const { return levelFlag_; }
    int32_t GetInstallLevel() const { return installLevel_; }
    bool IsCustomSelection() const { return customSelection_; }

private:
    std::wstring title_;
    std::wstring guid_;
    std::wstring mediaPrompt_;
    std::wstring mediaPromptTitle_;
    std::wstring leftButton_;
    std::wstring rightButton_;
    std::wstring idFile_;
    uint64_t versionMin_ = 0;
    uint64_t versionMax_ = 0;
    std::wstring path_;
    bool explicitPath_ = false;
    std::wstring specFileCopy_;
    bool install_ = false;
    bool levelFlag_ = false;
    int32_t installLevel_ = 0;
    bool customSelection_ = false;
};
