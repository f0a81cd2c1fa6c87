// One cached copy of a part's package: HKLM\Software\Quorvant\Common\Installer\ProductCache\<key> or a section of
// the shared UTF-16 "XKBProductCache.ini", and the folders the caches and that file live in.
#pragma once

#include "platform/win32/registry.h"
#include "toolbox/StrictPath.h"

#include <string>

class QVProductCacheInfo {
public:
    QVProductCacheInfo(const wchar_t* key, const wchar_t* productCode, const wchar_t* fullProductPath,
                       const wchar_t* userProductRoot, int deleteOnUninstall);
    // Reads the subkey key of parent (the ProductCache key).
    QVProductCacheInfo(HKEY parent, const wchar_t* key);
    QVProductCacheInfo(const QVProductCacheInfo& other) = default;

    const wchar_t* GetKey() const { return key_.c_str(); }
    const wchar_t* GetProductCode() const { return productCode_.c_str(); }
    const wchar_t* GetFullProductPath() const { return fullProductPath_.c_str(); }
    const wchar_t* GetUserProductRoot() const { return userProductRoot_.c_str(); }
    int GetDeleteOnUninstall() const { return deleteOnUninstall_; }

    // Raise CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO for an empty key, a key that is no single registry key or INI
    // section name, or (INI file) a text that would break its line; registry failures raise
    // CKOVOUNIST_CANNOT_ACCESS_REGISTRY.
    void WriteToRegistry() const;
    // Writes nothing when the file cannot be placed or created.
    void WriteToIniFile() const;
    // True when the key is gone.
    bool DeleteFromRegistry() const;
    void DeleteFromIniFile() const;
    // Raises CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO for an empty path; true when the folder is gone.
    bool DeleteCachedFiles() const;
    // Deletes the copy and both records when the copy is to go with its product and the product is not
    // installed; true only when all of them are gone.
    bool RemoveIfUnused() const;

    // 0: from the registry value; 1: the default below the common application data folder; -1: no folder
    // (outputs unchanged).
    static int GetCacheRootFolder(KovoToolbox::StrictPath& folder);
    static int GetCacheIniPath(KovoToolbox::StrictPath& folder, KovoToolbox::StrictPath& file);
    // The INI file the list reads and entries are deleted from: "CommonAppDataBin" with the file name appended as
    // is; empty when the value cannot be read.
    static std::wstring ReadIniPath();

    static const wchar_t* KeyPath();

private:
    void CheckKey() const;

    std::wstring key_;
    std::wstring productCode_;
    std::wstring fullProductPath_;
    std::wstring userProductRoot_;
    int deleteOnUninstall_ = 0;
};
