// The licence pages' settings: the distribution's licences with their text files and titles per language, and the
// licence types that say whether a licence is shown alone and whether it is a third party's.
#pragma once

#include "app/Path.h"
#include "config/DialogInfo.h"
#include "config/LangIdMap.h"

#include <string>
#include <vector>

class CConfigInfo::LicenseTypeInfo : public CConfigInfo::InfoBase {
public:
    LicenseTypeInfo(CConfigInfo* config, const wchar_t* section, IniFileErrors::List& problems);
    LicenseTypeInfo(const LicenseTypeInfo&) = default;
    void Read(IniFileErrors::List& problems) override;

    const std::wstring& GetSectionName() const { return section_; }
    bool IsDisplayedAlone() const { return displayedAlone_; }
    bool IsThirdParty() const { return thirdParty_; }

private:
    std::wstring section_;
    bool displayedAlone_ = false;
    bool thirdParty_ = true;
};

class CConfigInfo::LicenseInfo {
public:
    LicenseInfo(const LangIdMap<std::wstring>& textFiles, const LangIdMap<std::wstring>& titles, const std::wstring& name,
                const LicenseTypeInfo& type, CConfigInfo* config)
        : textFiles_(textFiles), titles_(titles), name_(name), type_(type), config_(config)
    {
    }
    virtual ~LicenseInfo() = default;

    const std::wstring& GetName() const { return name_; }
    bool IsDisplayedAlone() const { return type_.IsDisplayedAlone(); }
    bool IsThirdParty() const { return type_.IsThirdParty(); }
    // The text file and the title in the licence language: /eulaLang, else the user's language.
    std::wstring GetTextFile() const;
    std::wstring GetText() const;
    const LangIdMap<std::wstring>& GetTextFiles() const { return textFiles_; }
    const LangIdMap<std::wstring>& GetTitles() const { return titles_; }

private:
    LANGID WantedLanguage() const;
    LANGID FallbackLanguage() const;

    LangIdMap<std::wstring> textFiles_;
    LangIdMap<std::wstring> titles_;
    std::wstring name_;
    LicenseTypeInfo type_;
    CConfigInfo* config_;
};

class CConfigInfo::LicenseDialogInfo : public CConfigInfo::DialogInfo {
public:
    using DialogInfo::DialogInfo;
    ~LicenseDialogInfo() override;
    void Read(IniFileErrors::List& problems) override;

    const std::vector<LicenseInfo*>& GetSharedLicenses() const { return shared_; }
    const std::vector<LicenseInfo*>& GetSeparateLicenses() const { return separate_; }
    // The text file of the first licence of that name, shared licences first; empty when there is none.
    std::wstring FindLicense(const wchar_t* name) const;
    bool IsFirstPage() const { return firstPage_; }
    bool IsTextRequiredDisabled() const { return textRequiredDisabled_; }

    // The [Files] key prefix of licence N on this page.
    std::wstring TextFilePrefix(int number) const;

private:
    std::vector<LicenseInfo*> shared_;
    std::vector<LicenseInfo*> separate_;
    bool firstPage_ = false;
    bool textRequiredDisabled_ = false;
};
