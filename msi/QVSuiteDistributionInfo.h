// One distribution of an installed suite: ...\Suites\<suite>\Distributions\<key> with its identity and, per
// distribution volume j (from 1), the suite volume that holds it and its folder there (DistVolume<j>).
#pragma once

#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

class QVSuiteDistributionInfo {
public:
    QVSuiteDistributionInfo() = default;
    // Reads subkey name of parent; the key is the subkey name.
    QVSuiteDistributionInfo(HKEY parent, const wchar_t* name);

    const wchar_t* GetKey() const { return key_.c_str(); }
    const wchar_t* GetGUID() const { return guid_.c_str(); }
    const wchar_t* GetPackageGUID() const { return packageGuid_.c_str(); }
    const wchar_t* GetLanguage() const { return language_.c_str(); }
    const wchar_t* GetVersion() const { return version_.c_str(); }
    void SetKey(const wchar_t* key) { key_ = key ? key : L""; }
    void SetGUID(const wchar_t* guid) { guid_ = guid ? guid : L""; }
    void SetPackageGUID(const wchar_t* packageGuid) { packageGuid_ = packageGuid ? packageGuid : L""; }
    void SetLanguage(const wchar_t* language) { language_ = language ? language : L""; }
    void SetVersion(const wchar_t* version) { version_ = version ? version : L""; }

    // Entry j - 1 is distribution volume j; there are never fewer relative paths than suite volumes.
    const std::vector<DWORD>& GetSuiteVolumes() const { return suiteVolumes_; }
    const std::vector<std::wstring>& GetRelPaths() const { return relPaths_; }
    // Distribution volume j from 1; grows the sequences as needed (false for 0 or an absurd number).
    bool SetRelPath(DWORD distVolume, const wchar_t* relPath);
    bool SetSuiteVolume(DWORD distVolume, DWORD suiteVolume);

    // Creates the subkey named by the key under parentKey (parentText: its text, ending in a backslash).
    // A null parent or an empty key raises CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO.
    void WriteToRegistry(const wchar_t* parentText, HKEY parentKey) const;

private:
    bool Grow(DWORD distVolume, bool suiteVolumesToo);

    std::wstring key_;
    std::wstring guid_;
    std::wstring packageGuid_;
    std::wstring language_;
    std::wstring version_;
    std::vector<DWORD> suiteVolumes_;
    std::vector<std::wstring> relPaths_;
};
