// CConfigInfo::PatchInfo: one patch of the distribution as its setup.ini section describes it.
#pragma once

#include "config/ConfigInfo.h"
#include "config/LangIdMap.h"

#include <string>
#include <vector>

// The constructor only stores the section name. Until Read has run, the getters answer the
// defaults: empty texts, not required, volume 1.
class CConfigInfo::PatchInfo : public CConfigInfo::InfoBase {
public:
    PatchInfo(CConfigInfo* config, const wchar_t* section) : InfoBase(config), section_(section) {}
    void Read(IniFileErrors::List& problems) override;

    const std::wstring& GetPath() const { return path_; }
    std::wstring GetFullPath() const;
    bool VerifyOnDisk(std::wstring& missing) const;
    bool GetValueForLanguage(LANGID language, std::wstring& value) const;

    const std::vector<std::wstring>& GetTargets() const { return targets_; }
    const std::wstring& GetType() const { return type_; }
    bool IsRequired() const { return required_; }
    const std::wstring& GetSectionName() const { return section_; }
    const std::wstring& GetProductId() const { return productId_; }
    const std::wstring& GetProductCode() const { return productCode_; }
    const std::wstring& GetPatchCode() const { return patchCode_; }
    int GetVolume() const { return volume_; }
    const LangIdMap<std::wstring>& GetLanguageTransforms() const { return languageTransforms_; }

private:
    void ReadTargets(const std::wstring& targetSection, IniFileErrors::List& problems);

    // The keys of the section that PatchTargets names, appended by ReadTargets; a second Read
    // would add them again.
    std::vector<std::wstring> targets_;
    std::wstring type_;
    bool required_ = false;
    // As written in the section, possibly relative; GetFullPath and VerifyOnDisk put a root in
    // front.
    std::wstring path_;
    std::wstring section_;
    std::wstring productId_;
    std::wstring productCode_;
    std::wstring patchCode_;
    // Is 0 after a Volume value that could not be parsed. Only for 1 are the files checked on
    // disk.
    int volume_ = 1;
    // Transform files by language id, from the LangXfm keys, with paths as written.
    LangIdMap<std::wstring> languageTransforms_;
};
