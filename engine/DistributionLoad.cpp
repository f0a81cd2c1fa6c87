// The load: the configuration becomes parts, patches, volumes and the distribution record, and the install order
// of the parts.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "app/VersionUtilities.h"
#include "config/ConfigLog.h"
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "config/PatchInfo.h"
#include "engine/EngineMessageBox.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "msi/QVDistributionInfo.h"
#include "msi/QVDistributionPartInfo.h"
#include "msi/QVPatchInfo.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/message_box.h"
#include "platform/win32/module.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/StrictPath.h"
#include "toolbox/WindowsVersion.h"

#include <algorithm>
#include <vector>

namespace {

// Turns a read configuration into the engine's objects: the distribution record, the parts and
// patches with their look-ups, and the list of volumes with their labels. PopulateFromIniInfo
// drives this in a fixed order: the record must exist before parts and patches are added to it,
// and the volumes come last because their labels may be taken from the parts. An abort request or
// a missing common folder ends the load with an exception. ComparePartOrder and
// SortPartsForInstall stand apart from the load and put a given list of parts into install order.
const wchar_t* LoadTimeStamp()
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    return stamp ? stamp : L"";
}

// Callers pass the text without its final full stop, which is added here before the time stamp.
void LogLoadProgress(const wchar_t* text)
{
    ConfigLog(16) << L"***Progress Info*** " << text << L". " << LoadTimeStamp() << std::flush;
}

// The program's string 24 with the folder in place of its "%s".
std::wstring MissingDedupingFolderText(const std::wstring& folder)
{
    // If the string cannot be loaded, the built-in English sentence is used, so the user still
    // learns which folder is missing.
    wchar_t buffer[1024] = {};
    std::wstring text = LoadStringW(AfxGetResourceHandle(), 24, buffer, 1024) > 0
                            ? std::wstring(buffer)
                            : std::wstring(L"The installer seems to be copied from a larger installer, and is "
                                           L"missing the \"%s\" directory.");
    // Only the first placeholder is replaced, and a text without one is returned unchanged.
    const size_t insert = text.find(L"%s");
    if (insert != std::wstring::npos)
        text.replace(insert, 2, folder);
    return text;
}

// Ignores case. An empty prefix never matches, so an unknown root cuts nothing off a path.
bool StartsWithRootNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return !prefix.empty() && text.size() >= prefix.size() &&
           _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

unsigned RecordVolume(int volume)
{
    return static_cast<unsigned>(volume);
}

}  // namespace

// The label comes from the distribution's own settings or, failing that, from the first part on
// this volume that supplies a non-empty one. A volume that gets no label from either is an error,
// so a constructed volume always has a label.
DistributionVolume::DistributionVolume(unsigned volume, const CConfigInfo::DistributionInfo* distribution,
                                       const std::vector<CPart*>& parts)
    : number(volume), info(distribution)
{
    if (distribution == nullptr || !distribution->GetVolumeLabel(static_cast<int>(volume), label) || label.empty()) {
        // The failed look-up may have left text behind, and the check after the loop relies on an
        // empty label meaning that none was found.
        label.clear();
        for (const CPart* part : parts) {
            // Parts without a configuration have no volume number and are passed over.
            if (part->configuration && RecordVolume(part->configuration->GetVolume()) == volume &&
                part->GetFirstVolumeLabel(label) && !label.empty())
                break;
            label.clear();
        }
    }
    if (label.empty())
        throw ValueOutOfRange(__FILE__, __LINE__, L"Volume Number", volume);
}

// The configuration must outlive this object's use of it, since parts keep pointers to their
// records. The progress callback is optional; it is called once at the start and again while the
// parts are read.
void CDistribution::PopulateFromIniInfo(CConfigInfo& config, ProgressFunction progress, void* context)
{
    if (progress)
        progress(context, 1);
    // The trailing backslash lets relative paths be joined to the root directly.
    rootPath_ = config.GetRootPath().GetText();
    AddTrailingBackslash(rootPath_);

    CConfigInfo::DistributionInfo* distribution = config.GetDistributionInfo();
    if (distribution && !distribution->GetCommonProductsDir().IsEmpty()) {
        KovoToolbox::StrictPath folder(rootPath_.c_str(), 16);
        folder.Append(distribution->GetCommonProductsDir().GetString(), 16);
        if (!DirectoryExists(folder.GetString())) {
            // The abort is signalled before the message box opens, so it is already in force while
            // the box waits for the user.
            SignalAbort();
            const std::wstring text = MissingDedupingFolderText(folder.GetString());
            ShowEngineMessageBox(text.c_str(), L"Initialization aborted.", MB_OK | MB_ICONERROR);
            throw OperationAborted(__FILE__, __LINE__, text.c_str(), L"Initialization aborted.");
        }
    }

    // This has to come before the parts are read below, which work from the same configuration.
    if (KovoToolbox::IsWow64())
        if (CConfigInfo::PartInfo* merged = config.GetMergedPartInfo())
            merged->ConvertTo64bitMSI();

    LogLoadProgress(L"Start: Creating the QVDistributionInfo object");
    record_ = std::make_unique<QVDistributionInfo>();
    LogLoadProgress(L"End: Creating the QVDistributionInfo object");
    LogLoadProgress(L"Start: Calling QVDistributionInfo methods");
    FillDistributionRecord(config);
    LogLoadProgress(L"End: Calling QVDistributionInfo methods");

    if (COrlaInstallerApp* app = GetOrlaApp()) {
        const std::wstring logFile = app->GetLogFilePath();
        // Logging is switched on only if it was asked for and a file is named; the lowest
        // attribute bit is added to whatever the application set.
        if (app->IsCostLogEnabled() && !logFile.empty())
            MsiEnableLogW(app->GetMsiLogModeFlags(), logFile.c_str(), app->GetMsiLogAttributes() | 1);
    }
    // Windows Installer shows no interface of its own from here on.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    DecideCostingSource();

    unsigned highestVolume = 0;
    LogLoadProgress(L"Start: Creating CPart objects");
    for (size_t i = 0; i < config.GetPartCount(); ++i) {
        // Checked before each part, so a cancel takes effect after at most one more part has been
        // read.
        if (IsAborted())
            throw OperationAborted(__FILE__, __LINE__, L"CDistribution::PopulateFromIniInfo",
                                   L"Initialization aborted.");
        CConfigInfo::PartInfo* record = config.GetPartInfo(i);
        AddPart(record, false);
        // Reports on the first part and then on every tenth: i = 0, 10, 20 and so on.
        if (progress && i % 10 == 0)
            progress(context, 1);
        // Counts the volume even if AddPart did not keep the part.
        highestVolume = std::max(highestVolume, RecordVolume(record->GetVolume()));
    }
    LogLoadProgress(L"End: Creating CPart objects");

    for (size_t i = 0; i < config.GetPatchCount(); ++i) {
        CConfigInfo::PatchInfo* record = config.GetPatchInfo(i);
        AddPatch(record);
        highestVolume = std::max(highestVolume, RecordVolume(record->GetVolume()));
    }

    // Volumes are numbered from 1 without gaps. With parts on volumes 1 and 3 only, volume 2 is
    // created too, and as no part can name it, its label must come from the distribution's
    // settings or the load fails. A record on volume 0 adds no volume.
    for (unsigned volume = 1; volume <= highestVolume; ++volume)
        volumes_.emplace_back(volume, distribution, parts_);
}

// Needs record_ and rootPath_ to be set already. Without distribution settings the record stays as
// it was created.
void CDistribution::FillDistributionRecord(CConfigInfo& config)
{
    const CConfigInfo::DistributionInfo* distribution = config.GetDistributionInfo();
    if (distribution == nullptr)
        return;
    record_->SetDistributionGUID(distribution->GetGuid().c_str());
    record_->SetDistPackageGUID(distribution->GetPackageGuid().c_str());

    std::wstring languages;
    // A forced language replaces the whole list with the single interface language; otherwise the
    // ids are joined with commas, as in 1033,1031.
    if (distribution->IsLanguageForced()) {
        languages = std::to_wstring(distribution->GetUILanguage());
    } else {
        for (LANGID language : distribution->GetLanguages()) {
            if (!languages.empty())
                languages += L',';
            languages += std::to_wstring(language);
        }
    }
    record_->SetDistributionLanguage(languages.c_str());

    wchar_t version[21] = {};
    FormatVersionPair(distribution->GetVersion(), version, 21, 4);
    record_->SetDistributionVersion(version);

    // The folder of the id file is the root of volume 1 and also the base for the program's path
    // below.
    std::wstring volumeRoot;
    distribution->GetIdFileFolder(volumeRoot, rootPath_.c_str());
    record_->SetVolumeRoot(1, volumeRoot.c_str());

    wchar_t program[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring exePath(program, std::min<DWORD>(length, MAX_PATH));
    if (StartsWithRootNoCase(exePath, volumeRoot))
        exePath.erase(0, volumeRoot.size());
    record_->SetExePath(exePath.c_str());
    record_->SetTitle(distribution->GetTitle().c_str());
}

// Without DOINSTALLVALIDATE the installer does the costing only if the command line asks for it;
// with the property set, it does so unless the command line asks for the engine. The method only
// ever switches installer costing on, so a flag that is already set stays set.
void CDistribution::DecideCostingSource()
{
    std::wstring validate;
    GetProperty(L"DOINSTALLVALIDATE", validate);
    COrlaInstallerApp* app = GetOrlaApp();
    const bool askedForEngine = app && app->GetCmdLine().IsEngineCostingRequested();
    const bool askedForInstaller = app && app->GetCmdLine().IsInstallerCostingRequested();
    if (validate.empty() ? askedForInstaller : !askedForEngine)
        useInstallerCosting_ = true;
}

// Reads one part and takes it into the list and both look-ups. With baselineProvider set, the
// record must really be a ZebBaselinePartInfo, because it is cast without a check.
void CDistribution::AddPart(CConfigInfo::PartInfo* record, bool baselineProvider)
{
    CPart* part = nullptr;
    try {
        MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
        // Held in a plain pointer declared outside the try block, so that the handler can delete a
        // part whose reading failed half-way.
        part = new CPart();
        const bool read =
            baselineProvider
                ? part->PopulateZebBaseProviderPart(*database, this,
                                                    static_cast<CConfigInfo::ZebBaselinePartInfo*>(record))
                : part->Populate(*database, this, record);
        // The record gets an entry even if the part is dropped just below, so it can list parts
        // for which no CPart exists.
        if (record_)
            record_->AddPart(QVDistributionPartInfo(part->productCode.c_str(), part->packageCode.c_str(),
                                                record->GetPathForLanguage().c_str(),
                                                std::to_wstring(part->language).c_str(), part->productVersion.c_str(),
                                                0, record->GetVolume()));
        if (!read) {
            delete part;
            return;
        }
        // Once the part is in the list it belongs there. Clearing the local pointer keeps the
        // handler from deleting a part the list still holds if one of the look-ups throws.
        parts_.push_back(part);
        CPart* kept = part;
        part = nullptr;
        // A second part with the same product code replaces the first in this look-up, while parts
        // that share an upgrade code are collected side by side.
        partsByProductCode_[kept->productCode] = kept;
        partsByUpgradeCode_[kept->upgradeCode].push_back(kept);
    } catch (...) {
        // Deletes nothing if the part was never created or has already been handed to the list.
        delete part;
        ConfigLog(2) << L"Error: Exception in function " << L"CDistribution::AddPart" << L". ProductCode="
                     << record->GetProductCodeForLanguage() << std::flush;
        throw;
    }
}

void CDistribution::AddPatch(CConfigInfo::PatchInfo* record)
{
    try {
        MsiSmartPtr<MsiDatabase> database = GetSession()->GetActiveDatabase();
        // The patch is freed by itself if Populate throws; after that the list takes it over.
        auto patch = std::make_unique<CPatch>();
        patch->Populate(*database, this, record);
        patches_.push_back(patch.release());
        const CPatch* added = patches_.back();
        std::vector<const wchar_t*> targets;
        for (const std::wstring& target : record->GetTargets())
            targets.push_back(target.c_str());
        // The section name identifies the patch within the distribution and names its registry subkey.
        if (record_)
            record_->AddPatch(QVPatchInfo(record->GetSectionName().c_str(), record->GetProductId().c_str(),
                                      record->GetProductCode().c_str(), added->patchVersion.c_str(),
                                      record->GetPatchCode().c_str(), record->GetType().c_str(),
                                      record->GetPath().c_str(), static_cast<int>(targets.size()), targets.data(),
                                      record->GetVolume()));
    } catch (...) {
        ConfigLog(2) << L"Error: Exception in function " << L"CDistribution::AddPatch" << L". ProductCode="
                     << record->GetProductCode() << std::flush;
        throw;
    }
}

// Compares by category, then volume, then baseline provider, then section name; the first
// difference decides. A part of a lower category therefore goes first even if it lies on a later
// volume.
bool CDistribution::ComparePartOrder(const CPart* a, const CPart* b)
{
    // Compared as unsigned numbers, so a negative category would sort after the others.
    const unsigned orderA = static_cast<unsigned>(a->orderCategory);
    const unsigned orderB = static_cast<unsigned>(b->orderCategory);
    if (orderA != orderB)
        return orderA < orderB;
    const CConfigInfo::PartInfo* recordA = a->configuration;
    const CConfigInfo::PartInfo* recordB = b->configuration;
    // Parts without a configuration go last within their category. Two of them count as equal,
    // which the sort needs for a consistent order.
    if (recordA == nullptr || recordB == nullptr)
        return recordA != nullptr && recordB == nullptr;
    // Keeping the parts of one volume together avoids going back to an earlier disc within a
    // category.
    if (recordA->GetVolume() != recordB->GetVolume())
        return recordA->GetVolume() < recordB->GetVolume();
    // On the same volume, baseline providers follow the other parts.
    if (recordA->IsBaselineProvider() != recordB->IsBaselineProvider())
        return !recordA->IsBaselineProvider();
    return recordA->GetSectionName() < recordB->GetSectionName();
}

// The stable sort keeps parts that compare equal in the order they had in the list.
void CDistribution::SortPartsForInstall(std::vector<CPart*>& parts)
{
    std::stable_sort(parts.begin(), parts.end(), &CDistribution::ComparePartOrder);
}
