/*
 * Installs .NET 3.5 and then .NET 4.0 when the distribution asks for them and the machine lacks
 * them. Each step first looks for a reason to do nothing, then turns the UI mode into a level of
 * 0, 1 or 4 that decides how much the user is asked and shown. .NET 3.5 is installed through a
 * DISM command line, .NET 4.0 through an executable named in the settings, whose exit code is
 * sorted into success, cancellation, restart and failure. The result is 0 to go on, 1602 to stop
 * as cancelled, or a code of the class for failure or restart. The configuration is reached
 * through settings_, which may be null.
 */
#include "engine/DotNetRuntimeInstall.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PropertyLookup.h"
#include "app/SystemUtilities.h"
#include "config/DistributionInfo.h"
#include "engine/EngineMessageBox.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/internet.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/DotNetDetection.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/RunProcessAndWait.h"
#include "toolbox/WindowsVersion.h"

#include <ostream>
#include <vector>

namespace {

// Raise sites of the level checks, as the error reports name them.
constexpr const char* kDotNetSource = "DotNetInstall";

std::wostream& DotNetLog(int level)
{
    // A stream without a buffer swallows what is written, so callers can log without testing for
    // an application. It is static because a reference to it is returned.
    static std::wostream discard(nullptr);
    COrlaInstallerApp* app = GetOrlaApp();
    return app ? app->GetLog(level, 0) : discard;
}

// A program string (empty when the table lacks it).
std::wstring LoadDotNetString(UINT id)
{
    // The buffer takes 4095 characters and the terminator; LoadStringW cuts a longer text.
    std::vector<wchar_t> buffer(4096);
    const int length = LoadStringW(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
    return length > 0 ? std::wstring(buffer.data(), static_cast<size_t>(length)) : std::wstring();
}

// The time for the log lines; empty when the clock cannot give one.
const wchar_t* DotNetStamp()
{
    const wchar_t* text = KovoToolbox::GetTimeStampText();
    return text ? text : L"";
}

// Only the exact text "1" switches something on; "01" or "yes" does not.
bool DotNetPropertyIsOne(const wchar_t* name)
{
    std::wstring value;
    return GetPropertyValue(name, value) && value == L"1";
}

int DotNetUiMode()
{
    COrlaInstallerApp* app = GetOrlaApp();
    // Without an application the mode is 4, which InteractionLevel turns into the level that shows
    // messages.
    return app ? app->GetCmdLine().GetUIMode() : 4;
}

bool DotNetSpecFileGeneration()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app && app->GetCmdLine().GenerateSpecFile();
}

// Only notes that a restart is due. The current step goes on, and the restart is left to the
// application.
void DotNetSetRestartNeeded()
{
    if (COrlaInstallerApp* app = GetOrlaApp())
        app->SetRebootPending(true);
}

// Logs the step between its start and end lines.
template <class Step>
int DotNetLoggedStep(const wchar_t* name, Step step)
{
    DotNetLog(16) << L"***Progress Info*** Start: " << name << L". " << DotNetStamp() << std::flush;
    // If the step throws, as CheckLevel can, the end line is not written. A start line without an
    // end line therefore marks a step that was broken off.
    const int result = step();
    DotNetLog(16) << L"***Progress Info*** End: " << name << L". " << DotNetStamp() << std::flush;
    return result;
}

}  // namespace

int CDotNetRuntimeInstall::DoPreInstall()
{
    // The 3.5 step also answers 0 when it had nothing to do, so the 4.0 step still gets its turn.
    // Any other result ends the pre-install here.
    const int result = DoDotNet35PreInstall();
    return result != 0 ? result : DoDotNet40PreInstall();
}

int CDotNetRuntimeInstall::DoDotNet35PreInstall()
{
    return DotNetLoggedStep(L"CDotNetRuntimeInstall::DoDotNet35PreInstall", [this] {
        // The first reason that fits is the one logged. The test of settings_ comes first because
        // it guards against null, and the detection comes last, so it is skipped when an earlier
        // reason settles the matter. 601 is Windows 7, so the step applies from Windows 8, 602,
        // on. Both .NET 2.0 and 3.5 must be present to count as installed.
        const wchar_t* nothing = nullptr;
        if (!settings_ || !settings_->IsDotNet35Preinstall())
            nothing = L".NET 3.5 not in distribution or pre-install disabled -- nothing to do.";
        else if (KovoToolbox::GetNtVersion() <= 601)
            nothing = L".NET 3.5 pre-install is not required on this OS -- nothing to do.";
        else if (DotNetPropertyIsOne(L"DISABLEDOTNET35PREINSTALL"))
            nothing = L".NET 3.5 pre-install is disabled via command-line or setup.ini flag -- nothing to do.";
        else if (DotNetSpecFileGeneration())
            nothing = L"Running in SpecFile generation mode -- nothing to do.";
        else if (KovoToolbox::IsDotNet20Installed() && KovoToolbox::IsDotNet35Installed())
            nothing = L".NET 2.0 and 3.5 are already installed -- nothing to do.";
        if (nothing) {
            DotNetLog(16) << nothing << std::flush;
            return 0;
        }
        // The UI mode becomes a level only here, once there is something to install.
        return InstallDotNet35(InteractionLevel());
    });
}

// Only level 4 asks the user; levels 0 and 1 go straight to the command line, without the
// connection test.
int CDotNetRuntimeInstall::InstallDotNet35(int level)
{
    CheckLevel(level, L"CDotNetRuntimeInstall::InstallDotNet35", 160);
    if (level == 4) {
        const std::wstring prompt = Text(12024, 12019);
        DotNetLog(16) << prompt << std::flush;
        if (Show(prompt, MB_OKCANCEL) == IDCANCEL) {
            DotNetLog(2) << L".NET 3.5 pre-install is needed, but user denied the prompt to install. Cannot continue - "
                            L"exiting."
                         << std::flush;
            // 1602 is Windows Installer's code for an installation cancelled by the user.
            return 1602;
        }
        DotNetLog(16) << L"User agreed to pre-install." << std::flush;
        DWORD flags = 0;
        // A missing connection does not end the step by itself, because the user may still choose
        // to go on.
        if (InternetGetConnectedState(&flags, 0)) {
            DotNetLog(4) << L"Internet connection detected -- InternetGetConnectedState() returned connection status '"
                         << flags << L"'" << std::flush;
        } else {
            // Read at once, before the logging calls can change it.
            const DWORD error = GetLastError();
            DotNetLog(4) << L"No internet connection detected! -- InternetGetConnectedState() returned false, with "
                            L"connection status '"
                         << flags << L"' and GetLastError() returned '" << error
                         << L"'. Ask if they want to continue." << std::flush;
            // MB_DEFBUTTON2 makes Cancel the default, so pressing Enter does not continue by
            // accident.
            if (Show(Text(12023, 12020), MB_OKCANCEL | MB_ICONSTOP | MB_DEFBUTTON2) == IDCANCEL) {
                DotNetLog(2) << L"User told us to not continue, so exiting now." << std::flush;
                return 1602;
            }
            DotNetLog(2) << L"User told us to keep going, so continue." << std::flush;
        }
    }
    const std::wstring commandLine = KovoToolbox::GetEnableNetFx3CommandLine();
    DotNetLog(16) << L"About to run DISM to install .NET 3.5: " << commandLine << L"  "
                  << DotNetStamp() << std::flush;
    DWORD error = 0, exitCode = 0;
    if (!KovoToolbox::RunProcessAndWait(commandLine.c_str(), error, exitCode, level == 0, INFINITE)) {
        // The letters in the message tell two failures apart. CP comes with the Windows error when
        // the process could not be started, DN further down with the exit code of a process that
        // ran. If the start fails with error 2, the insert is "CP 2".
        const std::wstring message = Text(12022, 12021, win32::FormatW(L"CP %d", error));
        DotNetLog(2) << L"CreateProcess failed with GetLastError(): " << error << L"  "
                     << DotNetStamp() << std::flush;
        DotNetLog(2) << message << std::flush;
        if (level == 4)
            Show(message, MB_OK | MB_ICONSTOP);
        return kDotNet35Failed;
    }
    // 3010 means success with a restart required and 1641 success with a restart begun. All three
    // codes let the installation go on.
    if (exitCode == 0 || exitCode == 1641 || exitCode == 3010) {
        DotNetLog(16) << L"DISM succeeded with exit code: " << exitCode << L"  " << DotNetStamp()
                      << std::flush;
        return 0;
    }
    DotNetLog(16) << L"DISM failed with exit code: " << exitCode << std::flush;
    const std::wstring message = Text(12022, 12021, win32::FormatW(L"DN %d", exitCode));
    DotNetLog(2) << message << std::flush;
    if (level == 4)
        Show(message, MB_OK | MB_ICONSTOP);
    return kDotNet35Failed;
}

// Works like the 3.5 step, with two more conditions before the installation: this must not be a
// linked child, and the imaging component must be there.
int CDotNetRuntimeInstall::DoDotNet40PreInstall()
{
    return DotNetLoggedStep(L"CDotNetRuntimeInstall::DoDotNet40PreInstall", [this] {
        const wchar_t* nothing = nullptr;
        if (!settings_ || !settings_->IsDotNet40Preinstall())
            nothing = L".NET 4.0 not in distribution or pre-install disabled -- nothing to do.";
        else if (DotNetSpecFileGeneration())
            nothing = L"Running in SpecFile generation mode -- nothing to do.";
        else if (KovoToolbox::IsDotNet40FullInstalled())
            nothing = L".NET 4.0 Full already installed -- nothing to do.";
        else if (DotNetPropertyIsOne(L"DISABLEDOTNET40PREINSTALL"))
            nothing = L".NET 4.0 pre-install is disabled via command-line or setup.ini flag -- nothing to do.";
        if (nothing) {
            DotNetLog(16) << nothing << std::flush;
            return 0;
        }
        // A linked child does not install .NET 4.0 itself. It reports that the framework is needed
        // and ends as cancelled, with a message box in every UI mode except 0.
        if (IsLinkedChild()) {
            const std::wstring message = Text(12018, 12018, Title());
            DotNetLog(2) << message << std::flush;
            if (DotNetUiMode() != 0)
                Show(message, MB_OK | MB_ICONSTOP);
            return 1602;
        }
        // Modes 0, 1 and 32 are those InteractionLevel maps to 0 or 1, so the message box appears
        // exactly where the level would be 4.
        const int mode = DotNetUiMode();
        if (!CheckWindowsImagingComponent(mode != 0 && mode != 1 && mode != 32))
            return kDotNet40Failed;
        return InstallDotNet40(InteractionLevel());
    });
}

// A missing component is logged in any case; showMessage decides only about the message box.
bool CDotNetRuntimeInstall::CheckWindowsImagingComponent(bool showMessage)
{
    if (KovoToolbox::IsWindowsCodecsPresent()) {
        DotNetLog(16) << L"WIC for .NET 4.0 is either present or not needed on this OS - continuing." << std::flush;
        return true;
    }
    const std::wstring message = Text(12025, 12017);
    DotNetLog(2) << message << std::flush;
    if (showMessage)
        Show(message, MB_OK | MB_ICONSTOP);
    return false;
}

// The return value tells what exitCode means. With true the program ran and this is its own exit
// code; with false it was never started and this is the Windows error. The caller has to look at
// the return value first.
bool CDotNetRuntimeInstall::RunDotNet40Exe(int level, DWORD& exitCode)
{
    CheckLevel(level, L"CDotNetRuntimeInstall::RunDotNet40Exe", 536);
    const std::wstring path = settings_ ? settings_->GetDotNet40Path().GetString() : L"";
    const CConfigInfo::DistributionInfo* distribution = Distribution();
    const LANGID language = KovoToolbox::MakeDefaultSublanguage(distribution ? distribution->GetUILanguage() : 0);
    // The path is quoted: a folder with blanks would otherwise split it.
    const wchar_t* format = level == 4   ? L"\"%s\" /norestart /lcid %d"
                            : level == 1 ? L"\"%s\" /norestart /lcid %d /passive"
                                         : L"\"%s\" /norestart /lcid %d /q";
    // For level 1, the path D:\Net Fx\setup.exe and language 1033 the line is "D:\Net
    // Fx\setup.exe" /norestart /lcid 1033 /passive. Level 0 ends in /q and level 4 has no display
    // switch. All three carry /norestart, which leaves the decision about a restart to
    // InstallDotNet40.
    const std::wstring commandLine = win32::FormatW(format, path.c_str(), static_cast<int>(language));
    DotNetLog(16) << L"About to run .NET 4.0 EXE: " << commandLine << L"  " << DotNetStamp()
                  << std::flush;
    DWORD error = 0;
    if (KovoToolbox::RunProcessAndWait(commandLine.c_str(), error, exitCode, false, INFINITE)) {
        DotNetLog(16) << L".NET 4.0 EXE returned with exit code: " << exitCode << std::flush;
        return true;
    }
    const std::wstring message = Text(12013, 12013, win32::FormatW(L"CP %d", error));
    DotNetLog(2) << L"CreateProcess failed with GetLastError(): " << error << L"  " << DotNetStamp()
                 << std::flush;
    DotNetLog(2) << message << std::flush;
    if (level == 4)
        Show(message, MB_OK | MB_ICONSTOP);
    exitCode = error;
    return false;
}

int CDotNetRuntimeInstall::InstallDotNet40(int level)
{
    CheckLevel(level, L"CDotNetRuntimeInstall::InstallDotNet40", 395);
    // The level is tested first, so levels 0 and 1 never open the prompt.
    if (level == 4 && Show(Text(12012, 12012), MB_OKCANCEL) == IDCANCEL) {
        DotNetLog(2) << L".NET 4.0 pre-install is needed, but user denied the prompt to install. Cannot continue - "
                        L"exiting."
                     << std::flush;
        return 1602;
    }
    DWORD exitCode = 0;
    // RunDotNet40Exe has already logged the failure and, at level 4, shown it.
    if (!RunDotNet40Exe(level, exitCode))
        return kDotNet40Failed;
    if (exitCode == 0) {
        DotNetLog(16) << L".NET EXE installation was successful - continuing install.  "
                      << DotNetStamp() << std::flush;
        return 0;
    }
    // The user cancelled inside the .NET installer. The same code is passed on, so the caller sees
    // one kind of cancellation.
    if (exitCode == 1602) {
        const std::wstring message = Text(12014, 12014);
        DotNetLog(2) << message << std::flush;
        if (level == 4)
            Show(message, MB_OK | MB_ICONSTOP);
        return 1602;
    }
    // Both codes mean installed but not yet restarted. The cases below are tried in order: defer
    // on Windows XP and Server 2003, defer when the settings say so, stop when restarts are
    // suppressed, and otherwise restart or ask. The first two must come before the suppression
    // test, or a suppressed restart would stop an installation that may go on.
    if (exitCode == 3010 || exitCode == 1641) {
        const int version = KovoToolbox::GetNtVersion();
        if (version == 501 || version == 502) {
            DotNetLog(16) << L".NET 4.0 installed successfully and requires a reboot, but running on Windows XP or "
                             L"Server 2003, so the reboot will be deferred until the end."
                          << std::flush;
            // The result 0 lets the installation continue, so the pending restart has to be noted
            // here or it would be lost.
            DotNetSetRestartNeeded();
            return 0;
        }
        if (settings_ && settings_->IsDotNet40RebootIgnored()) {
            DotNetLog(16) << L".NET 4.0 installed successfully and requires a reboot, but " << L"DotNet40IgnoreReboot"
                          << L"=1 is set in setup.ini, so defer the reboot until the end." << std::flush;
            DotNetSetRestartNeeded();
            return 0;
        }
        COrlaInstallerApp* app = GetOrlaApp();
        const CConfigInfo::DistributionInfo* distribution = Distribution();
        // Either source is enough: the command line's restart option or the distribution's reboot
        // mode. A missing application or configuration suppresses nothing.
        const bool suppressed = (app && app->GetCmdLine().GetRestartOption() == 1) ||
                                (distribution && distribution->GetRebootMode() == 1);
        if (!suppressed)
            return HandleDotNet40Reboot(level);
        DotNetLog(2) << L".NET 4.0 installed successfully and requires a reboot. But, this installer has been passed "
                        L"the suppress reboot flag - so we cannot continue. Not rebooting could cause installation or "
                        L"application errors for software that requires the .NET Framework. Reboot the system, then "
                        L"restart this installer. Exiting now."
                     << std::flush;
        if (level == 4) {
            const std::wstring message = Text(12015, 12015);
            DotNetLog(2) << message << std::flush;
            Show(message, MB_OK | MB_ICONEXCLAMATION);
        }
        // Not 0, so DoPreInstall hands the need for a restart to its caller and not a success.
        return kRestartNeeded;
    }
    // Any other exit code is a failure. The log also says where the .NET installer leaves its own
    // files, since the code alone seldom explains the cause.
    const std::wstring message = Text(12013, 12013, win32::FormatW(L"DN %d", exitCode));
    DotNetLog(2) << message << std::flush;
    DotNetLog(2) << L"Additional information about the cause of the .NET 4.0 installation failure can be found in "
                    L"these log files:\r\n  %temp%\\Microsoft .NET Framework 4*.txt\r\n  %temp%\\Microsoft .NET "
                    L"Framework 4*.html\r\n  %temp%\\dd_*.txt"
                 << std::flush;
    if (level == 4)
        Show(message, MB_OK | MB_ICONSTOP);
    return kDotNet40Failed;
}

int CDotNetRuntimeInstall::HandleDotNet40Reboot(int level)
{
    // Levels 0 and 1 restart without asking; only level 4 gives the user a choice.
    if (level < 4) {
        DotNetLog(16) << L".NET 4.0 installed successfully and requires a reboot, so do the reboot and exit."
                      << std::flush;
        return RestartAndExit();
    }
    DotNetLog(16) << L".NET 4.0 installed successfully and requires a reboot. Ask if they want to reboot now or not."
                  << std::flush;
    // Only OK starts the restart. Any other answer leaves the machine running and reports that a
    // restart is still needed.
    if (Show(Text(12016, 12016), MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK)
        return RestartAndExit();
    DotNetLog(16) << L"User told us not to reboot, so just exit. Not rebooting now could cause installation or "
                     L"application errors for software that requires the .NET Framework."
                  << std::flush;
    return kRestartNeeded;
}

// The result tells the caller whether a restart is on its way or still has to be made. A refused
// request is no installation failure, as .NET is installed by then.
int CDotNetRuntimeInstall::RestartAndExit()
{
    DotNetLog(16) << L"About to schedule reboot, then exit." << std::flush;
    if (RebootWindows(2))
        return kRestartStarted;
    DotNetLog(2) << L"OS reboot request failed with GetLastError: " << GetLastError()
                 << L". Will return that a reboot is required, and will exit installer." << std::flush;
    return kRestartNeeded;
}

bool CDotNetRuntimeInstall::IsLinkedChild()
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (!app)
        return false;
    const int mode = app->GetCmdLine().GetUIMode();
    // UI modes 8 and 16 mark a linked run, and so does the suite flag in any mode. Without an
    // application the answer is no.
    return mode == 8 || mode == 16 || app->GetCmdLine().IsSuiteLinkedDistribution();
}

int CDotNetRuntimeInstall::InteractionLevel() const
{
    const int mode = DotNetUiMode();
    // Mode 0 gives 0, modes 1 and 32 give 1, and any other mode gives 4; mode 2, for example, is
    // fully interactive. CheckLevel accepts just these three results.
    return mode == 0 ? 0 : mode == 1 || mode == 32 ? 1 : 4;
}

// Null when the settings, their configuration or its distribution section is missing, so each
// caller tests the result.
const CConfigInfo::DistributionInfo* CDotNetRuntimeInstall::Distribution() const
{
    return settings_ && settings_->GetConfig() ? settings_->GetConfig()->GetDistributionInfo() : nullptr;
}

std::wstring CDotNetRuntimeInstall::Title() const
{
    // An empty title in the configuration counts as none. The application's title is tried next,
    // and without that the caption is empty.
    if (const CConfigInfo::DistributionInfo* distribution = Distribution(); distribution && !distribution->GetTitle().empty())
        return distribution->GetTitle();
    COrlaInstallerApp* app = GetOrlaApp();
    return app && app->GetDistributionTitle() ? app->GetDistributionTitle() : L"";
}

std::wstring CDotNetRuntimeInstall::Text(UINT oemId, UINT makerId, const std::wstring& insert) const
{
    const CConfigInfo::DistributionInfo* distribution = Distribution();
    // Without a configuration the maker's text is used, as for any distribution that is not OEM.
    // Callers with one text for both pass the same id twice.
    std::wstring text = LoadDotNetString(distribution && distribution->IsOEM() ? oemId : makerId);
    // Only the first %1 is replaced, and the insert is not searched again: "Failed (%1)" with "DN
    // 5" becomes "Failed (DN 5)". A text without the mark stays as it is, and the insert is then
    // not shown.
    if (const size_t at = text.find(L"%1"); at != std::wstring::npos)
        text.replace(at, 2, insert);
    return text;
}

int CDotNetRuntimeInstall::Show(const std::wstring& text, UINT type) const
{
    return ShowEngineMessageBox(text.c_str(), Title().c_str(), type);
}

// Guards the level tests, which treat 4 as interactive and 0 or 1 as unattended; a 2 or 3 would
// fit neither. The line argument is a fixed number chosen by the caller to name the raise site, so
// it does not follow the source when lines move.
void CDotNetRuntimeInstall::CheckLevel(int level, const wchar_t* operation, int line) const
{
    if (level == 0 || level == 1 || level == 4)
        return;
    DotNetLog(1) << L"Invalid parameter passed to " << operation << std::flush;
    throw ValueOutOfRange(kDotNetSource, line, L"uiLevel", level, L"Passed unsupported uiLevel parameter %2");
}
