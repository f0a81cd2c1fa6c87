// The properties the engine hands the merged session at load: the configuration's and the command line's values,
// the disable rules' registry values, what is known about installed versions of this distribution and this run,
// and whether a development environment is on the machine.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "app/VersionUtilities.h"
#include "config/ConfigLog.h"
#include "config/DistributionInfo.h"
#include "config/LinkedDistributionInfo.h"
#include "config/PartInfo.h"
#include "engine/Part.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVDistributionInfo.h"
#include "msi/QVDistributionList.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "toolbox/BuiltInDisableRules.h"
#include "toolbox/KovoInstallerSettings.h"
#include "toolbox/VersionNumber.h"

#include <cwchar>

namespace {

// The requested-path rows the engine reads itself, whether or not a package asked for them.
const wchar_t* const kEngineRequestedPaths[] = {L"QVPRODUCTCACHEDIR", L"QVPUBAPPDATADIR", L"VNDETECTED",
                                                L"VNDETECTED64",      L"SEQUORADETECTED", L"TPXDETECTED"};

// Adds a temporary row to QVPathsRequested for each listed name that no package has entered.
// Windows Installer keeps such rows only while the database is open, so the stored tables stay as
// they were. If either of the two path tables is absent, nothing is added.
void AddEngineRequestedPaths(MsiSmartPtr<MsiDatabase> database)
{
    if (!database->TableExists(L"QVPathsRequested") || !database->TableExists(L"QVPathsDir"))
        return;
    for (const wchar_t* name : kEngineRequestedPaths) {
        MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
        parameters->SetString(1, name);
        MsiSmartPtr<MsiView> view =
            database->ExecuteQuery(L"SELECT Property_ FROM QVPathsRequested WHERE Property_=?", parameters);
        // A name that already has a row is passed over, so that it is not entered a second time.
        if (view->Fetch())
            continue;
        MsiSmartPtr<MsiRecord> row = MsiRecord::Create(1);
        row->SetString(1, name);
        // The view that just found no row also takes the insert. Its query selects the single
        // column Property_, so the record has one field.
        view->Modify(MSIMODIFY_INSERT_TEMPORARY, row);
    }
}

// a.b.c of the running program as a×100 + min(b,9)×10 + min(c,9).
std::wstring ProgramShortVersion()
{
    // The buffer is zeroed and one character longer than the size passed on, so the path stays
    // terminated even when Windows cuts it at MAX_PATH.
    wchar_t program[MAX_PATH + 1] = {};
    KovoToolbox::VersionNumber version;
    if (GetModuleFileNameW(nullptr, program, MAX_PATH))
        version.ReadFromFile(program);
    const ULONGLONG value = version.GetValue();
    return std::to_wstring(KovoToolbox::MakeShortVersion(static_cast<unsigned>(value >> 48),
                                                         static_cast<unsigned>((value >> 32) & 0xFFFF),
                                                         static_cast<unsigned>((value >> 16) & 0xFFFF)));
}

// A failure other than a missing key or value is worth a line: the answer then says "no" for a reason.
void LogClientAdeFailure(const wchar_t* what, LSTATUS status)
{
    ConfigLog(2) << L"Error: " << what << L" of HKLM\\SOFTWARE\\Quorvant\\Common\\Installer\\XKB\\ClientADEs "
                 << L"cannot be read (error " << status << L")." << std::flush;
}

// Only the first subkey is looked at, and it counts when it has a ProductCode value, whatever that
// value holds. Each failure ends in "no", so a caller cannot tell an unreadable key from an absent
// one except by the log.
bool HasClientAdeProduct()
{
    HKEY ades = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Common\\Installer\\XKB\\ClientADEs", 0,
                                   KEY_READ, &ades);
    if (status != ERROR_SUCCESS) {
        if (status != ERROR_FILE_NOT_FOUND)
            LogClientAdeFailure(L"the key", status);
        return false;
    }
    bool found = false;
    wchar_t name[256] = {};
    DWORD length = 256;
    // Index 0 asks for the first subkey. A registry key name has at most 255 characters, so 256
    // with the terminator is enough.
    status = RegEnumKeyExW(ades, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) {
        HKEY first = nullptr;
        status = RegOpenKeyExW(ades, name, 0, KEY_READ, &first);
        if (status == ERROR_SUCCESS) {
            // With no buffers given, the query only tests whether the value exists.
            status = RegQueryValueExW(first, L"ProductCode", nullptr, nullptr, nullptr, nullptr);
            found = status == ERROR_SUCCESS;
            if (!found && status != ERROR_FILE_NOT_FOUND)
                LogClientAdeFailure(L"the value ProductCode of the first subkey", status);
            RegCloseKey(first);
        } else {
            LogClientAdeFailure(L"the first subkey", status);
        }
    } else if (status != ERROR_NO_MORE_ITEMS) {
        // A key without subkeys answers ERROR_NO_MORE_ITEMS, which is an ordinary "no" and does
        // not come here.
        LogClientAdeFailure(L"the first subkey", status);
    }
    RegCloseKey(ades);
    return found;
}

}  // namespace

// The order sets the precedence. The command line follows the configuration, so it has the last
// word on a name both carry, and the registry values of the disable rules come after both because
// they only fill gaps.
void CDistribution::SetPropertyValues()
{
    for (CPart* part : parts_) {
        if (part->configuration == nullptr)
            continue;
        // These values are handed over with the part's product code, unlike the ones below, which
        // are set for the distribution as a whole.
        for (const auto& [name, value] : part->configuration->GetProperties())
            SetPartProperty(part->productCode, name, value);
    }
    if (const CConfigInfo::DistributionInfo* info = config_.GetDistributionInfo())
        for (const auto& [name, value] : info->GetMergedProperties())
            SetProperty(name.c_str(), value.c_str());
    if (COrlaInstallerApp* app = GetOrlaApp())
        for (const auto& [name, value] : app->GetCmdLine().GetProperties())
            SetProperty(name.c_str(), value.c_str());

    const KovoToolbox::BuiltInDisableRules& rules = KovoToolbox::BuiltInDisableRules::Instance();
    for (size_t i = 0; i < rules.GetCount(); ++i) {
        const KovoToolbox::DisableRule& rule = rules.GetAt(i);
        std::wstring current;
        // A property that already has a value, for instance from the command line, is not replaced
        // by what the registry remembers. The text read into current is not used; only the answer
        // counts.
        if (!rule.DoesPropertyToRegistryKeyReadWrite() || GetProperty(rule.GetProperty().c_str(), current))
            continue;
        const std::wstring stored = rule.ReadRegistryValue();
        // An empty registry value leaves the property unset instead of setting it to an empty
        // text.
        if (!stored.empty())
            SetProperty(rule.GetProperty().c_str(), stored.c_str());
    }

    AddEngineRequestedPaths(GetSession()->GetActiveDatabase());
}

// Looks through the recorded distributions for those with this one's GUID, then tells the session
// what was found and how this run was started. It also fills members that are read later: the
// installer version text, the two build texts and the suite answers.
void CDistribution::SetDistributionProperties()
{
    const CConfigInfo::DistributionInfo* info = config_.GetDistributionInfo();
    const std::wstring guid = info ? info->GetGuid() : std::wstring();
    // The version as the installed-distribution records write it: four dotted numbers.
    wchar_t ownVersion[21] = {};
    FormatVersionPair(info ? info->GetVersion() : 0, ownVersion, 21, 4);

    const QVDistributionInfo* newest = nullptr;
    uint64_t newestVersion = 0;
    bool sameVersion = false;
    if (QVDistributionList* installed = QVDistributionList::Instance()) {
        for (int i = 0; i < installed->GetCount(); ++i) {
            const QVDistributionInfo* entry = installed->GetAt(i);
            if (entry == nullptr || !win32::EqualsNoCase(entry->GetDistributionGUID(), guid))
                continue;
            const uint64_t version = ParseVersionString(entry->GetDistributionVersion());
            // The test for null lets the first match count even when its version is read as 0. Of
            // two entries with equal versions the earlier one is kept.
            if (newest == nullptr || version > newestVersion) {
                newest = entry;
                newestVersion = version;
            }
            // The texts are compared, not the numbers: "2.5" is not the version "2.5.0.17" recorded it was.
            if (std::wcscmp(entry->GetDistributionVersion(), ownVersion) == 0)
                sameVersion = true;
        }
    }
    if (newest != nullptr) {
        SetProperty(L"QVTHISDISTRIBUTIONDETECTED", L"YES");
        SetProperty(L"QVTHISDISTRIBUTIONINSTALLEDVERSION", newest->GetDistributionVersion());
        SetProperty(L"QVTHISDISTRIBUTIONINSTALLEDTITLE", newest->GetTitle());
    } else {
        // The installed version and title are not set in this case, so packages have to test the
        // detected property first.
        SetProperty(L"QVTHISDISTRIBUTIONDETECTED", L"NO");
    }
    SetProperty(L"QVTHISDISTRIBUTIONSAMEVERSIONDETECTED", sameVersion ? L"YES" : L"NO");

    COrlaInstallerApp* app = GetOrlaApp();
    if (app != nullptr && app->GetCmdLine().OpenOnFeatureTree())
        SetProperty(L"QVRUNNINGINMAINTENANCEMODE", L"1");
    // 32767 is the highest install level Windows Installer knows, so each feature with a level
    // from 1 up is within it. Features with level 0 stay disabled.
    SetProperty(L"INSTALLLEVEL", L"32767");
    SetProperty(L"QVKOVOLANGID", std::to_wstring(info ? info->GetUILanguage() : 0).c_str());
    SetProperty(L"QVRUNNINGINMERGED", L"1");
    if (app != nullptr && app->GetCmdLine().GetUIMode() <= 1)
        SetProperty(L"QVRUNNINGINSILENTMODE", L"1");
    SetProperty(L"QVKOVODISTTITLE", info ? info->GetTitle().c_str() : L"");
    std::wstring root = config_.GetRootPath().GetString();
    if (!root.empty() && root.back() != L'\\')
        root += L'\\';
    SetProperty(L"QVKOVODISTROOT", root.c_str());
    SetProperty(L"QVKOVOINIPATH", config_.GetIniDocument().GetPath().c_str());
    if (app != nullptr && app->GetCmdLine().ValidatePathsTable())
        SetProperty(L"QVPATHSVALIDATEDIRTABLE", L"1");
    installerVersionText_ = ProgramShortVersion();
    SetProperty(L"QVKOVOINSTALLERVERSIONNUMERIC", installerVersionText_.c_str());

    GetProperty(L"QVXKBBUILTDIST", xkbBuiltText_);
    GetProperty(L"QVOEMBUILTDIST", oemBuiltText_);
    // Called for its effect: the first call reads the suite version and the suite flag from the
    // session and keeps both. The answer itself is not needed here.
    IsRunningInSuite();
}

// Asks the session property first, then the registry, then the detection results; the first
// positive answer ends the search.
bool CDistribution::IsDevelopmentEnvironmentDetected()
{
    std::wstring value;
    // Any value except exactly "0" counts as yes, an unusual text included. Without the property
    // the search goes on.
    if (GetProperty(L"QVXkbClientADE", value) && value != L"0")
        return true;
    if (HasClientAdeProduct())
        return true;
    // These four names are among the rows that AddEngineRequestedPaths adds, so they are requested
    // even when no package does so.
    for (const wchar_t* name : {L"VNDETECTED", L"VNDETECTED64", L"TPXDETECTED", L"SEQUORADETECTED"})
        if (GetProperty(name, value) && win32::EqualsNoCase(value, L"YES"))
            return true;
    return false;
}

// Settles on 0, 1 or 2. The value 3 is only a step on the way and means that the development
// environment decides. The command line's cache mode comes before the saved setting, and its
// choice about product installers comes before both.
void CDistribution::DecideProductCaching()
{
    std::wstring folder;
    GetProperty(L"QVPUBAPPDATADIR", folder);
    KovoInstallerSettings settings(folder);
    COrlaInstallerApp* app = GetOrlaApp();
    const int requested = app ? app->GetCmdLine().GetInstallCacheMode() : 0;  // 1 enable, 2 disable, 3 once
    int mode = 3;
    if (requested == 1 || requested == 2) {
        // The request numbers and the mode numbers differ: request 1 is saved as mode 2, request 2
        // as mode 3. A failed save is only logged, and the mode still holds for this run.
        mode = requested == 1 ? 2 : 3;
        try {
            settings.SetCacheProductsAtInstall(static_cast<DWORD>(mode));
            settings.Save();
        } catch (const std::exception& error) {
            ConfigLog(2) << L"Error: the product-caching setting could not be saved: " << error.what() << std::flush;
        }
    } else if (requested == 3) {
        // Same mode as for request 1, but nothing is saved, so the next run goes by the old
        // setting again.
        mode = 2;
    } else {
        const DWORD saved = settings.GetCacheProductsAtInstall();
        // A saved number above 3 is treated as 3: a stored 7 ends as 1 with a development
        // environment and as 0 without.
        mode = saved <= 3 ? static_cast<int>(saved) : 3;
    }
    if (mode == 3)
        mode = IsDevelopmentEnvironmentDetected() ? 1 : 0;
    const int cacheInstallers = app ? app->GetCmdLine().GetCacheProductInstallers() : -1;
    // Only 1 and 0 change the mode; other values, such as the -1 used without an application,
    // leave it. A setting saved above stays saved.
    if (cacheInstallers == 1)
        mode = 2;
    else if (cacheInstallers == 0)
        mode = 0;
    productCachingMode_ = mode;
}

// Takes a snapshot of the session's values for the linked distributions, and does nothing when
// there are none. Because emplace keeps an existing entry, a second call does not refresh a name
// that was captured before.
void CDistribution::CaptureLinkedDistributionProperties()
{
    const CConfigInfo::LinkedDistributionInfo* linked = config_.GetLinkedDistributionInfo();
    if (linked == nullptr || linked->GetLinkedDistributions().GetCount() == 0)
        return;
    for (const std::wstring& name : linked->GetProperties()) {
        std::wstring value;
        GetProperty(name.c_str(), value);
        linkedProperties_.emplace(name, value);
    }
}

// Uses the configuration and the command line only as lists of names. The values come from the
// session as it is now, so changes made since SetPropertyValues are included.
void CDistribution::AddMergedProperties(std::map<std::wstring, std::wstring>& properties)
{
    auto capture = [&](const std::map<std::wstring, std::wstring>& names) {
        for (const auto& entry : names) {
            std::wstring value;
            GetProperty(entry.first.c_str(), value);
            // A name already in the caller's map keeps its value, as emplace does not overwrite.
            properties.emplace(entry.first, value);
        }
    };
    if (const CConfigInfo::DistributionInfo* info = config_.GetDistributionInfo())
        capture(info->GetMergedProperties());
    if (COrlaInstallerApp* app = GetOrlaApp())
        capture(app->GetCmdLine().GetProperties());
}
