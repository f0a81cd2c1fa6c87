// CLinkedDistribution::Launch: checks a folder against the record through its identification file, builds the
// linked child's command line and starts the child's setup.
#include "config/LinkedDistribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "app/SystemUtilities.h"
#include "engine/IdFile.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/command_line.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "toolbox/ModuleVersionText.h"
#include "toolbox/VersionNumber.h"

#include <ostream>

namespace {

// Raise sites as the error reports name them.
constexpr const char* kLaunchSource = "LinkedDistribution";
// Fixed numbers passed in place of __LINE__, so editing this code does not change the places that
// error reports show.
constexpr int kIdFileMissingLine = 85;
constexpr int kGuidDiffersLine = 97;
constexpr int kProgramMissingLine = 109;
constexpr int kIdFileInvalidLine = 114;
constexpr int kCreateProcessLine = 243;

// The first version whose setup takes /disableEULAs.
constexpr ULONGLONG kDisableEulasVersion = 0x0002000600010000ull;

std::wstring LinkedFolderWithBackslash(std::wstring folder)
{
    // An empty folder becomes a single backslash, which is why Launch tests the folder as it was
    // passed and not this result.
    if (folder.empty() || folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

// A /prop value: a comma is escaped for the child's property list, and the whole is one argument however it
// is quoted or ends.
std::wstring LinkedPropertyArgument(const std::wstring& value)
{
    std::wstring escaped;
    for (wchar_t c : value) {
        // For example, the value "a,b" becomes "a\,b"; a bare comma would end the property,
        // because Launch separates properties with commas.
        if (c == L',')
            escaped += L'\\';
        escaped += c;
    }
    return win32::QuoteArgument(escaped, true);
}

// The child program's file version; a program on a removable, remote or CD-ROM drive is read from a local copy.
ULONGLONG LinkedChildProgramVersion(COrlaInstallerApp* app, const std::wstring& programPath)
{
    std::wstring readable = programPath;
    if (app)
        app->MakeLocalCopyIfRemovable(programPath.c_str(), readable);
    // Stays in place when the module cannot be loaded or has no version text. The child then
    // counts as older than kDisableEulasVersion and is not given /disableEULAs.
    std::wstring text = L"0.0.0.0";
    // Loaded as a data file, so none of the child's code runs while its version is read.
    if (HMODULE module = LoadLibraryExW(readable.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        const std::wstring read = KovoToolbox::GetModuleVersionText(module);
        if (!read.empty())
            text = read;
        FreeLibrary(module);
    }
    return KovoToolbox::ParseVersion64(text.c_str());
}

// The child's default configuration: its program path with the extension ".ini".
std::wstring LinkedChildDefaultConfiguration(const std::wstring& programPath)
{
    const size_t slash = programPath.find_last_of(L"\\/");
    const size_t dot = programPath.rfind(L'.');
    // A dot counts only after the last slash: "D:\v1.2\setup" has no extension and becomes
    // "D:\v1.2\setup.ini", not "D:\v1.ini".
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    return (hasExtension ? programPath.substr(0, dot) : programPath) + L".ini";
}

}  // namespace

// Every check on the folder comes before the process is created, and each failed one throws
// LinkedDistVolumeInvalid with the paths involved, so nothing has been started at that point. The
// call does not wait for the child. On success processInfo holds the process and thread handles,
// which the caller must close.
void CLinkedDistribution::Launch(const wchar_t* sourceFolder, HWND masterWindow, PROCESS_INFORMATION* processInfo,
                                 const std::map<std::wstring, std::wstring>& linkedProperties,
                                 const std::map<std::wstring, std::wstring>& acceptedLicenses) const
{
    COrlaInstallerApp* app = GetOrlaApp();
    const std::wstring passedFolder = sourceFolder ? sourceFolder : L"";
    const std::wstring folder = LinkedFolderWithBackslash(passedFolder);

    // Only the file name of the recorded identification file is used, and it is looked for
    // directly in the given folder: "disk1\child.id" is expected as "child.id" there.
    const size_t lastSlash = idFile_.rfind(L'\\');
    const std::wstring idName = lastSlash == std::wstring::npos ? idFile_ : idFile_.substr(lastSlash + 1);
    const std::wstring idPath = folder + idName;
    if (passedFolder.empty() || !FileExists(idPath.c_str()))
        throw LinkedDistVolumeInvalid(kLaunchSource, kIdFileMissingLine, title_.c_str(), folder.c_str(),
                                      idPath.c_str(), L"", L"", L"The ID file %3 was not found.");

    CIdFile id(true);
    try {
        id.Read(idPath);
    } catch (const IniFileErrors&) {
        throw LinkedDistVolumeInvalid(kLaunchSource, kIdFileInvalidLine, title_.c_str(), folder.c_str(),
                                      idPath.c_str(), L"", L"", L"The id file %3 is not valid.");
    }
    // Case is ignored, as the same GUID may be written in upper or lower case. This check keeps a
    // folder holding another distribution from being launched.
    if (win32::CompareNoCase(id.GetDistributionGUID(), guid_) != 0)
        throw LinkedDistVolumeInvalid(kLaunchSource, kGuidDiffersLine, title_.c_str(), folder.c_str(), idPath.c_str(),
                                      id.GetDistributionGUID().c_str(), L"",
                                      L"The GUID %4 listed in %3 does not match the distribution GUID.");

    const std::wstring& exePath = id.GetExePath();
    // The folder already ends in a backslash, so a leading one in ExePath is dropped to avoid
    // doubling it.
    const std::wstring programPath = folder + (!exePath.empty() && exePath[0] == L'\\' ? exePath.substr(1) : exePath);
    if (!FileExists(programPath.c_str()))
        throw LinkedDistVolumeInvalid(kLaunchSource, kProgramMissingLine, title_.c_str(), folder.c_str(),
                                      idPath.c_str(), id.GetDistributionGUID().c_str(), programPath.c_str(),
                                      L"The ExePath %5 listed in %3 was not found");

    std::wstring line = L"\"" + programPath + L"\"";
    // A silent child without an answer about the licences would refuse to run; the master's silent run was only
    // possible with them accepted.
    line += app && app->GetCmdLine().GetUIMode() == 0 ? L" /qn /acceptlicenses yes" : L" /linkedcustom";
    // Level 0 is not passed on even with the flag set; the child then gets no /level at all.
    if (levelFlag_ && installLevel_ != 0)
        line += win32::FormatW(L" /level %d", installLevel_);
    // Written in hexadecimal without a prefix, so the child must read it that way. The cast to 32
    // bits loses nothing, because Windows keeps only 32 significant bits in a window handle.
    if (masterWindow)
        line += win32::FormatW(L" /masterHwnd %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(masterWindow)));
    if (app && !app->GetLogFilePath().empty()) {
        // The plus sign is the installer's append mode. Without it the child would overwrite the
        // log that the master is writing, so it is added when the modes lack it: "l*v" becomes
        // "l*v+".
        const std::wstring modes = app->GetMsiLogModes();
        line += L" /" + modes + (modes.find(L'+') == std::wstring::npos ? L"+" : L"") + L" \"" +
                app->GetLogFilePath() + L"\"";
    }
    if (!specFileCopy_.empty())
        line += L" \"" + specFileCopy_ + L"\"";
    if (!IsWindowsNT()) {
        // The trailing backslash is removed because, directly before the closing quote, it would
        // escape that quote and the rest of the line would run into the argument. "D:\" is passed
        // as "D:".
        std::wstring root = passedFolder;
        if (!root.empty() && root.back() == L'\\')
            root.pop_back();
        line += L" /root \"" + root + L"\" /ini \"" + LinkedChildDefaultConfiguration(programPath) + L"\"";
    }
    if (!linkedProperties.empty()) {
        line += L" /prop ";
        // Each pair ends with a comma, the last one too: A=1 and B=2 give "A=1,B=2,". No spaces
        // are put between pairs, so the list stays one argument.
        for (const auto& [name, value] : linkedProperties)
            line += name + L"=" + LinkedPropertyArgument(value) + L",";
    }
    // The version is read only when there are licences to pass, which spares the possible local
    // copy and the module load otherwise.
    if (!acceptedLicenses.empty() && LinkedChildProgramVersion(app, programPath) >= kDisableEulasVersion) {
        std::wstring list;
        // Pairs are written as name:checksum and separated by semicolons, for example "A:11;B:22".
        for (const auto& [name, checksum] : acceptedLicenses)
            list += (list.empty() ? L"" : L";") + win32::FormatW(L"%s:%s", name.c_str(), checksum.c_str());
        line += L" /disableEULAs \"" + list + L"\"";
    }

    // Logged before the start, so the command line is on record even when creating the process
    // fails.
    if (app)
        app->GetLog(16, 0) << L"***Launching slave distribution with the following commandline: \"" << line << L"\""
                           << std::flush;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into its command line buffer, so it gets its own copy and line
    // stays intact for the error report.
    std::wstring writable = line;
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        processInfo)) {
        // Read first, before building the exception makes other calls that could replace the
        // thread's last error.
        const DWORD error = GetLastError();
        throw LinkedDistCreateProcess(kLaunchSource, kCreateProcessLine, title_.c_str(), line.c_str(),
                                      WindowsError(error, nullptr),
                                      L"Failed to start %1 with command line %2.\nWindows Error %3");
    }
}
