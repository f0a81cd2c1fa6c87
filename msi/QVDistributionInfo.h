// One installed distribution: HKLM\Software\Quorvant\Common\Installer\Distributions\<package or GUID>_<version>_<language>
// with its identity, volume roots, parts, patches and flags.
#pragma once

#include "msi/QVDistributionPartInfo.h"
#include "msi/QVPatchInfo.h"
#include "platform/win32/registry.h"

#include <deque>
#include <map>
#include <string>

class QVDistributionInfo {
public:
    // The longest volume root a record keeps.
    static constexpr size_t kMaxVolumeRoot = 399;

    QVDistributionInfo() = default;
    // Reads the subkey name of parent (the Distributions key); a key that does not open leaves the record empty.
    QVDistributionInfo(HKEY parent, const wchar_t* name);
    QVDistributionInfo(const QVDistributionInfo& other) = default;
    QVDistributionInfo& operator=(const QVDistributionInfo& other) = default;

    const wchar_t* GetDistributionGUID() const { return distributionGUID_.c_str(); }
    const wchar_t* GetDistPackageGUID() const { return distPackageGUID_.c_str(); }
    const wchar_t* GetDistributionLanguage() const { return distributionLanguage_.c_str(); }
    const wchar_t* GetDistributionVersion() const { return distributionVersion_.c_str(); }
    const wchar_t* GetExePath() const { return exePath_.c_str(); }
    const wchar_t* GetTitle() const { return title_.c_str(); }
    bool GetBuiltByXKB() const { return builtByXKB_; }
    bool GetBuiltByOEM() const { return builtByOEM_; }
    bool GetPatchesRemoved() const { return patchesRemoved_; }

    void SetDistributionGUID(const wchar_t* text);
    void SetDistPackageGUID(const wchar_t* text);
    void SetDistributionLanguage(const wchar_t* text);
    void SetDistributionVersion(const wchar_t* text);
    void SetExePath(const wchar_t* text);
    void SetTitle(const wchar_t* text);
    void SetBuiltByXKB(bool value) { builtByXKB_ = value; }
    void SetBuiltByOEM(bool value) { builtByOEM_ = value; }
    void SetPatchesRemoved(bool value) { patchesRemoved_ = value; }

    void AddPart(const QVDistributionPartInfo& part) { parts_.push_back(part); }
    void AddPatch(const QVPatchInfo& patch) { patches_.push_back(patch); }
    int GetPartCount() const { return static_cast<int>(parts_.size()); }
    int GetPatchCount() const { return static_cast<int>(patches_.size()); }
    // std::out_of_range "Invalid index" outside the sequence.
    QVDistributionPartInfo* GetPart(int index);
    QVPatchInfo* GetPatch(int index);
    const QVDistributionPartInfo* GetPart(int index) const;
    const QVPatchInfo* GetPatch(int index) const;
    // Exact (case-sensitive) matches; null when none.
    QVDistributionPartInfo* FindPart(const wchar_t* productCode);
    QVPatchInfo* FindPatch(const wchar_t* productId, const wchar_t* productCode);

    // The first root given for a volume stays. False when the root was not taken: the number has a root already,
    // or the root is longer than kMaxVolumeRoot (logged).
    bool SetVolumeRoot(int volume, const wchar_t* root);
    // Null when the volume has no root.
    const wchar_t* GetVolumeRoot(int volume) const;
    const std::map<int, std::wstring>& GetVolumeRoots() const { return volumeRoots_; }

    // The name of the record's key: package GUID (else GUID), version and language joined by "_".
    std::wstring KeyName() const;

    // These raise CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO before touching the registry when GUID, language or
    // version is empty or the key name would not be a single key; registry failures raise
    // CKOVOUNIST_CANNOT_ACCESS_REGISTRY. WriteToRegistry writes the record whole or not at all.
    void WriteToRegistry() const;
    void WritePatchesRemoved() const;
    // True when the record's key is gone.
    bool DeleteFromRegistry() const;

    // Removes the record's key and, when the distribution has a cache to delete on uninstall, that cache, unless
    // a part or a patched product is still installed or the program runs from the cache. True only when the
    // traces are really gone.
    bool RemoveIfUnused() const;

    static const wchar_t* KeyPath();

private:
    void CheckKeyName() const;
    void WriteRecord() const;
    void WritePatchesRemovedValue(HKEY key, const std::wstring& keyText) const;

    std::wstring distributionGUID_;
    std::wstring distPackageGUID_;
    std::wstring distributionLanguage_;
    std::wstring distributionVersion_;
    std::wstring exePath_;
    std::wstring title_;
    std::deque<QVDistributionPartInfo> parts_;  // a deque keeps handed-out pointers valid across appends
    std::deque<QVPatchInfo> patches_;
    std::map<int, std::wstring> volumeRoots_;
    bool builtByXKB_ = false;
    bool builtByOEM_ = false;
    bool patchesRemoved_ = false;
};
