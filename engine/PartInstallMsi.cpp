// The run of a part's package: the command line and its log block, the volume cache, MsiInstallProductW, the
// result in the log, the installation summary log and the part; and the entry that checks the part's files and
// hands a part that runs its own installer to it.
#include "engine/Part.h"

#include "app/OrlaInstallerApp.h"
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "engine/Distribution.h"
#include "engine/EngineMessageBox.h"
#include "engine/PartInstallCommandLine.h"
#include "platform/installer/msi_install_api.h"
#include "toolbox/GeneralUtilities.h"

namespace {

std::wostream& PartInstallLog(int level, int wrapWidth)
{
    if (COrlaInstallerApp* app = GetOrlaApp())
        return app->GetLog(level, wrapWidth);
    // A stream without a buffer discards what is written, so callers can log without testing for
    // the application. One per thread avoids sharing its state between threads.
    thread_local std::wostream dropped(nullptr);
    return dropped;
}

const wchar_t* InstallTimeStamp()
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    // Streaming a null character pointer is undefined, so a missing stamp becomes empty text.
    return stamp != nullptr ? stamp : L"";
}

// The file name of a package path: the text after its last backslash or colon.
std::wstring PackageFileName(const std::wstring& path)
{
    // Both D:\msi\a.msi and D:a.msi give a.msi; a path without either separator is returned whole.
    const size_t separator = path.find_last_of(L"\\:");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

}  // namespace

int CPart::InstallMsi(CDistribution* owner)
{
    // Set before the command line is built, because the feature lists and the language transform
    // are read through this pointer.
    distribution = owner;
    // Built once, so the logged pieces are the ones that the package run receives.
    const PartCommandLine line = BuildPartCommandLine(*this);
    PartInstallLog(16, 0) << L"--- Installing Part " << productName << L" ---\n" << InstallTimeStamp() << std::flush;
    PartInstallLog(0x1010, 100) << L"ADDLOCAL: " << line.addLocal << L"\n"
                                << L"ADDSOURCE: " << line.addSource << L"\n"
                                << L"ADVERTISE: " << line.advertise << L"\n"
                                << L"REMOVE: " << line.remove << L"\n"
                                << L"REINSTALL: " << line.reinstall << L"\n"
                                << L"REINSTALLMODE: " << line.reinstallMode << L"\n"
                                << L"Directories: " << line.directories << L"\n"
                                << L"Properties: " << line.properties << L"\n"
                                << std::flush;

    const CConfigInfo* config = configuration->GetConfig();
    const CConfigInfo::DistributionInfo* info = config != nullptr ? config->GetDistributionInfo() : nullptr;
    // The source lists are written before the run, so that the installer finds the part's volumes
    // in them if it needs the source.
    UpdateVolumeCache(info != nullptr ? info->GetTitle() : std::wstring());
    std::wstring packagePath;
    // IncorrectVolume leaves from here, before the package starts: the log block has no closing
    // lines and lastResult keeps its old value.
    GetPackagePath(packagePath);
    // The Windows Installer code is passed on unchanged, so success is not only 0: 3010, for
    // example, means done but a restart is required.
    const int result = static_cast<int>(MsiInstallProductW(packagePath.c_str(), line.Line().c_str()));

    PartInstallLog(16, 0) << L"Part returned " << result << L"\n--- Finished Running Part " << productName
                          << L" ---\n" << InstallTimeStamp() << std::flush;
    // The summary log gets only the file name of the package, with the result as text.
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->AddSystemWideLogMsi(PackageFileName(configuration->GetPathForLanguage()).c_str(),
                                 std::to_wstring(result).c_str());
    lastResult = result;
    return result;
}

void CPart::CollectInstallSettings(MsiSession& session, const std::map<std::wstring, std::wstring> presets[2])
{
    // Only one kind of setting is gathered, matching the branch that Install takes later: commands
    // for a part with its own installer, otherwise the maps that BuildPartCommandLine reads.
    if (runsOwnInstaller)
        Collect3rdPartyCommands(session, presets);
    else
        CollectDirectoriesAndProperties(session, presets);
}

int CPart::Install(CDistribution* owner, bool& executableLaunched)
{
    executableLaunched = false;
    distribution = owner;
    std::wstring missing;
    // Checking the files first means that an incomplete part shows its box and ends before any
    // installer has started.
    configuration->VerifyOnDisk(missing);
    if (!missing.empty()) {
        const CConfigInfo* config = configuration->GetConfig();
        const CConfigInfo::DistributionInfo* info = config != nullptr ? config->GetDistributionInfo() : nullptr;
        ShowMissingFilesBox(missing, info != nullptr ? info->GetTitle() : std::wstring());
        // This early return does not touch lastResult, so the caller learns of the missing files
        // only from the returned 2.
        return 2;
    }
    // InstallMsi does not take the flag, so executableLaunched stays false for a package run.
    return runsOwnInstaller ? Install3rdParty(owner, executableLaunched) : InstallMsi(owner);
}
