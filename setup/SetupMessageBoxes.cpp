/*
 * Decides whether questions and fatal errors go to the wizard's window or are dealt with without
 * one. Both hooks make the same test of display and UI mode; without a window the message box
 * takes the headless answer, while the fatal-error hook returns false to its caller. The help
 * request uses neither hook: it parses the command line itself and ends in a box or on standard
 * output.
 */
#include "setup/SetupMessageBoxes.h"

#include "app/FatalErrorReport.h"
#include "app/OrlaCmdLine.h"
#include "app/OrlaInstallerApp.h"
#include "engine/EngineMessageBox.h"
#include "platform/win32/command_line.h"
#include "platform/win32/locale.h"
#include "platform/win32/host_path.h"
#include "platform/win32/win_app.h"
#include "setup/SetupWizardWindow.h"
#include "toolbox/KovoOutput.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::string(text).rfind(prefix, 0) == 0; }

// The first non-zero language wins: the toolbox's, then the command line's, then the user's
// default.
LANGID RunLanguage()
{
    if (const WORD chosen = KovoToolbox::KovoOutput::GetLanguage(); chosen != 0)
        return chosen;
    if (COrlaInstallerApp* app = GetOrlaApp(); app && app->GetCmdLine().GetUILanguage() != 0)
        return app->GetCmdLine().GetUILanguage();
    return GetUserDefaultUILanguage();
}

int SetupMessageBox(const win32::MessageBoxRequest& request)
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (!SetupHasDisplay() || (app && AnswersBoxesItself(app->GetCmdLine().GetUIMode())))
        return win32::HeadlessMessageBox(request);
    // Zero means that no window could be shown, so the question still gets the headless answer.
    const int answer = ShowMessageBoxInWizardWindow(request, RunLanguage());
    return answer > 0 ? answer : win32::HeadlessMessageBox(request);
}

// The program's name without its extension, read from the host: a Windows path would need the machine.
std::wstring ProgramName()
{
    char path[4096] = {};
    // readlink writes no terminating null and returns -1 on failure; only the length bounds the
    // text, and a failure ends in the name "setup".
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::wstring name = win32::FromUtf8(std::string(path, length > 0 ? static_cast<size_t>(length) : 0));
    if (const size_t slash = name.rfind(L'/'); slash != std::wstring::npos)
        name.erase(0, slash + 1);
    // Only the last extension goes, and a leading dot stays: "setup.bin" gives "setup", ".setup"
    // is kept whole.
    if (const size_t dot = name.rfind(L'.'); dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? L"setup" : name;
}

// Before the wizard's window (and after it) the reports still get their own dialog wherever a box could show.
bool PresentFatalError(const std::wstring& caption, const std::wstring& message, const std::wstring& details,
                       bool offerDetails)
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (!SetupHasDisplay() || (app && AnswersBoxesItself(app->GetCmdLine().GetUIMode())))
        return false;
    return ShowFatalErrorInWizardWindow(caption, message, details, offerDetails);
}

}  // namespace

void InstallSetupMessageBoxes()
{
    win32::SetMessageBoxHandler(&SetupMessageBox);
    SetFatalErrorPresenter(&PresentFatalError);
}


bool SetupHasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool x11 = display && *display, waylandSet = wayland && *wayland;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Empty counts as unset. A platform named here narrows the test to its own display: "xcb" with
    // only WAYLAND_DISPLAY set gives false.
    if (!platform || !*platform)
        return x11 || waylandSet;
    if (StartsWith(platform, "xcb"))
        return x11;
    if (StartsWith(platform, "wayland"))
        return waylandSet;
    // Another platform, such as "eglfs", counts as a display even with both display variables
    // unset.
    return !StartsWith(platform, "offscreen") && !StartsWith(platform, "minimal");
}

std::optional<int> AnswerHelpRequest()
{
    COrlaCmdLine line;
    const auto arguments = win32::SplitCommandLine(GetCommandLineW());
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        const bool flag = !argument.empty() && (argument[0] == L'/' || argument[0] == L'-');
        // The leading / or - is cut off and reported as the flag: "/h" arrives as "h" with TRUE.
        line.ParseParam(argument.c_str() + (flag ? 1 : 0), flag ? TRUE : FALSE, i + 1 == arguments.size() ? TRUE : FALSE);
    }
    if (!line.IsHelpRequested())
        return std::nullopt;
    const int mode = line.GetUIMode();
    const bool quiet = mode == 0 || mode == 1 || mode == 32;
    if (quiet && line.GetAcceptLicenses() == 0)
        return std::nullopt;
    const std::wstring usage = L"Command-line usage:\n" + ProgramName() + COrlaCmdLine::UsageOptions();
    if (!quiet && SetupHasDisplay()) {
        const win32::MessageBoxRequest request{nullptr, usage, L"Software Installer", MB_ICONQUESTION | MB_SETFOREGROUND};
        if (ShowMessageBoxInWizardWindow(request, GetUserDefaultUILanguage()) > 0)
            return 1639;
    }
    // Reached by a quiet run, without a display, or when the box returned 0. Carriage returns are
    // dropped, and a final newline is added if missing.
    std::string text;
    for (const char c : win32::ToUtf8(usage))
        if (c != '\r')
            text += c;
    if (text.empty() || text.back() != '\n')
        text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 1639;
}
