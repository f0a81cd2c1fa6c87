// One patch an installed distribution brought: the subkey named by its key below the distribution's "Patches"
// key, with the products it targets.
#pragma once

#include "platform/win32/registry.h"

#include <string>
#include <vector>

class QVPatchInfo {
public:
    QVPatchInfo() = default;
    QVPatchInfo(const wchar_t* key, const wchar_t* productId, const wchar_t* productCode, const wchar_t* patchVersion,
                const wchar_t* patchCode, const wchar_t* type, const wchar_t* patchRelativePath, int targetCount,
                const wchar_t* const* targets, int volume);
    // Reads the subkey key of parent (the "Patches" key).
    QVPatchInfo(HKEY parent, const wchar_t* key);

    const wchar_t* GetKey() const { return key_.c_str(); }
    const wchar_t* GetProductId() const { return productId_.c_str(); }
    const wchar_t* GetProductCode() const { return productCode_.c_str(); }
    const wchar_t* GetPatchVersion() const { return patchVersion_.c_str(); }
    const wchar_t* GetPatchCode() const { return patchCode_.c_str(); }
    const wchar_t* GetType() const { return type_.c_str(); }
    const wchar_t* GetPatchRelativePath() const { return patchRelativePath_.c_str(); }
    int GetVolume() const { return volume_; }
    int GetTargetCount() const { return static_cast<int>(targets_.size()); }
    // std::out_of_range "Invalid index" outside the targets.
    const wchar_t* GetTarget(int index) const;
    const std::vector<std::wstring>& GetTargets() const { return targets_; }

    void SetKey(const wchar_t* text);
    void SetProductId(const wchar_t* text);
    void SetProductCode(const wchar_t* text);
    void SetPatchVersion(const wchar_t* text);
    void SetPatchCode(const wchar_t* text);
    void SetType(const wchar_t* text);
    void SetPatchRelativePath(const wchar_t* text);
    void SetVolume(int volume) { volume_ = volume; }
    void SetTargets(const std::vector<std::wstring>& targets) { targets_ = targets; }
    void AddTarget(const wchar_t* target);
    void ClearTargets() { targets_.clear(); }

    // Creates the subkey below parent (whose text is parentText) and writes the values. Raises
    // CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO for an empty key or one that is no single key name.
    void WriteToRegistry(const wchar_t* parentText, HKEY parent) const;

private:
    std::wstring key_;
    std::wstring productId_;
    std::wstring productCode_;
    std::wstring patchVersion_;
    std::wstring patchCode_;
    std::wstring type_;
    std::wstring patchRelativePath_;
    std::vector<std::wstring> targets_;
    int volume_ = 0;
};
