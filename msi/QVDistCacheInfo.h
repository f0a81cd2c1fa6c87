// One cached copy of a distribution on the machine: HKLM\Software\Quorvant\Common\Installer\DistributionCache\<id>
// with its folder (FullPath) and whether the copy goes when the distribution is removed (DeleteOnUninstall).
#pragma once

#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

#include <string>

class QVDistCacheInfo {
public:
    QVDistCacheInfo(const wchar_t* distributionId, const wchar_t* fullPath, DWORD deleteOnUninstall);
    // Reads the subkey distributionId of parent (the DistributionCache key).
    QVDistCacheInfo(HKEY parent, const wchar_t* distributionId);
    QVDistCacheInfo(const QVDistCacheInfo& other) = default;

    const wchar_t* GetDistributionId() const { return id_.c_str(); }
    const wchar_t* GetFullPath() const { return fullPath_.c_str(); }
    DWORD GetDeleteOnUninstall() const { return deleteOnUninstall_; }

    // Raise CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO for an empty id; registry failures raise
    // CKOVOUNIST_CANNOT_ACCESS_REGISTRY.
    void WriteToRegistry() const;
    // True when the key was deleted (false when there was none).
    bool DeleteFromRegistry() const;
    // Raises CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO for an empty path; true when the folder was deleted.
    bool DeleteCachedFiles() const;

    static const wchar_t* KeyPath();

private:
    std::wstring id_;
    std::wstring fullPath_;
    DWORD deleteOnUninstall_ = 0;
};
