// Fatal-error reports through the log, standard error and the message-box hook.
#include "app/FatalErrorReport.h"

#include "app/OrlaInstallerApp.h"
#include "platform/win32/host_path.h"
#include "platform/win32/message_box.h"

#include <atomic>
#include <cstdio>
#include <string>

void WriteReportToStandardError(const std::wstring& text)
{
    std::string bytes;
    for (const char c : win32::ToUtf8(text))
        if (c != '\r')
            bytes += c;
    if (bytes.empty() || bytes.back() != '\n')
        bytes += '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

namespace {

// A quiet run has nobody at a box: its user reads standard error, one report line after another.
void WriteFatalReportToStandardError(const std::wstring& title, const std::wstring* details)
{
    std::wstring text = L"ERROR! " + title + L"\n";
    if (details && !details->empty())
        text += *details + L"\n";
    WriteReportToStandardError(text);
}

std::atomic<FatalErrorPresenter> presenter{nullptr};

}  // namespace

FatalErrorPresenter SetFatalErrorPresenter(FatalErrorPresenter next) { return presenter.exchange(next); }

void ReportFatalError(const wchar_t* title, const wchar_t* details, bool showDetails, bool logDetails,
                      const wchar_t* trace)
{
    try {
        COrlaInstallerApp* app = GetOrlaApp();
        const std::wstring titleText = title ? title : L"";
        const std::wstring detailsText = details ? details : L"";
        // An error before the log was opened (the configuration, the mutex) still reaches the log.
        if (app)
            app->OpenLogForReport();
        const int mode = app ? app->GetCmdLine().GetUIMode() : 4;
        bool shown = false;
        // The user sees the report first; its lines reach the log once the dialog has ended.
        if (FatalErrorPresenter show = presenter.load(); show && mode != 0) {
            std::wstring report = detailsText + L"\n";
            if (trace) report += trace;
            shown = show(app ? app->GetDistributionTitle() : L"setup.exe", titleText, report, showDetails);
        }
        if (app) {
            app->GetLog(2, 0) << L"ERROR! " << titleText << std::flush;
            if (logDetails) {
                app->GetLog(0x1002, 0) << detailsText << std::flush;
                if (trace && *trace)
                    app->GetLog(0x1002, 0) << trace << std::flush;
            }
        }
        if (shown)
            return;
        // Without a window, the quiet modes (silent, basic, reduced) never wait on a box: the log and standard error
        // hold the report.
        if (mode != 0 && mode != 1 && mode != 32) {
            std::wstring text = titleText;
            if (showDetails && !detailsText.empty())
                text += L"\r\n\r\n" + detailsText;
            MessageBoxW(nullptr, text.c_str(), app ? app->GetDistributionTitle() : L"setup.exe",
                        MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
        } else {
            WriteFatalReportToStandardError(titleText, logDetails ? &detailsText : nullptr);
        }
    } catch (...) {
        MessageBoxW(nullptr, title && *title ? title : L"Unknown fatal error.", L"setup.exe",
                    MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    }
}
