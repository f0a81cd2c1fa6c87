// Resuming the installer after a reboot through the machine's Run or RunOnce key.
#include "toolbox/RebootRestartScheduler.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/module.h"
#include "platform/win32/os_version.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoRegistry.h"

namespace KovoToolbox {

namespace {

// Writes and deletes the value below HKEY_LOCAL_MACHINE that starts this program again after a
// reboot. Setting and removing both go through OpenRunKey, which refuses a null or empty value
// name and opens the key RunKeyPath chooses, so both address the same place. Nothing is kept
// between calls; the outcome goes back as a Windows error code, with a text in message.
constexpr const wchar_t* kEmptyNameMessage =
    L"ERROR: RebootRestartScheduler::SetRestartKey, runRegValueName cannot be null or empty!";

// Windows 7 is version 6.1, so 6 * 100 + 1 gives 601. A failed query counts as another version.
bool IsWindows7()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    return GetVersionExW(&version) && version.dwMajorVersion * 100 + version.dwMinorVersion == 601;
}

// True for a 32-bit process on 64-bit Windows; a failed query reads as false.
bool RunsUnderWow64()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

void TrimTrailingBlanks(std::wstring& text)
{
    // For text made of blanks only, the search gives npos and erasing from 0 empties it.
    const auto last = text.find_last_not_of(L" \t\r\n");
    text.erase(last == std::wstring::npos ? 0 : last + 1);
}

}  // namespace

const wchar_t* RebootRestartScheduler::RunKeyPath()
{
    // Windows removes a RunOnce value itself when it runs it, while a Run value stays until
    // RemoveRestartKey deletes it.
    if (IsWindows7() && !RunsUnderWow64())
        return L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

namespace {

// The checks and the key both operations start with; a refusal leaves its text in message.
LONG OpenRunKey(const wchar_t* runRegValueName, LONG emptyNameResult, const wchar_t* openFailureFormat,
                std::wstring& message, HKEY& key)
{
    message.clear();
    if (!runRegValueName || !*runRegValueName) {
        message = kEmptyNameMessage;
        return emptyNameResult;
    }
    const wchar_t* keyPath = RebootRestartScheduler::RunKeyPath();
    // KEY_SET_VALUE is the right needed both to write a value and to delete one.
    const LONG status = KovoRegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, nullptr, &key);
    if (status != ERROR_SUCCESS)
        message = win32::FormatW(openFailureFormat, keyPath, status);
    return status;
}

}  // namespace

LONG RebootRestartScheduler::SetRestartKey(const wchar_t* runRegValueName, const wchar_t* arguments,
                                           std::wstring& message)
{
    HKEY key = nullptr;
    const LONG openStatus = OpenRunKey(
        runRegValueName, ERROR_INVALID_PARAMETER,
        L"Tried to open '%s' for resuming after reboot, but KovoRegCreateKeyEx failed with error: %d.", message, key);
    if (openStatus != ERROR_SUCCESS)
        return openStatus;
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // The quotes keep a program path with spaces in one piece when the command line is split.
    std::wstring data = arguments && *arguments ? win32::FormatW(L"\"%s\" %s", program, arguments)
                                                : win32::FormatW(L"\"%s\"", program);
    TrimTrailingBlanks(data);
    const LONG setStatus = KovoRegSetValueEx(key, runRegValueName, data.c_str());
    if (setStatus != ERROR_SUCCESS)
        message = win32::FormatW(L"Tried to write Run value for resuming after reboot, but KovoRegSetValueEx failed with error: %d.",
                                 setStatus);
    else
        message = win32::FormatW(L"Wrote Run registry value to resume after reboot: %s", data.c_str());
    // Reached after a failed write too, so the key is closed on both outcomes.
    KovoRegCloseKey(&key);
    return setStatus;
}

LONG RebootRestartScheduler::RemoveRestartKey(const wchar_t* runRegValueName, std::wstring& message)
{
    HKEY key = nullptr;
    const LONG openStatus = OpenRunKey(
        runRegValueName, ERROR_INVALID_DATA,
        L"Tried to open '%s' to delete Run value after reboot, but KovoRegCreateKeyEx failed with error: %d.", message, key);
    if (openStatus != ERROR_SUCCESS)
        return openStatus;
    // Once the key is open the message stays empty, so only the returned code tells how the
    // deletion went.
    const LONG deleteStatus = KovoRegDeleteValue(key, runRegValueName);
    KovoRegCloseKey(&key);
    return deleteStatus;
}

}  // namespace KovoToolbox
