// Launching one stage of the custom-execute list: the launch-time names are replaced, each command line starts
// once, a synchronous program is waited for while the calling thread's messages keep flowing; in cache mode the
// entries go to the install-cache file instead.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "app/PrivateWindowMessages.h"
#include "config/ConfigLog.h"
#include "engine/EngineMessageBox.h"
#include "platform/win32/command_line.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/process.h"
#include "platform/win32/win_app.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/VersionNumber.h"

#include <set>

namespace {

// CustomExecute goes through the collected entries in list order, picks those of the asked stage,
// fills in the names known only at launch and drops repeated command lines. What remains is either
// recorded for the install cache or started as a process, one after another. A page, when given,
// is told about the start and end of its stage and may filter the messages pumped during a wait.
// Failures go to the logs and perhaps a message box, not to the caller, who gets 0 either way.
constexpr UINT kExecuteStartsMessage = private_messages::kExecuteStarts;
constexpr UINT kExecutesEndedMessage = private_messages::kExecutesEnded;

// The search resumes behind the inserted value, so a value that contains the name is not replaced
// again. The name must not be empty, or the search would match at every position and not end.
void ReplaceAllIn(std::wstring& text, const std::wstring& name, const std::wstring& value)
{
    for (size_t at = text.find(name); at != std::wstring::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
}

bool IsSelectedForStage(const CustomExecuteEntry& entry, int stage, bool withPage, bool cacheMode)
{
    // Without a page window only entries marked for silent mode qualify. Cache mode passes over
    // this test and the check state, because CacheCustomExecute records both as attributes.
    if (!withPage && !cacheMode && !entry.runInSilentMode)
        return false;
    if (!cacheMode && entry.checkState == 2)
        return false;
    switch (stage) {
    case 0: return entry.stage == 0;
    case 1: return entry.stage == 1 && entry.synchronous;
    case 2: return entry.stage == 2;
    default: return false;
    }
}

// Attributes are written only where the entry differs from the defaults of CustomExecuteEntry, so
// a reader has to take a missing one as the default. An unchecked entry that is otherwise plain
// gets just its name and checkState "unchecked".
void CacheCustomExecute(COrlaInstallerApp& app, const CustomExecuteEntry& entry, const std::wstring& commandLine)
{
    COrlaInstallerApp::AttributeMap attributes;
    attributes[L"name"] = entry.name;
    if (entry.checkState == 1)
        attributes[L"checkState"] = L"checked";
    else if (entry.checkState == 2)
        attributes[L"checkState"] = L"unchecked";
    if (entry.runInSilentMode)
        attributes[L"silentMode"] = L"true";
    if (!entry.synchronous)
        attributes[L"synchronous"] = L"false";
    if (entry.ignoreError)
        attributes[L"ignoreError"] = L"true";
    if (entry.hasNoUserInterface)
        attributes[L"hasNoUI"] = L"true";
    if (!entry.specialIdentifier.empty())
        attributes[L"specialIdentifier"] = entry.specialIdentifier;
    app.AddInstallCacheElement(L"customExecute", attributes, commandLine.c_str());
}

// Keeps the calling thread's messages flowing until the program's primary thread ends; false when a WM_QUIT
// ended the waiting first (it is posted again for the thread's own loop).
bool PumpUntilEnded(HANDLE thread, const CustomExecutePage* page)
{
    for (;;) {
        MSG message;
        // The queue is emptied before each wait, because MsgWaitForMultipleObjects does not wake
        // for messages that were already looked at and left there.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            if (page != nullptr && page->preTranslateMessage && page->preTranslateMessage(message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // With one handle, WAIT_OBJECT_0 means the thread has ended and WAIT_OBJECT_0 + 1 means
        // new messages, which sends the loop round again. A failed wait returns false, so the
        // caller does not read an exit code.
        const DWORD woken = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED)
            return woken == WAIT_OBJECT_0;
    }
}

const wchar_t* CustomExecuteStamp()
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    return stamp ? stamp : L"";
}

}  // namespace

int CDistribution::CustomExecute(int stage, const CustomExecutePage* page)
{
    COrlaInstallerApp* app = GetOrlaApp();
    // Only the end stage can be cached; stages 0 and 1 launch their programs even when the command
    // line asks for caching.
    const bool cacheMode = app != nullptr && app->GetCmdLine().CacheCustomExecutes() && stage == 2;
    const bool withPage = page != nullptr && page->window != nullptr;
    const wchar_t* stageName = stage == 0 ? L"pre" : L"end";

    // Inside a suite from 2.7.0.0 on the name reaches the program as it is: the suite restarts.
    bool keepRebootName = false;
    if (IsRunningInSuite())
        keepRebootName =
            KovoToolbox::VersionNumber(GetSuiteVersion().c_str()).IsAtLeast(KovoToolbox::VersionNumber(L"2.7.0.0"));

    // Holds the command lines after replacement. Two entries that differ only in name therefore
    // count as one, and the first in the list wins.
    std::set<std::wstring> handled;
    bool launched = false;
    bool startSent = false;
    for (const CustomExecuteEntry& entry : customExecutes_) {
        if (!IsSelectedForStage(entry, stage, withPage, cacheMode))
            continue;
        std::wstring commandLine = entry.commandLine;
        if (!keepRebootName) {
            // The name becomes 1 or nothing: "/r=QVKOVOREBOOT" turns into "/r=1" when a reboot is
            // allowed and into "/r=" when it is not or there is no app.
            const bool reboot = app != nullptr && app->IsRebootAllowed(!withPage, true);
            ReplaceAllIn(commandLine, L"QVKOVOREBOOT", reboot ? L"1" : L"");
        }
        // Stays empty unless an end page reports 0 or 1, so a state of -1 removes the name from
        // the command line.
        std::wstring checkbox;
        if (withPage && page->isEndPage && (page->checkboxState == 0 || page->checkboxState == 1))
            checkbox = page->checkboxState == 1 ? L"1" : L"0";
        ReplaceAllIn(commandLine, L"QVENDDLGCHECKBOXSTATE", checkbox);
        if (!handled.insert(commandLine).second)
            continue;

        if (cacheMode) {
            if (app != nullptr)
                CacheCustomExecute(*app, entry, commandLine);
            continue;
        }

        // Logged at the first real launch, so a stage that launches nothing leaves neither a start
        // nor a finish line.
        if (!launched)
            ConfigLog(16) << L"--- Starting launching " << stageName << L" executes: " << CustomExecuteStamp() << L" ---"
                          << std::flush;
        launched = true;
        if (stage == 1 && entry.synchronous && withPage) {
            // The message carries a pointer to the entry's name, which is why it is sent and not
            // posted: the window has handled it before the call returns.
            SendMessageW(page->window, kExecuteStartsMessage, 0, reinterpret_cast<LPARAM>(entry.name.c_str()));
            startSent = true;
        }

        // Without an application name the program token must be quoted, or a blank in its folder lets a
        // shorter name (C:\Program.exe) run instead.
        const std::wstring quoted = win32::QuoteProgramToken(commandLine);
        // CreateProcessW may write into the command line it is given, so it gets a writable,
        // terminated copy.
        std::vector<wchar_t> buffer(quoted.begin(), quoted.end());
        buffer.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring result;
        if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            ConfigLog(2) << L"CustomExecute: Action " << entry.name << L" was successfully launched. CmdLineFormatted: \""
                         << commandLine << L"\"." << L"\n" << std::flush;
            // This 0 says that the program was started; its exit code goes only to the config log.
            result = L"0";
            // When WM_QUIT cuts the wait short, the program keeps running and its exit code is not
            // read.
            if (entry.synchronous && PumpUntilEnded(process.hThread, page)) {
                DWORD exitCode = 0;
                GetExitCodeProcess(process.hProcess, &exitCode);
                ConfigLog(16) << L"CustomExecute: Action " << entry.name << L" ended with exit code " << exitCode
                              << L"." << std::flush;
            }
            // Closing the handles does not end the program; it only releases this process's hold
            // on it.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            // Read before any other call can overwrite it. A file that is not found gives 2, and
            // the result text is then "2".
            const DWORD error = GetLastError();
            result = std::to_wstring(error);
            wchar_t format[256] = {};
            // The resource text has to take an integer first and a string second, matching the
            // arguments below. If it cannot be loaded, the format stays empty and so does the
            // message.
            LoadStringW(AfxGetResourceHandle(), 5010, format, 256);
            wchar_t message[1024] = {};
            _snwprintf_s(message, 1024, _TRUNCATE, format, static_cast<int>(error), entry.name.c_str());
            if (withPage && !entry.ignoreError)
                ShowEngineMessageBox(message, L"setup", MB_OK);
            ConfigLog(2) << L"CustomExecute: " << message << L" CmdLineFormatted: \"" << commandLine << L"\"." << L"\n"
                         << std::flush;
        }
        // The system-wide log gets the command line as collected, with the launch-time names still
        // in it.
        if (app != nullptr)
            app->AddSystemWideLogCustomExecute(entry.name.c_str(), entry.commandLine.c_str(), result.c_str());
    }

    if (app != nullptr)
        app->WriteInstallCacheFile();
    if (launched) {
        // Sent once for the stage, although the start message goes out for each program.
        if (startSent)
            SendMessageW(page->window, kExecutesEndedMessage, 0, 0);
        ConfigLog(16) << L"--- Finished launching " << stageName << L" executes: " << CustomExecuteStamp() << L" ---"
                      << std::flush;
    }
    return 0;
}
