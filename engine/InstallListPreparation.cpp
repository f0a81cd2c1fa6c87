// CDistribution's install list: the planned parts, the baseline providers the configuration explorer's core
// part needs, and the pass-through values the listed parts give their own install sessions.
#include "engine/InstallListPreparation.h"

#include "app/TextUtilities.h"
#include "app/VersionUtilities.h"
#include "config/PageSettings.h"
#include "engine/Distribution.h"
#include "engine/Part.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_service_api.h"

#include <cwchar>
#include <vector>

namespace {

// Whether a value parsed as a version lies in [min, max); a limit of 0 is no limit.
bool DriverVersionInRange(const std::wstring& value, uint64_t minimum, uint64_t maximum)
{
    // With both limits 0 the range counts as not asked, so the answer is false. Without this test
    // two open limits would accept every version.
    if (value.empty() || (minimum == 0 && maximum == 0))
        return false;
    const uint64_t version = ParseVersionString(value.c_str());
    // The lower limit is included and the upper one is not: with limits 5 and 8, versions 5 and 7
    // pass and 8 fails. With limits 0 and 8 everything below 8 passes.
    return (minimum == 0 || version >= minimum) && (maximum == 0 || version < maximum);
}

bool EndsWithEightCharacters(const std::wstring& name, const wchar_t* suffix)
{
    // The length test comes first because size() - 8 is unsigned and would wrap around for a
    // shorter name. The suffix itself must be exactly eight characters long, or the comparison
    // cannot succeed.
    return name.size() >= 8 && name.compare(name.size() - 8, 8, suffix) == 0;
}

}  // namespace

// Copies the deciding values out of the record, so that IsBaselineProviderNeeded works on plain
// data without a configuration or a session.
BaselineProviderDrivers BaselineProviderDrivers::FromRecord(const CConfigInfo::ZebBaselinePartInfo& record)
{
    BaselineProviderDrivers drivers;
    drivers.versions = record.GetVersions();
    drivers.versionMin = record.GetVersionMin();
    drivers.versionMax = record.GetVersionMax();
    drivers.secondaryVersionMin = record.GetSecondaryVersionMin();
    drivers.secondaryVersionMax = record.GetSecondaryVersionMax();
    return drivers;
}

// The tests run from the versions list to the primary range to the secondary range, and the first
// hit decides. An empty driver value is kept away from the list search, since a bare "v" would be
// found in nearly any list.
bool IsBaselineProviderNeeded(const BaselineProviderDrivers& drivers, const std::wstring& driverValue,
                              const std::wstring& secondaryValue)
{
    // The versions list is searched as text: "v2" is found in "v2.5".
    if (!drivers.versions.empty() && !driverValue.empty() &&
        drivers.versions.find(L"v" + driverValue) != std::wstring::npos)
        return true;
    if (DriverVersionInRange(driverValue, drivers.versionMin, drivers.versionMax))
        return true;
    // The secondary value is judged by its own limits alone and is never looked up in the versions
    // list. An empty value gives false here.
    return DriverVersionInRange(secondaryValue, drivers.secondaryVersionMin, drivers.secondaryVersionMax);
}

std::wstring ReadPropertyInto(MSIHANDLE session, const wchar_t* name, DWORD capacity)
{
    // The extra element makes index capacity valid, so the terminator can be written there further
    // down whatever the installer left in the buffer.
    std::vector<wchar_t> buffer(capacity + 1, L'\0');
    DWORD length = capacity;
    const UINT result = MsiGetPropertyW(session, name, buffer.data(), &length);
    // ERROR_MORE_DATA is accepted because the installer has then filled the buffer with the cut
    // value: a capacity of 24 yields at most 23 characters. Other errors read as an empty value.
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
        return std::wstring();
    buffer[capacity] = L'\0';
    return std::wstring(buffer.data());
}

// Tells whether a part that is already planned brings the provider, so that CollectInstallList
// does not add it a second time. A part with a matching code but no planned action does not cover
// it.
bool CDistribution::IsBaselineProviderCovered(const CConfigInfo::ZebBaselinePartInfo& provider)
{
    // Only the core code's length is compared: a provider code that merely starts with a part's code counts.
    const size_t length = config_.GetCoreUpgradeCode().size();
    for (CPart* part : parts_) {
        if (std::wcsncmp(part->upgradeCode.c_str(), provider.GetUpgradeCode().c_str(), length) == 0 &&
            part->HasPlannedAction())
            return true;
    }
    return false;
}

// Appends to the list without clearing it, so the caller has to pass an empty one for
// partsToInstall_ to be right. Planned parts come first, then the baseline providers that the core
// part needs.
void CDistribution::CollectInstallList(std::vector<CPart*>& list)
{
    partsToInstall_ = 0;
    for (CPart* part : parts_) {
        if (part->HasPlannedAction())
            list.push_back(part);
    }

    // Providers are looked at only when the core part itself has a planned action. With no core
    // part, or an idle one, the list is just the planned parts.
    CPart* core = GetNextPartByUpgradeCode(config_.GetCoreUpgradeCode(), 0);
    if (core && core->HasPlannedAction()) {
        // The needed providers are gathered before any is added. AddPart changes parts_, which
        // IsBaselineProviderCovered walks, so adding at once could let one new provider decide
        // about the next.
        std::vector<CConfigInfo::ZebBaselinePartInfo*> needed;
        MsiSmartPtr<MsiSession> session = GetSession();
        for (size_t i = 0; i < config_.GetBaselineProviderCount(); ++i) {
            CConfigInfo::ZebBaselinePartInfo* provider = config_.GetBaselineProvider(i);
            // Covered providers and those already installed in a newer version are skipped before
            // their driver properties are read.
            if (IsBaselineProviderCovered(*provider) || provider->IsInstalledVersionNewer())
                continue;
            const std::wstring driver =
                ReadPropertyInto(session->GetHandle(), provider->GetDriverProperty().c_str(), kDriverPropertyCapacity);
            std::wstring secondary;
            if (!provider->GetSecondaryDriverProperty().empty())
                secondary = ReadPropertyInto(session->GetHandle(), provider->GetSecondaryDriverProperty().c_str(),
                                             kSecondaryDriverPropertyCapacity);
            if (IsBaselineProviderNeeded(BaselineProviderDrivers::FromRecord(*provider), driver, secondary))
                needed.push_back(provider);
        }
        for (CConfigInfo::ZebBaselinePartInfo* provider : needed) {
            const size_t before = parts_.size();
            AddPart(provider, true);
            // AddPart is checked by its effect: parts_ must have grown and its last part must
            // carry this provider. Otherwise back() would be some other part, and that one would
            // be forced to install.
            if (parts_.size() == before || parts_.back()->configuration != provider)
                continue;
            parts_.back()->ForceInstall();
            list.push_back(parts_.back());
        }
    }
    // Taken after the providers were added, so the total includes them.
    partsToInstall_ = static_cast<int>(list.size());
}

// Fills two maps that PrepareInstallList hands to each listed part: directory paths, and property
// values from the package's own table and the user-information page. A key met twice keeps the
// later value.
void CDistribution::CollectPassThroughValues(std::map<std::wstring, std::wstring>& directories,
                                             std::map<std::wstring, std::wstring>& properties)
{
    MsiSmartPtr<MsiSession> session = GetSession();
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();

    MsiSmartPtr<MsiView> view = database->ExecuteQuery(L"SELECT Directory FROM Directory");
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        const std::wstring key = row->GetString(1).GetString();
        // Windows Installer treats only all-upper-case names as public, the kind that can be
        // handed to another package's session. Names in which a packed GUID is found are left out
        // as well.
        if (!IsAllUpperCase(key.c_str()) || FindPackedGuid(key.c_str()) != -1)
            continue;
        std::wstring path;
        GetTargetPath(key.c_str(), path);
        directories[key] = path;
    }

    view = database->ExecuteQuery(L"SELECT Property FROM Property");
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        const std::wstring name = row->GetString(1).GetString();
        if (!EndsWithEightCharacters(name, L"INCLUDED") && !EndsWithEightCharacters(name, L"DETECTED"))
            continue;
        std::wstring value;
        // The table supplies just the name. The value comes from the running session, which may
        // have changed it since the package was opened.
        GetProperty(name.c_str(), value);
        properties[name] = value;
    }

    CConfigInfo::DialogInfo* page = nullptr;
    if (config_.GetDialogInfo(2, page) && page) {
        // The dialog found under 2 may be of another type. The cast then gives null and no user
        // properties are added.
        if (const auto* userInfo = dynamic_cast<const CConfigInfo::UserInfoDialogInfo*>(page)) {
            for (const std::wstring& name : {userInfo->userProperty, userInfo->companyProperty}) {
                // A page can leave either property name empty, and there is then nothing to read
                // or pass on.
                if (name.empty())
                    continue;
                std::wstring value;
                GetProperty(name.c_str(), value);
                properties[name] = value;
            }
        }
    }

    // Runs last, when the map already holds the values collected above.
    AddMergedProperties(properties);
}
