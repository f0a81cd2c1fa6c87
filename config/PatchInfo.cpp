// Reading a patch section and finding its files.
#include "config/PatchInfo.h"

#include "app/Path.h"
#include "app/PathUtilities.h"
#include "config/DistributionBase.h"
#include "config/PartInfo.h"
#include "platform/win32/case_compare.h"
#include "toolbox/StrictPath.h"

#include <cwchar>

namespace {

bool PatchKeyIs(const std::wstring& key, const wchar_t* name)
{
    return key.size() == std::wcslen(name) && _wcsicmp(key.c_str(), name) == 0;
}

// An absolute path is returned unchanged; otherwise "C:\dist" and "p\a.msp" give
// "C:\dist\p\a.msp".
std::wstring PatchJoinToRoot(const std::wstring& root, const std::wstring& path)
{
    if (CPath::IsAbsolute(path.c_str()))
        return path;
    std::wstring joined = root;
    AddTrailingBackslash(joined);
    std::wstring relative = path;
    RemoveLeadingBackslash(relative);
    return joined + relative;
}

}  // namespace

// Problems are collected and reading goes on, so one run reports them all. A section without
// entries therefore also reports ProductCode, Path, PatchTargets and Type as missing.
void CConfigInfo::PatchInfo::Read(IniFileErrors::List& problems)
{
    const wchar_t* section = section_.c_str();
    SectionMap entries;
    if (config_->ReadSection(section, entries, false) == 0)
        IniFileErrors::Add(problems, IniMissingSection, section);
    // An absent or empty Volume keeps the default of 1. A value parsed as 0 is reported but stays
    // in volume_, and VerifyOnDisk then checks no files for this patch.
    if (auto volume = entries.find(L"Volume"); volume != entries.end() && !volume->second.empty()) {
        volume_ = ParseVolumeValue(volume->second);
        if (volume_ == 0)
            IniFileErrors::Add(problems, IniBadValue, section, L"Volume", volume->second.c_str());
    }
    bool targetsGiven = false;
    for (const auto& [key, value] : entries) {
        if (PatchKeyIs(key, L"ProductId")) {
            productId_ = value;
        } else if (PatchKeyIs(key, L"ProductCode")) {
            productCode_ = value;
        } else if (PatchKeyIs(key, L"PatchCode")) {
            patchCode_ = value;
        } else if (PatchKeyIs(key, L"Path")) {
            path_ = value;
        } else if (PatchKeyIs(key, L"Type")) {
            type_ = value;
        } else if (PatchKeyIs(key, L"Volume")) {
        } else if (PatchKeyIs(key, L"Required")) {
            // Only 1 makes the patch required. A value such as 2 is reported and counts as not
            // required; text that does not start with a number parses as 0.
            const long number = std::wcstol(value.c_str(), nullptr, 10);
            required_ = number == 1;
            if (number != 0 && number != 1)
                IniFileErrors::Add(problems, IniBadValue, section, L"Required", value.c_str());
        } else if (PatchKeyIs(key, L"PatchTargets")) {
            // Remembers that the key was there, not that it led to targets: a named section
            // without entries is reported by ReadTargets, not as a missing key.
            targetsGiven = true;
            ReadTargets(value, problems);
        } else {
            // Keys not matched above are tried as language keys: LangXfm1031=de.mst is stored
            // under 1031. A key without that prefix is passed over silently.
            ReadLanguageKey(L"LangXfm", key, value, languageTransforms_);
        }
    }
    if (productCode_.empty())
        IniFileErrors::Add(problems, IniMissingKey, section, L"ProductCode");
    if (path_.empty())
        IniFileErrors::Add(problems, IniMissingKey, section, L"Path");
    if (!targetsGiven)
        IniFileErrors::Add(problems, IniMissingKey, section, L"PatchTargets");
    if (type_.empty())
        IniFileErrors::Add(problems, IniMissingKey, section, L"Type");
}

void CConfigInfo::PatchInfo::ReadTargets(const std::wstring& targetSection, IniFileErrors::List& problems)
{
    SectionMap entries;
    if (config_->ReadSection(targetSection.c_str(), entries, false) == 0)
        IniFileErrors::Add(problems, IniMissingSection, targetSection.c_str());
    // The targets are the keys of the section; their values are not used. They come in the map's
    // order, by code unit, not in file order.
    for (const auto& [key, value] : entries)
        targets_.push_back(key);
}

std::wstring CConfigInfo::PatchInfo::GetFullPath() const
{
    // Uses the distribution's current root, whereas VerifyOnDisk looks below the configuration's
    // root path.
    return PatchJoinToRoot(config_->GetDistribution().GetCurrentRootPath(), path_);
}

// Only a patch on volume 1 is looked for; for other volumes the answer is true without a check.
// Paths not found are appended to missing, one per line, behind what the caller already has there.
bool CConfigInfo::PatchInfo::VerifyOnDisk(std::wstring& missing) const
{
    if (volume_ != 1)
        return true;
    bool complete = true;
    const std::wstring root = config_->GetRootPath().GetText();
    // Does not stop at the first absent file, so the package and all its transforms end up in one
    // list.
    auto check = [&](const std::wstring& path) {
        if (FileExists(path.c_str()))
            return;
        if (!missing.empty())
            missing += L"\n";
        missing += path;
        complete = false;
    };
    check(ValidatedPackagePath(root, path_));
    for (const auto& [language, file] : languageTransforms_)
        check(PatchJoinToRoot(root, file));
    return complete;
}

bool CConfigInfo::PatchInfo::GetValueForLanguage(LANGID language, std::wstring& value) const
{
    return LangIdMap<std::wstring>::FindSameLanguage(languageTransforms_, language, value);
}
