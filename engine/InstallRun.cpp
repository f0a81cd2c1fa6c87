// CDistribution::Install: the whole install run in its twenty steps, from the disk-space check and the
// registry record through the custom executes, the part and patch loops and the linked distributions to the
// summary log's end, with the one exit code merged from every step.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "app/SystemWideLogStep.h"
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "engine/CustomExecuteEntry.h"
#include "engine/InstallListPreparation.h"
#include "engine/InstallLoop.h"
#include "engine/InstallResultMerge.h"
#include "engine/InstallUiScope.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "msi/MsiSession.h"
#include "msi/QVDistCacheInfo.h"
#include "msi/QVDistCacheList.h"
#include "msi/QVDistributionInfo.h"
#include "msi/QVProductCacheInfo.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/crt_format.h"
#include "toolbox/BuiltInDisableRules.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/StrictPath.h"

#include <ostream>

namespace {

void LogInstallRun(int level, const std::wstring& text)
{
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->GetLog(level, 0) << text << std::flush;
}

}  // namespace

int DistributionInstallServices::InstallPart(CPart& part, int, const InstallUiContext&, bool& ownReturnCode)
{
    return part.Install(&distribution_, ownReturnCode);
}

void DistributionInstallServices::CachePartInstaller(CPart& part, const std::wstring& cacheRoot)
{
    part.CacheProductInstaller(KovoToolbox::StrictPath(cacheRoot.c_str(), 16));
}

void DistributionInstallServices::RemovePartCustomExecutes(const std::wstring& productCode)
{
    distribution_.RemovePartCustomExecutes(productCode);
}

void DistributionInstallServices::ClearEndCustomExecutes()
{
    distribution_.ClearCustomExecutes();
}

bool DistributionInstallServices::ShouldApplyPatch(CPatch& patch)
{
    return patch.ShouldApply();
}

int DistributionInstallServices::InstallPatch(CPatch& patch, int, const InstallUiContext&)
{
    return patch.Install(&distribution_);
}

// Collects the list first, since each listed part is then given the settings. The list must come
// in empty.
void CDistribution::PrepareInstallList(std::vector<CPart*>& list)
{
    CollectInstallList(list);
    // Index 0 holds the directories and index 1 the properties. Every part gets the same pair.
    std::map<std::wstring, std::wstring> presets[2];
    CollectPassThroughValues(presets[0], presets[1]);
    MsiSmartPtr<MsiSession> session = GetSession();
    for (CPart* part : list)
        part->CollectInstallSettings(*session, presets);
    // A negative count means the patches have not been checked yet. A missing required patch
    // throws from here and leaves Install before the registry record is written or any part is
    // installed.
    if (requiredPatchCount_ < 0)
        CheckRequiredPatches();
}

int CDistribution::InstallSilent()
{
    // The empty context has no page window, so the questions of the loops are logged and get their
    // default answers.
    return Install(kInstallModeSilent, InstallUiContext{});
}

int CDistribution::InstallWithProgress(HWND page, INSTALLUI_HANDLERW handler, DWORD filter, void* handlerContext)
{
    return Install(kInstallModeWithPage, InstallUiContext{handler, filter, handlerContext, page});
}

// Both entry points end here. The steps share one merged code in which the most severe result
// wins, and the order matters: the list must be final before it is sorted and logged, and the
// custom-execute list must be filled before step 15 runs it.
int CDistribution::Install(int mode, const InstallUiContext& context)
{
    DistributionInstallServices ownServices(*this);
    // Services set from outside, such as a test's scripted ones, take the place of the
    // distribution's own.
    InstallLoopServices& services = installServices_ ? *installServices_ : ownServices;
    COrlaInstallerApp* app = GetOrlaApp();

    // 1.
    HWND window = context.page;
    int merged = 0;
    // A restart still pending from before counts from the start, so a run in which every step
    // succeeds returns 3010 and not 0.
    if (app && app->IsRebootPending())
        MergeInstallResult(merged, 3010);

    // 2. With the page, an earlier check that passed stands; else the space is checked now, without a page.
    if (mode == kInstallModeWithPage && !GetDiskSpaceCheckResult() && !CheckDiskSpace(nullptr))
        return 1603;

    // 3. An included certificate is installed unless the package says otherwise, and then always trusted.
    std::wstring includedName, installName;
    // The second name is read only if the first was found, so installName may be used only while
    // certificate is true.
    const bool certificate = GetCertificateString(2, includedName) && GetCertificateString(1, installName);
    // A VersionNT of 502 is Windows Server 2003. On older systems the property is left alone.
    if (certificate && EvaluateCondition(L"VersionNT >= 502") == 1) {
        std::wstring includedValue, installValue;
        GetProperty(includedName.c_str(), includedValue);
        GetProperty(installName.c_str(), installValue);
        // Only an empty value is filled in, so a choice already made, for example "0", stands.
        if (!includedValue.empty() && installValue.empty())
            SetProperty(installName.c_str(), L"1");
    }
    // Without an included certificate there is no always-trust value to read or write.
    if (certificate) {
        std::wstring trust;
        // Called with true it reads the setting into trust, and with false it writes the given
        // value.
        AccessAlwaysTrustSetting(true, trust);
        std::wstring installValue;
        // Depends on the block above, which may just have set the value to "1". A trust setting
        // that already has a value is not overwritten.
        if (GetProperty(installName.c_str(), installValue) && installValue == L"1" && trust.empty()) {
            std::wstring one = L"1";
            AccessAlwaysTrustSetting(false, one);
        }
    }

    // 4.
    const int uiMode = app ? app->GetCmdLine().GetUIMode() : 0;
    LogInstallRun(16, winFastStartup_.Disable(uiMode == 0 || uiMode == 1 || uiMode == 32));

    // 5.
    const KovoToolbox::BuiltInDisableRules& rules = KovoToolbox::BuiltInDisableRules::Instance();
    for (size_t i = 0; i < rules.GetCount(); ++i) {
        const KovoToolbox::DisableRule& rule = rules.GetAt(i);
        if (!rule.DoesPropertyToRegistryKeyReadWrite())
            continue;
        std::wstring value;
        // Done before any part is installed, and only for rules whose property could be read.
        if (GetProperty(rule.GetProperty().c_str(), value))
            rule.WriteRegistryValue(value.c_str());
    }

    // 6.
    std::vector<CPart*> list;
    PrepareInstallList(list);
    PopulateCustomExecuteList();
    CaptureLinkedDistributionProperties();

    // 7.
    if (record_) {
        // Both marks have to be set before WriteToRegistry, or the stored record would lack them.
        if (IsXkbBuilt())
            record_->SetBuiltByXKB(true);
        if (IsOemBuilt())
            record_->SetBuiltByOEM(true);
        record_->WriteToRegistry();
    }

    // 8.
    if (app && app->GetCmdLine().GetRegisterDistribution() != 0) {
        const CConfigInfo::DistributionInfo* info = config_.GetDistributionInfo();
        // The distribution's folder: the one that holds its identification file.
        std::wstring folder;
        if (info)
            info->GetIdFileFolder(folder);
        // Bit 2 of the command-line value asks for removal on uninstall: 1 registers with 0, while
        // 2 and 3 register with 1.
        const DWORD deleteOnUninstall = (app->GetCmdLine().GetRegisterDistribution() & 2) ? 1 : 0;
        if (info && QVDistCacheList::Instance())
            QVDistCacheList::Instance()->AddOrReplace(
                QVDistCacheInfo(info->GetPackageGuid().c_str(), folder.c_str(), deleteOnUninstall));
    }

    // 9.
    for (CPart* part : list)
        part->ComputeOrderCategory();
    // InstallParts follows this order and switches volume wherever the next part lies on a
    // different one, so the sort also decides how often a medium is asked for.
    SortPartsForInstall(list);

    // 10.
    if (app && !app->GetLogFilePath().empty()) {
        LogInstallRun(16, L"\nLogging final part install order:");
        for (CPart* part : list)
            LogInstallRun(16, win32::FormatW(L"Vol: %d Path: %s", part->configuration->GetVolume(),
                                             part->configuration->GetPathForLanguage().c_str()));
    }

    // 11.
    KovoToolbox::StrictPath cacheRoot(16);
    // A failure here is logged and the run goes on, because the folder serves only the caching of
    // installers.
    if (QVProductCacheInfo::GetCacheRootFolder(cacheRoot) < 0)
        LogInstallRun(2, L"Couldn't get the product caching root dir");
    LogInstallRun(16, std::wstring(L"The KI product caching root dir is: ") + cacheRoot.GetString());

    // 12.
    if (CConfigInfo::PartInfo* mergedRecord = config_.GetMergedPartInfo())
        mergedRecord->CloseSession();

    // 13.
    RecordFeatureChanges();

    // 14.
    if (app && !app->GetLogFilePath().empty())
        MsiEnableLogW(app->GetMsiLogModeFlags(), app->GetLogFilePath().c_str(), app->GetMsiLogAttributes() | 1);
    else
        MsiEnableLogW(0, nullptr, 0);

    // 15.
    CustomExecutePage prePage;
    prePage.window = window;
    // Uses the list that PopulateCustomExecuteList filled in step 6. Without a window it gets a
    // null page.
    CustomExecute(0, window ? &prePage : nullptr);

    // 16.
    bool abort = false;
    // InstallParts clears abort at its start and sets it when the user stops or a medium is
    // refused. The steps below read it.
    MergeInstallResult(merged, InstallParts(list, abort, mode, context, services, cacheRoot.GetString()));

    // 17.
    currentPart_ = nullptr;
    // With abort already set the patch loop does not start and returns 0, which leaves the merged
    // code unchanged.
    MergeInstallResult(merged, InstallPatches(abort, mode, context, services));

    // 18.
    if (app && !app->ValidateInstalledProductVersions()) {
        // The code 1223 ranks with the other failures: it replaces 0, 3010, 1641 or 1602, but an
        // earlier 1603 stays. This branch also skips the linked distributions and the clean-up.
        MergeInstallResult(merged, 1223);
    } else if (!abort) {
        if (uiMode == 4) {
            const int linked = InstallLinkedDistributions(mode, context);
            if ((linked == 3010 || linked == 1641) && app)
                app->SetRebootPending(true);
            // A cancelled linked distribution does not turn the result of the main run into a
            // cancelled one. Its other codes are merged as usual.
            if (linked != 1602)
                MergeInstallResult(merged, linked);
        }
        // Skipped after an abort. It still runs when a package failed and the user chose to go on.
        CleanUpInstalledRecords();
    }

    // 19.
    if (app) {
        // Reached after an abort too, so the summary log gets its code and end time. Only the
        // early return of the disk-space check and an exception bypass it.
        SystemWideLogStep step(app);
        const std::wstring code = win32::FormatW(L"%d", merged);
        app->SetSystemWideLogReturnCode(code.c_str());
        app->SetSystemWideLogReturnCodeText(code.c_str());
        app->SetSystemWideLogEnd(KovoToolbox::GetTimeStampText());
    }

    // 20.
    return merged;
}
