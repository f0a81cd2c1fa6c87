// One volume (medium) of an installed suite: ...\Suites\<suite>\Volumes\Volume<Index>.
#pragma once

#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

#include <string>

class QVSuiteVolumeInfo {
public:
    QVSuiteVolumeInfo() = default;
    QVSuiteVolumeInfo(DWORD index, const wchar_t* path, const wchar_t* guid, const wchar_t* label,
                      const wchar_t* diskPrompt, DWORD type);
    // Reads subkey name of parent; missing values keep their defaults.
    QVSuiteVolumeInfo(HKEY parent, const wchar_t* name);

    DWORD GetIndex() const { return index_; }
    const wchar_t* GetPath() const { return path_.c_str(); }
    const wchar_t* GetGUID() const { return guid_.c_str(); }
    const wchar_t* GetLabel() const { return label_.c_str(); }
    const wchar_t* GetDiskPrompt() const { return diskPrompt_.c_str(); }
    DWORD GetType() const { return type_; }
    void SetIndex(DWORD index) { index_ = index; }
    void SetPath(const wchar_t* path) { path_ = path ? path : L""; }
    void SetGUID(const wchar_t* guid) { guid_ = guid ? guid : L""; }
    void SetLabel(const wchar_t* label) { label_ = label ? label : L""; }
    void SetDiskPrompt(const wchar_t* diskPrompt) { diskPrompt_ = diskPrompt ? diskPrompt : L""; }
    void SetType(DWORD type) { type_ = type; }

    // Creates Volume<Index> under parentKey; parentText is the text of parentKey, ending in a backslash.
    // A null parent raises CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO.
    void WriteToRegistry(const wchar_t* parentText, HKEY parentKey) const;

private:
    DWORD index_ = 0;
    std::wstring path_;
    std::wstring guid_;
    std::wstring label_;
    std::wstring diskPrompt_;
    DWORD type_ = 0;
};
