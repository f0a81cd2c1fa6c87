// The linked distributions at the end of an install: each one's medium, its child setup started and waited for
// (again when it started itself anew), and its exit code merged. Only a cancelled child stops the rest; a link
// back to the running distribution is refused.
#include "engine/Distribution.h"

#include "app/FatalErrorReport.h"
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/SystemUtilities.h"
#include "config/DistributionInfo.h"
#include "config/LinkedDistributionInfo.h"
#include "engine/IdFile.h"
#include "engine/InstallPageMessages.h"
#include "engine/InstallResultMerge.h"
#include "engine/InstallUiScope.h"
#include "engine/MediaPrompt.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/process.h"
#include "platform/win32/tool_help.h"

#include <ostream>

namespace {

// The exit code of a child setup that started itself again.
constexpr DWORD kRespawnedExitCode = 263211;
constexpr DWORD kLinkedWaitSlice = 50;
const wchar_t kLinkedWaitText[] = L"Please wait while the installer initializes...";

void LogLinked(int level, const std::wstring& text)
{
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->GetLog(level, 0) << text << std::flush;
}

// The file name of the child's program, as its medium's identification file names it.
std::wstring LinkedChildProgramName(const CLinkedDistribution& linked, std::wstring folder)
{
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    const size_t slash = linked.GetIdFile().rfind(L'\\');
    CIdFile id(true);
    try {
        id.Read(folder + (slash == std::wstring::npos ? linked.GetIdFile() : linked.GetIdFile().substr(slash + 1)));
    } catch (const IniFileErrors&) {
        return std::wstring();
    }
    const std::wstring& path = id.GetExePath();
    const size_t last = path.find_last_of(L"\\/");
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

// Whether the process is one that `creator` started, running the program of that name.
bool IsStartedBy(DWORD processId, DWORD creator, const std::wstring& programName)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
        found = entry.th32ProcessID == processId && entry.th32ParentProcessID == creator &&
                !programName.empty() && win32::CompareNoCase(entry.szExeFile, programName) == 0;
    CloseHandle(snapshot);
    return found;
}

// A linked distribution that cannot run: shown in a window, else logged; its code becomes the child's.
DWORD ReportLinkedError(const OrlaInstallerError& error, HWND window)
{
    if (window)
        ReportFatalError(error.GetMessage(), error.GetFullText(), true, true);
    else
        LogLinked(2, std::wstring(L"Error: ") + error.GetFullText());
    return static_cast<DWORD>(error.GetErrorCode());
}

}  // namespace

DWORD CDistribution::WaitForLinkedChild(const CLinkedDistribution& linked, const std::wstring& folder,
                                        PROCESS_INFORMATION& child, HWND window, int mode,
                                        const InstallUiContext& context)
{
    const std::wstring programName = LinkedChildProgramName(linked, folder);
    for (;;) {
        if (mode == kInstallModeWithPage) {
            // A cancel is passed on until the child's thread takes it: a child still starting has no queue yet.
            bool cancelPending = false;
            while (WaitForSingleObject(child.hProcess, kLinkedWaitSlice) == WAIT_TIMEOUT) {
                if (context.handler &&
                    context.handler(context.handlerContext, INSTALLMESSAGE_ACTIONDATA, kLinkedWaitText) == 2) {
                    if (window)
                        SendMessageW(window, kPackageCancelledMessage, 0,
                                     reinterpret_cast<LPARAM>(linked.GetTitle().c_str()));
                    cancelPending = true;
                }
                if (cancelPending && child.dwThreadId &&
                    PostThreadMessageW(child.dwThreadId, kCancelChildLoadMessage, 0, 0))
                    cancelPending = false;
            }
        } else {
            WaitForSingleObject(child.hProcess, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hProcess);
        if (child.hThread)
            CloseHandle(child.hThread);
        child.hProcess = child.hThread = nullptr;
        if (code != kRespawnedExitCode)
            return code;

        DWORD threadId = 0, processId = 0;
        const LRESULT answered =
            window ? SendMessageW(window, kRespawnedProcessMessage, reinterpret_cast<WPARAM>(&threadId),
                                  reinterpret_cast<LPARAM>(&processId))
                   : 0;
        if (!answered)
            throw UninitializedObject(__FILE__, __LINE__, typeid(DWORD), L"dwProcessId",
                                      L"Process ID of respawned process not received.");
        // The page's answer is only taken for a setup the child started; any other process stays closed.
        const std::wstring idText = win32::FormatW(L"0x%x", processId);
        HANDLE process = nullptr;
        if (IsStartedBy(processId, child.dwProcessId, programName))
            process = OpenProcess(IsWindowsNT() ? SYNCHRONIZE | PROCESS_QUERY_INFORMATION : PROCESS_ALL_ACCESS,
                                  FALSE, processId);
        if (!process)
            throw ObjectNotFound(__FILE__, __LINE__, typeid(HANDLE), L"Process Id", idText.c_str(),
                                 L"Failed to get process handle for %2=%3");
        child = PROCESS_INFORMATION{process, nullptr, processId, threadId};
    }
}

int CDistribution::InstallLinkedDistributions(int mode, const InstallUiContext& context)
{
    StopMSIService();
    HWND window = mode == 1 || mode == kInstallModeWithPage ? context.page : nullptr;
    CConfigInfo::LinkedDistributionInfo* info = config_.GetLinkedDistributionInfo();
    if (!info)
        return 0;
    COrlaInstallerApp* app = GetOrlaApp();
    CConfigInfo::LinkedDistributionInfo::InfoMap& linkedMap = info->GetLinkedDistributions();
    int merged = 0;
    DWORD last = 0;
    for (size_t position = 0; position < linkedMap.GetCount() && last != 1602; ++position) {
        CLinkedDistribution& linked = linkedMap.GetAt(position);
        if (!linked.WillInstall())
            continue;
        LinkedMediaPrompt prompt;
        prompt.SetLinkedDistribution(&linked, GetCurrentRootPath());
        // A link back to the distribution that runs would start this same setup over it again: refused before
        // its medium is asked for.
        const CConfigInfo::DistributionInfo* own = config_.GetDistributionInfo();
        if (own != nullptr && !own->GetGuid().empty() && win32::CompareNoCase(own->GetGuid(), linked.GetGuid()) == 0) {
            last = ReportLinkedError(LinkedDistVolumeInvalid(__FILE__, __LINE__, linked.GetTitle().c_str(),
                                                             prompt.folder.c_str(), L"", linked.GetGuid().c_str(), L"",
                                                             L"The linked distribution %1 is this distribution itself "
                                                             L"(GUID %4); it is not started."),
                                     window);
            MergeInstallResult(merged, static_cast<int>(last));
            continue;
        }
        bool goOn = false;
        if (window) {
            goOn = AskForMedium(window, prompt, mediaPromptEvent_) == 1;
        } else {
            goOn = prompt.IsMediaPresent();
            if (!goOn)
                LogLinked(4, L"The medium of " + linked.GetTitle() + L" was not found in " + prompt.folder +
                                 L"; there is no window to ask for it.");
        }
        if (!goOn)
            continue;
        // The child, another process, reaches the page through the window the page names in its answer (its
        // frame's door); a page that names none is given to the child as it is.
        HWND master = window;
        if (window) {
            const auto door = reinterpret_cast<HWND>(SendMessageW(window, kLinkedStartedMessage, position,
                                                                  reinterpret_cast<LPARAM>(linked.GetTitle().c_str())));
            if (win32::IsSharedWindowHandle(door))
                master = door;
        }
        if (position == 0 && app)
            app->CloseSystemWideLog();

        PROCESS_INFORMATION child{};
        try {
            linked.Launch(prompt.folder.c_str(), master, &child, linkedProperties_, acceptedLicensesForLinked_);
            last = WaitForLinkedChild(linked, prompt.folder, child, window, mode, context);
            // The child writes its own lines; the master says what it made of it.
            LogLinked(16, L"***Linked distribution " + linked.GetTitle() + L" returned " +
                              std::to_wstring(static_cast<int>(last)));
        } catch (const OrlaInstallerError& error) {
            if (child.hProcess)
                CloseHandle(child.hProcess);
            if (child.hThread)
                CloseHandle(child.hThread);
            last = ReportLinkedError(error, window);
        }
        MergeInstallResult(merged, static_cast<int>(last));
        if (window)
            SendMessageW(window, kLinkedEndedMessage, position, 0);
    }
    if (app)
        app->OpenSystemWideLog();
    return merged;
}
