// The Tarrow tool around every part before Windows 7: /undo before the part, after it /qnm for a product that
// was not installed before the run and /q for one that was. A tool that cannot start is logged and ignored.
#include "engine/Distribution.h"

#include "app/OrlaInstallerApp.h"
#include "config/DistributionInfo.h"
#include "engine/Part.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/error_text.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/WindowsVersion.h"

#include <ostream>

namespace {

// Windows 7 and later need no Tarrow tool.
constexpr int kTarrowLastVersion = 601;

void LogTarrow(int level, const std::wstring& text)
{
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->GetLog(level, 0) << text << std::flush;
}

}  // namespace

void CDistribution::RunTarrowTool(bool beforePart, const CPart& part)
{
    if (KovoToolbox::GetNtVersion() >= kTarrowLastVersion) {
        LogTarrow(16, std::wstring(L"--- Tarrow not needed on Windows 7 or higher - skipping: ") +
                          KovoToolbox::GetTimeStampText());
        return;
    }
    const CConfigInfo::DistributionInfo* info = config_.GetDistributionInfo();
    const std::wstring tool = info ? info->GetUpgradePostProcessor() : L"";
    const bool newProduct = part.installedState == -1 || part.installedState == -6;
    const wchar_t* const stage = beforePart ? L"pre-part" : L"post-part";
    const std::wstring line =
        win32::FormatW(beforePart ? L"\"%s\" /undo" : newProduct ? L"\"%s\" /qnm" : L"\"%s\" /q", tool.c_str());

    LogTarrow(16, win32::FormatW(L"--- Starting Tarrow %s: %s ---", stage, KovoToolbox::GetTimeStampText()));
    LogTarrow(0x1010, L"Command: " + line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring writable = line;
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        const wchar_t* text = win32::SystemErrorText(GetLastError());
        // The system's text ends its line; the log line goes on after it.
        std::wstring reason = text ? text : L"";
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r'))
            reason.pop_back();
        LogTarrow(16, win32::FormatW(L"--- Tarrow %s failed: %s : %s ---", stage, reason.c_str(),
                                     KovoToolbox::GetTimeStampText()));
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    LogTarrow(16, win32::FormatW(L"--- Finished Tarrow %s: %s ---", stage, KovoToolbox::GetTimeStampText()));
}
