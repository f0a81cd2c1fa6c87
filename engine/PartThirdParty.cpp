// A part that runs its own installer: its commands gathered from the merged session, one per changed fake
// feature, and run one after the other as packages of another maker or as their executables.
#include "engine/Part.h"
#include "engine/ThirdPartyInstall.h"

#include "app/OrlaInstallerApp.h"
#include "engine/Distribution.h"
#include "feature/Feature.h"
#include "feature/PartStatus.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiView.h"
#include "platform/installer/msi_install_api.h"
#include "platform/win32/command_line.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/TextUtilities.h"

#include <ostream>

namespace {

// The command column of an action state and the bit of the row's attributes that belongs to it.
struct ThirdPartyStateColumn {
    int state;
    const wchar_t* column;
    int bit;
};
// The states are INSTALLSTATE values: 3 local, 5 default, 4 run from source, 1 advertised, 2
// absent. Each column owns two bits of Attributes: bit says that the command is a package, bit + 1
// that its exit code is to be ignored. RemoveCmd thus uses 0x40 and 0x80, and the table as a whole
// bits 0 to 7.
const ThirdPartyStateColumn kThirdPartyStateColumns[] = {
    {3, L"LocalCmd", 0}, {5, L"LocalCmd", 0}, {4, L"SourceCmd", 2}, {1, L"AdvertiseCmd", 4}, {2, L"RemoveCmd", 6},
};

std::wostream& ThirdPartyLog(int level, int wrapWidth)
{
    static std::wostream discard(nullptr);
    COrlaInstallerApp* app = GetOrlaApp();
    return app ? app->GetLog(level, wrapWidth) : discard;
}

std::wstring ThirdPartyTimeStamp()
{
    // A null stamp becomes an empty string; building a std::wstring from null is undefined.
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    return stamp ? stamp : L"";
}

std::wstring ThirdPartyString(UINT id, const std::wstring& first, const std::wstring& second = L"",
                              const std::wstring& third = L"")
{
    // Zeroed, so that a missing string resource gives an empty template instead of stray
    // characters.
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 1024);
    std::wstring out;
    KovoToolbox::FormatMessageTextArgs(out, text, first.c_str(), second.c_str(), third.c_str());
    return out;
}

void LogSkippedCommand(const CPart::ThirdPartyCommand& command)
{
    std::wostream& log = ThirdPartyLog(16, 70);
    log << L"No command line provided for state ";
    WriteInstallStateName(log, command.state);
    log << L".  Skipping " << command.title << L"." << std::flush;
}

// The page shows which part is running while the install thread waits for its process.
void ShowThirdPartyProgress(CPart& part, CDistribution& distribution)
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (app == nullptr || app->GetCmdLine().GetUIMode() == 0)
        return;
    InstallProgress& progress = distribution.GetInstallProgress();
    progress.SetStatusText(ThirdPartyString(125, part.productName, std::to_wstring(distribution.GetPartsDone()),
                                            std::to_wstring(distribution.GetPartsToInstall())));
    progress.SetActionTitle(distribution.IsOemBuilt() ? std::wstring() : ThirdPartyString(327, part.productName));
    progress.RedrawNow();
}

int RunThirdPartyPackage(CPart& part, const CPart::ThirdPartyCommand& command, const std::wstring& folder)
{
    std::wstring path = folder;
    // Adds the separator only where neither side brings one: "D:\pkgs" and "sub\a.msi" give
    // "D:\pkgs\sub\a.msi". An empty folder leaves packagePath as it is.
    if (!path.empty() && path.back() != L'\\' && (command.packagePath.empty() || command.packagePath[0] != L'\\'))
        path += L'\\';
    path += command.packagePath;
    std::wstring commandLine = command.commandLine;
    // The part's own installer must not restart the machine in the middle of the distribution's install.
    if (commandLine.find(L"REBOOT") == std::wstring::npos)
        commandLine += L" REBOOT=ReallySupress";
    ThirdPartyLog(16, 70) << L"Launching 3rd Party MSI for " << part.productName << L"\nPath: " << path
                          << L"\nCommand: " << commandLine << std::flush;
    // MsiInstallProductW returns when the installation is over, and its code goes back unchanged
    // for IsInstalledPartResult to judge.
    const int result = static_cast<int>(MsiInstallProductW(path.c_str(), commandLine.c_str()));
    ThirdPartyLog(16, 0) << L"Part returned " << result << std::flush;
    return result;
}

// The executable's result, or 1603 when it cannot be started; ran tells whether the result is its own.
int RunThirdPartyExecutable(CPart& part, CDistribution& distribution, const CPart::ThirdPartyCommand& command,
                            const std::wstring& folder, bool& ran)
{
    std::wstring base = folder;
    const size_t first = command.commandLine.find_first_not_of(L" \t");
    // The position is tested before it serves as an index, as a command line of blanks alone has
    // no first character.
    if (!base.empty() && (first == std::wstring::npos || command.commandLine[first] != L'\\'))
        base += L'\\';
    // Quoted, so that a blank in the folder never lets a shorter program name beside it run instead.
    std::wstring processLine = win32::QuoteProgramToken(command.commandLine, base);
    ThirdPartyLog(16, 70) << L"Launching 3rd Party Install Executable for " << part.productName << L"\nCommand: "
                          << processLine << std::flush;
    // Drawn before the launch, because this thread then waits until the process ends.
    ShowThirdPartyProgress(part, distribution);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program name is taken from the start of the command line, and CreateProcessW may write
    // into that buffer, hence data() on a local string instead of c_str().
    if (!CreateProcessW(nullptr, processLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // Read before anything else, since the logging below may itself change the last error.
        const DWORD error = GetLastError();
        ThirdPartyLog(2, 0) << L"ERROR: Failed to launch 3rd Party product " << part.productName << L". Error: "
                            << error << std::flush;
        // Tells the caller that 1603 (ERROR_INSTALL_FAILURE) was chosen here, so that
        // ignoreExitCode does not hide a failed launch.
        ran = false;
        return 1603;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    ThirdPartyLog(16, 0) << L"EXE returned " << code << std::flush;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ran = true;
    // A code such as 0xFFFFFFFF comes back as -1 and so counts as a failure.
    return static_cast<int>(code);
}

}  // namespace

// 0 is success, 3010 means that a restart is still needed and 1641 that one has been started; in
// all three cases the part is installed.
bool IsInstalledPartResult(int result)
{
    return result == 0 || result == 3010 || result == 1641;
}

// Turns the fake features of type 4 whose state is to change into commands, in the order of
// features, and appends them to thirdPartyCommands. The list is not emptied first, so a second
// call adds the commands again. The features' action states must be settled before the call.
void CPart::Collect3rdPartyCommands(MsiSession& session, const std::map<std::wstring, std::wstring> presets[2])
{
    (void)presets;
    MsiSmartPtr<MsiDatabase> database = session.GetActiveDatabase();
    if (!database->TableExists(L"QV3rdPartyInstallFakeFeature") || !database->TableExists(L"QVFakeFeature"))
        return;
    for (CFeature* feature : features) {
        if (!feature->IsFakeFeature(4) || feature->GetActionState() == feature->GetInstalledState())
            continue;
        const int state = feature->GetActionState();
        const ThirdPartyStateColumn* column = nullptr;
        for (const ThirdPartyStateColumn& candidate : kThirdPartyStateColumns) {
            if (candidate.state == state)
                column = &candidate;
        }
        if (column == nullptr)
            continue;
        // A column name cannot be a query parameter, so it is spliced in, and only from the fixed
        // table above. The feature's name goes through the marker, so it needs no quoting.
        const std::wstring query = std::wstring(L"SELECT Title, MsiPath, ") + column->column +
                                   L", Attributes FROM QV3rdPartyInstallFakeFeature, QVFakeFeature WHERE "
                                   L"QVFakeFeature.Feature_=? AND QVFakeFeature.Reference_=QV3rdPartyInstallFakeFeature.Reference "
                                   L"AND QVFakeFeature.Type=4";
        MsiSmartPtr<MsiRecord> key = MsiRecord::Create(1);
        key->SetString(1, feature->name.c_str());
        MsiSmartPtr<MsiRecord> row = database->ExecuteQuery(query.c_str(), key)->Fetch();
        if (!row)
            continue;
        ThirdPartyCommand command;
        command.title = row->GetString(1).GetString();
        // Path and command line are formatted now, while the session is at hand;
        // RunThirdPartyCommands has none.
        command.packagePath = session.FormatText(row->GetString(2).GetString()).GetString();
        command.commandLine = session.FormatText(row->GetString(3).GetString()).GetString();
        const int attributes = row->GetIntegerOr(4, 0);
        command.isPackage = (attributes & (1 << column->bit)) != 0;
        command.ignoreExitCode = (attributes & (1 << (column->bit + 1))) != 0;
        // These two bits lie just above the command pairs; 0x100 wins when both are set.
        command.legacyOrder = (attributes & 0x100) != 0 ? -1 : (attributes & 0x200) != 0 ? 1 : 0;
        command.state = state;
        thirdPartyCommands.push_back(command);
    }
}

// Runs the commands in the order they were collected and does not stop at a failure. The result is
// 0 when there was nothing to run.
int RunThirdPartyCommands(CPart& part, CDistribution& distribution, const std::wstring& packagePath,
                          bool& executableLaunched)
{
    executableLaunched = false;
    const size_t slash = packagePath.rfind(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : packagePath.substr(0, slash);
    ThirdPartyLog(16, 0) << L"--- Installing 3rd Party Part " << part.productName << L" ---\n"
                         << ThirdPartyTimeStamp() << std::flush;
    // Holds the first counted failure: with outcomes 0, 1603 and 0 it ends as 1603, since it is
    // replaced only while it is still a success code.
    int result = 0;
    for (const CPart::ThirdPartyCommand& command : part.thirdPartyCommands) {
        // Set by the command's kind, before the check for an empty line, so it also holds for an
        // executable that is skipped or cannot be started.
        if (!command.isPackage)
            executableLaunched = true;
        if (command.commandLine.empty()) {
            LogSkippedCommand(command);
            continue;
        }
        int outcome = 0;
        bool counts = true;
        if (command.isPackage) {
            outcome = RunThirdPartyPackage(part, command, folder);
        } else {
            bool ran = false;
            outcome = RunThirdPartyExecutable(part, distribution, command, folder, ran);
            // ignoreExitCode covers only a result the executable itself gave; a failed launch
            // counts regardless.
            counts = !ran || !command.ignoreExitCode;
        }
        // A later success must not hide an earlier failure from the distribution.
        if (counts && IsInstalledPartResult(result))
            result = outcome;
    }
    ThirdPartyLog(16, 0) << L"--- Finished Running 3rd Party Part " << part.productName << L" ---\n"
                         << ThirdPartyTimeStamp() << std::flush;
    return result;
}

int CPart::Install3rdParty(CDistribution* owner, bool& executableLaunched)
{
    // Cleared first, so the caller has a defined value even if finding the package path throws.
    executableLaunched = false;
    std::wstring packagePath;
    GetPackagePath(packagePath);
    // Without an owner the part's own distribution is used, which then must not be null.
    return RunThirdPartyCommands(*this, owner != nullptr ? *owner : *distribution, packagePath, executableLaunched);
}
