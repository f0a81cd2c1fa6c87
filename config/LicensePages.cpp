/*
 * Collects the licences of one licence page from [Files] and [LicenseTypes] and picks the text
 * file and title to show by language. LicenseDialogInfo::Read groups the file keys by licence
 * number, builds a LicenseTypeInfo for each number and files the resulting LicenseInfo as shared
 * or separate. The language is not fixed at that time: LicenseInfo works it out again on each
 * request for a file or title.
 */
#include "config/LicensePages.h"

#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "config/DistributionBase.h"
#include "config/DistributionInfo.h"
#include "platform/win32/crt_format.h"
#include "toolbox/GeneralUtilities.h"

#include <cwchar>
#include <cwctype>

namespace {

// Compares without regard to case; a key equal to the prefix also matches and then carries no
// language number.
bool LicenseKeyStarts(const std::wstring& key, const std::wstring& prefix)
{
    if (key.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(key[i]) != std::towlower(prefix[i]))
            return false;
    return true;
}

}  // namespace

CConfigInfo::LicenseTypeInfo::LicenseTypeInfo(CConfigInfo* config, const wchar_t* section, IniFileErrors::List& problems)
    : InfoBase(config), section_(section)
{
    // A virtual call in a constructor runs this class's own Read, so an override in a derived
    // class would not be reached here.
    Read(problems);
}

void CConfigInfo::LicenseTypeInfo::Read(IniFileErrors::List& problems)
{
    int value = 0;
    config_->ReadInt(section_.c_str(), L"IsDisplayedAlone", value, 0, nullptr);
    displayedAlone_ = value != 0;
    // A failed read is reported and makes the licence count as not third-party, although the field
    // itself starts as true.
    if (config_->ReadInt(section_.c_str(), L"IsThirdParty", value, 1, nullptr)) {
        thirdParty_ = value != 0;
    } else {
        IniFileErrors::Add(problems, IniBadValue, section_.c_str(), L"IsThirdParty");
        thirdParty_ = false;
    }
}

// A EULA language of 0 means that none was given, and the user's default language is taken
// instead.
LANGID CConfigInfo::LicenseInfo::WantedLanguage() const
{
    COrlaInstallerApp* app = GetOrlaApp();
    const LANGID eula = app ? app->GetCmdLine().GetEulaLanguage() : 0;
    return eula != 0 ? eula : KovoToolbox::GetUserDefaultLangIdMapped();
}

LANGID CConfigInfo::LicenseInfo::FallbackLanguage() const
{
    const DistributionInfo* distribution = config_ ? config_->GetDistributionInfo() : nullptr;
    return distribution && !distribution->GetLanguages().empty() ? distribution->GetLanguage(0) : 0;
}

std::wstring CConfigInfo::LicenseInfo::GetTextFile() const
{
    // FindBest throws for an empty map, but LicenseDialogInfo::Read builds no licence without at
    // least one text file.
    return LangIdMap<std::wstring>::FindBest(WantedLanguage(), textFiles_, FallbackLanguage());
}

std::wstring CConfigInfo::LicenseInfo::GetText() const
{
    return LangIdMap<std::wstring>::FindBest(WantedLanguage(), titles_, FallbackLanguage());
}

// Each licence sits in exactly one of the two lists, so each is deleted once.
CConfigInfo::LicenseDialogInfo::~LicenseDialogInfo()
{
    for (LicenseInfo* license : shared_)
        delete license;
    for (LicenseInfo* license : separate_)
        delete license;
}

std::wstring CConfigInfo::LicenseDialogInfo::TextFilePrefix(int number) const
{
    // Relies on firstPage_, which Read must set first. The first page ignores the number.
    if (firstPage_)
        return section_ + L"TextFile";
    std::wstring name = section_;
    const size_t digit = name.find_first_of(L"0123456789");
    if (digit != std::wstring::npos) {
        const std::wstring tail = name.substr(digit);
        const std::wstring replacement = std::to_wstring(number);
        // Everything from the first digit on is replaced: section Page2 with number 3 gives
        // Page3TextFile. The search resumes behind the replacement, since with number 12 the old 2
        // would otherwise be found again inside the new text without end.
        for (size_t at = name.find(tail); at != std::wstring::npos; at = name.find(tail, at + replacement.size()))
            name.replace(at, tail.size(), replacement);
    }
    return name + L"TextFile";
}

void CConfigInfo::LicenseDialogInfo::Read(IniFileErrors::List& problems)
{
    DialogInfo::Read(problems);
    if (!enabled_)
        return;
    int value = 0;
    config_->ReadInt(L"Settings", L"DisableLicenseRequiredByText", value, 0, nullptr);
    textRequiredDisabled_ = value != 0;
    // Only the last character counts: Page2 is a later page, while a name ending in a letter, or
    // an empty one, is the first page.
    firstPage_ = section_.empty() || std::wcstol(section_.c_str() + section_.size() - 1, nullptr, 10) == 0;

    SectionMap files, types;
    config_->ReadSection(L"Files", files, false);
    config_->ReadSection(L"LicenseTypes", types, false);
    if (types.empty())
        config_->GetDistribution().SetLicenseFlag(true);

    // The first page takes licence 1 alone. Other pages count up from 2 and stop at the first
    // number without files, so with files for 2 and 4 the fourth is not reached.
    for (int number = firstPage_ ? 1 : 2;; ++number) {
        const std::wstring prefix = TextFilePrefix(number);
        wchar_t typeKey[32];
        _snwprintf_s(typeKey, 32, 31, L"LicenseType%d", number);
        auto type = types.find(typeKey);
        const std::wstring name = type == types.end() ? std::wstring() : type->second;
        LangIdMap<std::wstring> textFiles, titles;
        for (const auto& [key, file] : files) {
            if (!LicenseKeyStarts(key, prefix))
                continue;
            // A key without a number is stored under language 0, which sorts first in the map and
            // so becomes FindBest's last resort.
            const LANGID language = static_cast<LANGID>(std::wcstol(key.c_str() + prefix.size(), nullptr, 10) & 0xFFFF);
            std::wstring title, path = file;
            // The value is either a path or a title and a path: "Terms; eula.rtf" gives the title
            // Terms and the path eula.rtf.
            const size_t semicolon = file.find(L';');
            if (semicolon != std::wstring::npos) {
                title = file.substr(0, semicolon);
                path = file.substr(semicolon + 1);
                path.erase(0, path.find_first_not_of(L" \t"));
            }
            CPath full(config_->GetRootPath());
            full.Append(path.c_str());
            if (!FileExists(full))
                IniFileErrors::Add(problems, IniFileNotFound, L"Files", key.c_str(), full.GetString());
            // A missing file is reported but still entered. File and title go in under the same
            // language, so both lookups settle on the same entry.
            textFiles.Insert(language, full.GetText());
            titles.Insert(language, title);
        }
        if (textFiles.IsEmpty())
            break;
        // The same text serves as a key in [LicenseTypes], for the name, and as a section of its
        // own, for the type's settings. The licence keeps a copy of this record.
        const LicenseTypeInfo typeRecord(config_, typeKey, problems);
        auto* license = new LicenseInfo(textFiles, titles, name, typeRecord, config_);
        (typeRecord.IsDisplayedAlone() ? separate_ : shared_).push_back(license);
        if (firstPage_)
            break;
    }
}

std::wstring CConfigInfo::LicenseDialogInfo::FindLicense(const wchar_t* name) const
{
    // Names must match exactly, and name must not be null. A licence without a [LicenseTypes]
    // entry has an empty name and is found by an empty string.
    for (const auto* list : {&shared_, &separate_})
        for (const LicenseInfo* license : *list)
            if (license->GetName() == name)
                return license->GetTextFile();
    return {};
}
