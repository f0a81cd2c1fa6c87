/*
 * Builds one CLinkedDistribution for each entry of [Linked Distributions], whose names are in turn
 * the sections that hold the details. Read fills a local object and puts it into the map only at
 * the end, so an entry skipped for a missing key leaves nothing behind. InfoMap then finds the
 * entries by position or by section name and throws ObjectNotFound instead of returning nothing.
 */
#include "config/LinkedDistributionInfo.h"

#include "app/InstallerErrors.h"
#include "app/Path.h"
#include "app/PathUtilities.h"
#include "app/SystemUtilities.h"
#include "app/VersionUtilities.h"
#include "config/SplitList.h"

// The index follows the map's own iteration order; the reference is to the stored entry, so
// changes made through it last.
CLinkedDistribution& CConfigInfo::LinkedDistributionInfo::InfoMap::GetAt(size_t index)
{
    if (index >= size()) {
        const std::wstring text = std::to_wstring(index);
        throw ObjectNotFound(__FILE__, __LINE__, typeid(CLinkedDistribution), L"index", text.c_str());
    }
    return std::next(begin(), static_cast<std::ptrdiff_t>(index))->second;
}

CLinkedDistribution& CConfigInfo::LinkedDistributionInfo::InfoMap::FindByKey(const std::wstring& section)
{
    auto it = find(section);
    if (it == end())
        throw ObjectNotFound(__FILE__, __LINE__, typeid(CLinkedDistribution), L".ini key", section.c_str(),
                             L"No %2 matching '%3'");
    return it->second;
}

void CConfigInfo::LinkedDistributionInfo::Read(IniFileErrors::List& problems)
{
    SectionMap entries;
    config_->ReadSection(L"Linked Distributions", entries, true);
    // Administrator rights are demanded only when something is linked, and before any entry is
    // stored.
    if (!entries.empty() && !IsUserAdmin())
        throw NoAdminPriv(__FILE__, __LINE__);
    const HMODULE custom = GetCustomResourceModule();
    for (const auto& [name, unused] : entries) {
        const wchar_t* section = name.c_str();
        CLinkedDistribution linked;
        std::wstring text;
        // Title and GUID are required: without either, the problem is noted and reading goes on
        // with the next entry.
        if (!config_->ReadString(section, L"Title", text, nullptr, custom)) {
            IniFileErrors::Add(problems, IniMissingKey, section, L"Title");
            continue;
        }
        linked.SetTitle(text);
        if (!config_->ReadString(section, L"GUID", text, nullptr, nullptr)) {
            IniFileErrors::Add(problems, IniMissingKey, section, L"GUID");
            continue;
        }
        linked.SetGuid(text);
        config_->ReadString(section, L"CDPrompt", text, nullptr, custom);
        linked.SetMediaPrompt(text);
        config_->ReadString(section, L"CDPromptTitle", text, nullptr, custom);
        linked.SetMediaPromptTitle(text);
        config_->ReadString(section, L"LeftButtonText", text, nullptr, custom);
        linked.SetLeftButtonText(text);
        config_->ReadString(section, L"RightButtonText", text, nullptr, custom);
        linked.SetRightButtonText(text);
        config_->ReadString(section, L"IDFile", text, L"qvdist.id", nullptr);
        linked.SetIdFile(text);
        config_->ReadString(section, L"VersionMin", text, nullptr, nullptr);
        linked.SetVersionMin(ParseVersionString(text.c_str()));
        config_->ReadString(section, L"VersionMax", text, nullptr, nullptr);
        linked.SetVersionMax(ParseVersionString(text.c_str()));
        // Path wins over VolumeLabel. It is made absolute against the root path, while a label
        // such as Disk2 becomes the relative ..\Disk2 and leaves the explicit flag false. With
        // neither key the path stays empty.
        if (config_->ReadString(section, L"Path", text, nullptr, nullptr)) {
            linked.SetPath(MakeAbsolutePath(config_->GetRootPath(), text.c_str()));
            linked.SetExplicitPath(true);
        } else if (config_->ReadString(section, L"VolumeLabel", text, nullptr, nullptr)) {
            RemoveLeadingBackslash(text);
            RemoveTrailingBackslash(text);
            linked.SetPath(L"..\\" + text);
        }
        if (config_->ReadString(section, L"SpecFile", text, nullptr, nullptr)) {
            CPath specFile(config_->GetRootPath());
            specFile.Append(text.c_str());
            // A missing spec file is only reported and the entry is kept, but an exception from
            // MakeTempCopy ends the whole Read.
            if (FileExists(specFile))
                linked.MakeTempCopy(specFile);
            else
                IniFileErrors::Add(problems, IniFileNotFound, section, L"SpecFile", text.c_str());
        }
        // The property names go into a member of this object, not into the entry, so they are not
        // tied to one linked distribution.
        if (config_->ReadString(section, L"Properties", text, nullptr, nullptr))
            SplitList(text, L',', properties_);
        linked_.emplace(name, linked);
    }
}
