/*
 * Drives a setup run from the command line to its exit code. InitInstanceBody parses the switches,
 * reads the configuration, opens the logs and checks the machine; the package is then loaded on
 * the main thread in mode 0, or on a worker thread while the main thread serves the wizard's
 * window. A cancel raises the distribution's abort signal, which the load turns into
 * OperationAborted. Load progress travels as messages posted to progressTarget_. Summary-log
 * changes are queued as closures for a writer with its own thread, so they carry copies of their
 * texts.
 */
#include "setup/SetupApp.h"

#include "app/FatalErrorReport.h"
#include "app/InstallerErrors.h"
#include "app/OrlaWorkerThread.h"
#include "app/PathUtilities.h"
#include "app/StructuredException.h"
#include "app/SystemUtilities.h"
#include "config/ConfigInfo.h"
#include "config/DebugInfo.h"
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "config/PhoneHomeInfo.h"
#include "engine/Distribution.h"
#include "engine/DotNetRuntimeInstall.h"
#include "engine/EngineMessageBox.h"
#include "engine/IdFile.h"
#include "engine/NotificationLists.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/com.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/last_error.h"
#include "platform/win32/locale.h"
#include "platform/win32/message_box.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/module.h"
#include "platform/win32/path_api.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/seh.h"
#include "platform/win32/sync.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/win_thread.h"
#include "setup/ConfigSpecFilePages.h"
#include "setup/DistributionSpecFileTarget.h"
#include "setup/EnvironmentChecks.h"
#include "setup/ProgramStrings.h"
#include "setup/SetupDistribution.h"
#include "setup/SummaryLogSteps.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/InstallationSummaryLogWriter.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ModuleVersionText.h"
#include "config/PageRegistry.h"
#include "setup/SetupWizardWindow.h"
#include "toolbox/SystemActions.h"
#include "toolbox/XmlInitialization.h"
#include "wizard/PageAnswers.h"
#include "wizard/SizeFormatter.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace {

// Atomic because the load thread may read it while another thread sets it.
std::atomic<unsigned> loadDelayForTests{0};
// Run once by InitInstanceBody, after the configuration is found and before its language is
// loaded; null means no step.
void (*configurationFoundStep)() = nullptr;

std::wstring TimeStampNow()
{
    // A null stamp becomes an empty text, as building a std::wstring from a null pointer is
    // undefined.
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    return stamp ? stamp : L"";
}

// In these modes messages go to the log and standard error instead of a box, and licences must be
// accepted on the command line.
bool IsQuietMode(int mode) { return mode == 0 || mode == 1 || mode == 32; }

// A text argument kept for the summary log's thread; a null one stays null.
class HeldText {
public:
    explicit HeldText(const wchar_t* text) : null_(!text), text_(text ? text : L"") {}
    const wchar_t* get() const { return null_ ? nullptr : text_.c_str(); }

private:
    // Keeps a null argument apart from an empty one, which the stored text alone could not do.
    bool null_;
    std::wstring text_;
};

}  // namespace

CSetupApp::CSetupApp()
{
    // The order matters: the page answers wrap the answer file, and the distribution is built over
    // both the configuration and the answer file.
    config_ = new CConfigInfo();
    ownSpecFile_ = std::make_unique<CSpecFileProcessor>();
    specFile_ = ownSpecFile_.get();
    pageAnswers_ = std::make_unique<SpecFilePageAnswers>(*ownSpecFile_);
    distribution_ = new SetupDistribution(*config_, *ownSpecFile_);
}

CSetupApp::~CSetupApp()
{
    // Takes the registration back only if it is still this object's, so answers set by someone
    // else stay.
    if (GetPageAnswers() == pageAnswers_.get())
        SetPageAnswers(nullptr);
    SetLoadProgressTimer(false);
    ReleaseInstanceObjects();
    // The configuration may still point at the distribution since AttachDistributionToConfig, so
    // it lets go before the delete.
    config_->AttachDistribution(nullptr);
    delete distribution_;
    distribution_ = nullptr;
    delete config_;
    config_ = nullptr;
    // The summary log's last changes are on disk before the run's last log line.
    summaryWriter_.reset();
    GetLog(16, 0) << L"KovoInstaller exiting " << TimeStampNow() << L". Returning " << GetExitCode() << std::flush;
    log_.Close();
    KovoToolbox::FinishXmlPrestart();
    CoUninitialize();
}

void CSetupApp::SetLoadDelayForTests(unsigned milliseconds) { loadDelayForTests = milliseconds; }

void CSetupApp::SetConfigurationFoundStep(void (*step)()) { configurationFoundStep = step; }

const wchar_t* CSetupApp::GetDistributionTitle()
{
    // config_ is null once the destructor has deleted it, hence the test here and in the getters
    // below, which then fall back to a default.
    CConfigInfo::DistributionInfo* record = config_ ? config_->GetDistributionInfo() : nullptr;
    if (record && !record->GetTitle().empty())
        return record->GetTitle().c_str();
    return AfxGetAppName();
}

// The standard resource module the configuration loaded for the run's language: the installer errors take their
// messages from it.
HMODULE CSetupApp::GetLanguageResourceModule()
{
    CConfigInfo::DistributionInfo* record = config_ ? config_->GetDistributionInfo() : nullptr;
    return record ? record->GetStandardResourceModule() : nullptr;
}

bool CSetupApp::ShouldShowDialog(int page, bool anyMode, bool ignoreSpecFile)
{
    // Page 3 has no settings of its own here: it is shown or hidden as page 2 is.
    if (page == 3)
        page = 2;
    // Either source can switch the page off; ignoreSpecFile skips both.
    if (!ignoreSpecFile && (specFile_->IsDialogDisabled(page) || pageAnswers_->IsDialogDisabled(page)))
        return false;
    // 63 has all the bits from 1 to 32 set and takes the place of the run's real mode when anyMode
    // is asked for.
    if (!PageRegistry::Find(page) || !PageRegistry::IsDialogAllowedInMode(page, anyMode ? 63 : cmdLine_.GetUIMode()))
        return false;
    return config_->IsDialogEnabled(page);
}

void CSetupApp::GetSpecFileFeatureSettings(const std::wstring& feature, int& state, bool& disallowAbsent) const
{
    specFile_->GetFeatureSettings(feature, state, disallowAbsent);
}

int CSetupApp::GetInstallLevel()
{
    // The command line wins, but 0 counts as not given, so the configuration's level then applies.
    if (const int level = cmdLine_.GetInstallLevel(); level != 0)
        return level;
    CConfigInfo::DistributionInfo* record = config_ ? config_->GetDistributionInfo() : nullptr;
    return record ? record->GetInstallLevel() : 0;
}

bool CSetupApp::IsCostLogEnabled()
{
    if (cmdLine_.IsCostLogRequested())
        return true;
    CConfigInfo::DebugInfo* debug = config_ ? config_->GetDebugInfo() : nullptr;
    return debug && debug->IsCostLogEnabled();
}

std::wstring CSetupApp::GetLogFilePath()
{
    // The command line's path hides the configured one; with neither, the result is empty.
    // GetMsiLogModes follows the same rule.
    if (!cmdLine_.GetLogFile().empty())
        return cmdLine_.GetLogFile();
    CConfigInfo::DebugInfo* debug = config_ ? config_->GetDebugInfo() : nullptr;
    return debug ? debug->GetLogFilePath() : std::wstring();
}

std::wstring CSetupApp::GetMsiLogModes()
{
    if (!cmdLine_.GetMsiLogModes().empty())
        return cmdLine_.GetMsiLogModes();
    CConfigInfo::DebugInfo* debug = config_ ? config_->GetDebugInfo() : nullptr;
    return debug ? debug->GetLogMode() : std::wstring();
}

bool CSetupApp::GetMergedPropertyValue(const wchar_t* name, std::wstring& value)
{
    // Cleared first, so a caller that ignores the result sees no stale value. A property that
    // exists with an empty value still returns true.
    value.clear();
    CConfigInfo::DistributionInfo* record = config_ ? config_->GetDistributionInfo() : nullptr;
    if (!name || !record)
        return false;
    const auto found = record->GetMergedProperties().find(name);
    if (found == record->GetMergedProperties().end())
        return false;
    value = found->second;
    return true;
}

bool CSetupApp::IsRebootAllowed(bool checkExitCode, bool ignoreSuppress)
{
    // 1 suppresses the restart unless suppression is ignored; 2 forces it.
    int modes[] = {cmdLine_.GetRestartOption(), 0};
    if (CConfigInfo::DistributionInfo* record = config_ ? config_->GetDistributionInfo() : nullptr)
        modes[1] = record->GetRebootMode();
    // The command line is judged before the configuration and the first decisive value ends the
    // search. A 1 on the command line beats a configured 2; with ignoreSuppress the 1 is passed
    // over and the 2 forces the restart, whatever the exit code is.
    for (int mode : modes) {
        if (mode == 1 && !ignoreSuppress)
            return false;
        if (mode == 2)
            return true;
    }
    // 1641 and 3010 are Windows Installer's successes with a restart started or still required;
    // any other non-zero code is a failure, after which a pending restart is not offered.
    const int code = GetExitCode();
    if (checkExitCode && code != 0 && code != 1641 && code != 3010)
        return false;
    return IsRebootPending();
}

void CSetupApp::CancelInstallation()
{
    // The wait in the other branch would here make the load thread wait for its own end.
    if (loadThread_ && loadThread_->m_nThreadID == GetCurrentThreadId()) {
        // The load cancels itself (a step that failed): it ends at its next abort test, and the main thread,
        // which owns the instance objects, ends the run.
        distribution_->SignalAbort();
    } else if (loadThread_ && WaitForSingleObject(loadThread_->m_hThread, 0) == WAIT_TIMEOUT) {
        distribution_->SignalAbort();
        // The load ends at its next abort test; nothing it uses may go before it has.
        WaitForSingleObject(loadThread_->m_hThread, INFINITE);
        ReleaseInstanceObjects();
    }
    // 1602 is Windows Installer's code for a user's cancel. RunWithUserInterface recognises the
    // cancel by the exit code no longer being -1.
    SetExitCode(1602);
}

// Every return is FALSE, for a finished run as well as a refused one: the outcome is in the exit
// code, and failed checks leave as exceptions. The stages depend on each other, so moving one
// means checking what it reads from those before it.
BOOL CSetupApp::InitInstanceBody()
{
    _set_se_translator(TranslateStructuredException);
    KovoToolbox::SetCompatibilityAssistantFlag(0);
    PageInImageIfRemovable();
    if (InitializeCom(nullptr, 2) != S_OK)
        return FALSE;
    usageText_ = std::wstring(L"Command-line usage:\n") + (m_pszExeName ? m_pszExeName : L"setup") +
                 COrlaCmdLine::UsageOptions();
    std::set_new_handler([] { throw std::bad_alloc(); });
    try {
        ParseCommandLine(cmdLine_);
        // Comes before the help and error tests, so a quiet run without accepted licences ends
        // with 1602 and no text, even if the line has other mistakes.
        if (IsQuietMode(cmdLine_.GetUIMode()) && cmdLine_.GetAcceptLicenses() == 0) {
            SetExitCode(1602);
            return FALSE;
        }
        // Help and a wrong command line share one way out; the flag tells the handler which of the
        // two it is.
        if (cmdLine_.IsHelpRequested() || cmdLine_.HasError())
            throw CmdLineError(__FILE__, __LINE__, cmdLine_.IsHelpRequested());
    } catch (const CmdLineError& error) {
        const bool help = error.IsHelpRequest();
        // The switch the line got wrong on its own line below the message, as a missing answer file is named.
        const std::wstring& rejected = cmdLine_.GetRejectedParameter();
        const std::wstring text = help ? usageText_
                                       : std::wstring(error.GetMessage()) + L"\r\n" +
                                             (rejected.empty() ? L"" : rejected + L"\r\n") + usageText_;
        const UINT type = help ? (MB_ICONQUESTION | MB_SETFOREGROUND) : (MB_ICONWARNING | MB_SETFOREGROUND);
        // A quiet run never waits on a box: the text goes to the log (when one can be opened) instead.
        if (IsQuietMode(cmdLine_.GetUIMode())) {
            try {
                // If the log cannot be opened the failure is dropped, because the text also goes
                // to standard error below.
                OpenLog();
            } catch (const UserInstallerError&) {
            }
            GetLog(1, 0) << text << std::flush;
            WriteReportToStandardError(text);
        } else {
            ShowEngineMessageBox(text.c_str(), L"Software Installer", type);
        }
        // 1639 is Windows Installer's code for an invalid command line; a request for help ends
        // with it too.
        SetExitCode(1639);
        CloseRun();
        return FALSE;
    }
    RemoveResumeValue();
    const std::wstring& root = cmdLine_.GetRootFolder();
    const std::wstring& ini = cmdLine_.GetIniFile();
    config_->PrePopulateInfo(root.empty() ? nullptr : root.c_str(), ini.empty() ? nullptr : ini.c_str());
    config_->PopulateDebugInfo();
    // A run that found its configuration opens the summary log, an XML file: the XML library's start-up, mostly
    // tables of character classes, runs meanwhile on another core. A run refused for want of setup.ini has ended.
    if (!cmdLine_.GenerateSpecFile())
        KovoToolbox::PrestartXml();
    if (configurationFoundStep)
        configurationFoundStep();
    // Comes before the texts loaded further down, which LoadProgramString takes from the language
    // module once there is one.
    config_->LoadLanguageResource();
    if (CConfigInfo::DistributionInfo* record = config_->GetDistributionInfo()) {
        KovoToolbox::KovoOutput::SetLanguage(record->GetUILanguage());
        // The system's own dialogs the wizard opens (Save As) speak the run's language, not the user's.
        SetThreadUILanguage(record->GetUILanguage());
    }
    // A child linked to a master's window runs beside that master and takes no installer mutex.
    if (!cmdLine_.GetMasterWindow())
        GrabInstallerMutex();
    OpenLog();
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    GetLog(16, 0) << L"Started KovoInstaller version " << KovoToolbox::GetModuleVersionText(nullptr) << L": "
                  << TimeStampNow() << std::flush;
    GetLog(16, 0) << L"Called with command-line: " << cmdLine_.GetCommandLineText() << std::flush;
    InitializeSystemWideLog();
    {
        // Without a distribution record the limits stay empty, which sets no bounds on NT, but a
        // Starter edition is refused.
        std::wstring minimum, maximum, refusal;
        bool allowStarter = false;
        if (CConfigInfo::DistributionInfo* record = config_->GetDistributionInfo()) {
            record->GetOSVersionLimits(true, minimum, maximum);
            refusal = record->GetOSErrorMessage();
            allowStarter = record->IsWindowsStarterAllowed();
        }
        CheckOSRequirements(*this, minimum, maximum, refusal, allowStarter);
    }
    // Asked before CheckMsiRegistration, whose repair needs these rights.
    if (!IsUserAdmin())
        throw NoAdminPriv(__FILE__, __LINE__);
    CheckMsiRegistration();
    config_->PopulateDotNetInfo();
    // Any result but 0 becomes the run's exit code and ends it before the answer file is read.
    if (const int dotNet = CDotNetRuntimeInstall(config_->GetDotNetPreinstall()).DoPreInstall(); dotNet != 0) {
        SetExitCode(dotNet);
        return FALSE;
    }
    config_->PopulateStartupInfo();
    std::wstring specPath;
    if (!cmdLine_.GetSpecFile().empty()) {
        wchar_t full[MAX_PATH] = {};
        // The call returns 0 on failure and the size it needs when the buffer is too small. In
        // both cases the path is used as it was typed.
        const DWORD length = GetFullPathNameW(cmdLine_.GetSpecFile().c_str(), MAX_PATH, full, nullptr);
        specPath = length && length < MAX_PATH ? std::wstring(full, length) : cmdLine_.GetSpecFile();
        // A FIFO or a device would block the read: only a regular file is an answer file.
        if (!FileExists(specPath.c_str()) || !win32::IsRegularFile(specPath.c_str())) {
            std::wstring text = LoadProgramString(4);
            const size_t insert = text.find(L"%1");
            if (insert != std::wstring::npos)
                text.replace(insert, 2, specPath);
            if (IsQuietMode(cmdLine_.GetUIMode())) {
                GetLog(2, 0) << LoadProgramString(5002) << L": " << text << std::flush;
                WriteReportToStandardError(LoadProgramString(5002) + L": " + text);
            } else
                ShowEngineMessageBox(text.c_str(), LoadProgramString(5002).c_str(), MB_OK);
            return FALSE;
        }
    }
    ConfigSpecFilePages pages(*config_);
    // This first pass has only the page records to work on; ApplySpecFileAnswers makes the second
    // one when the distribution is loaded. It also runs with an empty path when no answer file was
    // named.
    specFile_->LoadSpecFileInfo(specPath, pages);
    FillSizeUnitNames();
    SetPageAnswers(pageAnswers_.get());
    if (cmdLine_.GetUIMode() == 0)
        RunSilent();
    else
        RunWithUserInterface();
    if (GetExitCode() == 1602 && !mutex_ && !exitEvent_)
        return FALSE;  // cancelled while loading
    EndOfRun();
    CloseRun();
    return FALSE;
}

void CSetupApp::FillSizeUnitNames()
{
    CSizeFormatter& formatter = GetSizeFormatter();
    // The unit names are strings 142 to 145, for units 0 to 3 in that order.
    for (int unit = 0; unit < 4; ++unit)
        formatter.SetAtGrow(unit, LoadProgramString(142 + unit));
    formatter.SetSignificantDigits(3);
}

void CSetupApp::CloseRun()
{
    // A logged run leaves the installer's logging on; the process's last installer call must not write there.
    MsiEnableLogW(0, nullptr, 0);
}

void CSetupApp::WaitOnTestDelay()
{
    const unsigned delay = loadDelayForTests;
    // Sleeps in short slices so that an abort ends the delay early. The delay rounds up to the
    // next 10: 25 milliseconds sleep three times, 30 in all.
    for (unsigned waited = 0; waited < delay && !distribution_->IsAborted(); waited += 10)
        Sleep(10);
}

// From the load on, the configuration reads the current volume's root (patch and part paths) from the engine's
// distribution; what the configuration's stand-in learnt while it served is carried over.
void CSetupApp::AttachDistributionToConfig()
{
    const CDistributionBase& before = config_->GetDistribution();
    // Already attached: copying the distribution's values onto itself would be pointless.
    if (&before == distribution_)
        return;
    distribution_->SetGraphicsCabinetExtracted(before.IsGraphicsCabinetExtracted());
    distribution_->SetGraphicsFolder(before.GetGraphicsFolder());
    distribution_->SetLicenseFlag(before.GetLicenseFlag());
    config_->AttachDistribution(distribution_);
}

// Runs on the load thread, or on the main thread in a silent run. An abort is tested before the
// distribution work and again after it, and is reported by exception so that RunLoad can tell it
// from a finished load.
void CSetupApp::LoadPackage()
{
    config_->Populate();
    // Must follow Populate, because the progress range is worked out from the number of parts.
    PostLoadProgress(0);
    WaitOnTestDelay();
    if (!distribution_->IsAborted()) {
        // The distribution has to be the configuration's own before it is filled, since part paths
        // are then read through it.
        AttachDistributionToConfig();
        distribution_->PopulateFromIniInfo(*config_, &CSetupApp::LoadProgressCallback, this);
        distribution_->Initialize(&CSetupApp::LoadProgressCallback, this);
        ApplySpecFileAnswers();
    }
    if (distribution_->IsAborted())
        throw OperationAborted(__FILE__, __LINE__, L"COrlaInstallerApp::LoadPackage", L"Initialization aborted.");
}

void CSetupApp::ApplySpecFileAnswers()
{
    ConfigSpecFilePages pages(*config_);
    DistributionSpecFileTarget target(*distribution_);
    specFile_->ApplySpecFile(this, pages, target);
}

bool CSetupApp::RunNotificationCheck()
{
    const CConfigInfo::PhoneHomeInfo* settings = config_->GetPhoneHomeInfo();
    const std::wstring& answer = specFile_->GetPhoneHomeDefaultState();
    // A given answer outranks the configuration: "1" turns the check on, while "0" or a text
    // without a number turns it off. With neither an answer nor settings the check is off.
    const bool wanted = !answer.empty() ? std::wcstol(answer.c_str(), nullptr, 10) != 0
                                        : settings != nullptr && settings->GetDefaultState();
    if (!wanted)
        return true;
    // Requested as soon as the check is wanted, even if no library is configured and the run then
    // goes on without looking.
    distribution_->RequestUpdateService();
    if (settings == nullptr || settings->GetLibraryPath().empty())
        return true;
    GetLog(16, 0) << L"Loading Notification Update feature (PhoneHome). " << std::flush;
    const NotificationLists lists = distribution_->CheckForNotifications(nullptr);
    // The first list holds what stops the run outright, the second what /confirmCriticalWarnings
    // may override. Both are reported before either decides.
    const bool fatal = !lists[0].empty();
    const bool critical = !lists[1].empty();
    distribution_->ReportNotifications(lists);
    if (fatal) {
        GetLog(4, 0) << L"Fatal Condition detected. Exiting installer. \nTo override this behavior, disable the "
                        L"Notification Update feature."
                     << std::flush;
        return false;
    }
    if (critical) {
        if (!cmdLine_.ConfirmCriticalWarnings()) {
            GetLog(4, 0) << L"Critical Warning detected. Exiting installer. To override this behavior, re-run the "
                            L"installer with /confirmCriticalWarnings in the command line."
                         << std::flush;
            return false;
        }
        GetLog(4, 0) << L"Critical Warning detected and overridden by /confirmCriticalWarnings command line. "
                        L"Continuing with install."
                     << std::flush;
    }
    return true;
}

// The context must be the CSetupApp that LoadPackage passed as this, as the cast is unchecked.
void CSetupApp::LoadProgressCallback(void* context, int kind) { static_cast<CSetupApp*>(context)->PostLoadProgress(kind); }

UINT CSetupApp::LoadThread(CCmdTarget* target) { return static_cast<CSetupApp*>(target)->RunLoad(); }

UINT CSetupApp::RunLoad()
{
    GetLog(16, 0) << L"***Progress Info*** Entering COrlaInstallerApp::LoadThread. " << TimeStampNow() << std::flush;
    // A worker thread needs its own COM initialization; a silent load runs on the main thread,
    // where InitInstanceBody has done it.
    if (loadOnOwnThread_)
        InitializeCom(nullptr, 0);
    UINT result = 0;
    try {
        LoadPackage();
    } catch (const OperationAborted&) {
        // 995 is ERROR_OPERATION_ABORTED. The callers only test for non-zero, and end the run with
        // 1603 unless a cancel has already set its code.
        result = 995;
    } catch (...) {
        // Other exceptions pass on to the caller, but the thread's COM initialization is still
        // balanced first.
        if (loadOnOwnThread_)
            CoUninitialize();
        throw;
    }
    if (loadOnOwnThread_)
        CoUninitialize();
    GetLog(16, 0) << L"***Progress Info*** Exiting COrlaInstallerApp::LoadThread. " << TimeStampNow() << std::flush;
    return result;
}

void CSetupApp::RunSilent()
{
    // Set before RunLoad, which reads it to decide about COM.
    loadOnOwnThread_ = 0;
    // A silent load that fails or is aborted installs nothing and ends with 1603.
    if (RunLoad() != 0) {
        SetExitCode(1603);
        return;
    }
    // Nothing is installed when this count is above zero. The exit code is set and the merged
    // package's session closed before the throw, because nothing after it runs.
    if (distribution_->CheckExtraFeatureInfo(0, nullptr) > 0) {
        SetExitCode(1603);
        if (CConfigInfo::PartInfo* merged = config_->GetMergedPartInfo())
            merged->CloseSession();
        throw OperationAborted(__FILE__, __LINE__, L"Installation",
                               L"Installation failed due to fatal errors or unsatisfied 3rd Party Dependencies");
    }
    if (!RunNotificationCheck()) {
        StopOrRefuse();
        return;
    }
    distribution_->WarnNewerVersionInstalled();
    distribution_->CheckRequiredPatches();
    SetExitCode(distribution_->InstallSilent());
}

void CSetupApp::RunWithUserInterface()
{
    // The master installer's window shows a linked child's load; without one the welcome page shows it.
    progressTarget_ = cmdLine_.GetMasterWindow();
    // A linked child's master cancels its load by posting to this thread from its own process.
    const int uiMode = cmdLine_.GetUIMode();
    // If this fails, only the master's way to cancel the load is lost, so the error is logged and
    // the run goes on.
    if ((progressTarget_ || uiMode == 8 || uiMode == 16) && !win32::OpenThreadToOtherProcesses())
        GetLog(2, 0) << L"Error: The master installer cannot reach this installer (Windows error " << GetLastError()
                     << L")." << std::flush;
    // False means the wizard's module did not load. A window that could not be made still returns
    // true: the load then runs without one, and RunWizard ends with 1603.
    if (!OpenTopWindow()) {
        SetExitCode(1603);
        return;
    }
    // Started suspended so that auto-delete is off before the thread can finish; otherwise the
    // object could delete itself while its handle is still waited on and read here.
    loadThread_ = StartWorkerThread(&CSetupApp::LoadThread, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
    if (!loadThread_) {
        CloseTopWindow();
        throw WindowsError(GetLastError(), L"starting the load thread");
    }
    loadThread_->m_bAutoDelete = FALSE;
    loadThread_->ResumeThread();
    int code = 0;
    PumpWindowsUntilLoaded(code);
    // -1 stands for no exit code yet. Any other value was set during the load, as
    // CancelInstallation does with 1602, and the run ends with it.
    if (GetExitCode() != -1) {
        delete loadThread_;
        loadThread_ = nullptr;
        CloseTopWindow();
        return;
    }
    DWORD threadCode = 0;
    // Read before the delete, which closes the thread's handle.
    GetExitCodeThread(loadThread_->m_hThread, &threadCode);
    delete loadThread_;
    loadThread_ = nullptr;
    if (threadCode != 0) {
        CloseTopWindow();
        SetExitCode(1603);
        return;
    }
    const int mode = cmdLine_.GetUIMode();
    // These modes make the checks here, before the wizard is shown; the remaining modes go
    // straight to RunWizard.
    if (mode == 1 || mode == 2 || mode == 32) {
        if (distribution_->CheckExtraFeatureInfo(0, nullptr) > 0) {
            CloseTopWindow();
            SetExitCode(1603);
            if (CConfigInfo::PartInfo* merged = config_->GetMergedPartInfo())
                merged->CloseSession();
            return;
        }
        if (!RunNotificationCheck()) {
            CloseTopWindow();
            StopOrRefuse();
            return;
        }
    }
    RunWizard();
}

bool CSetupApp::OpenTopWindow()
{
    std::wstring error;
    wizard_ = OpenSetupWizardWindow(error);
    if (!wizard_) {
        const std::wstring text = L"Error: The wizard's module could not be loaded: " + error + L".";
        GetLog(2, 0) << text << std::flush;
        WriteReportToStandardError(text);
        return false;
    }
    // The link to the master is made before the window opens, and the announcement follows once
    // there is a window to name.
    LinkWindowToMaster();
    if (!wizard_->Open()) {
        GetLog(2, 0) << L"Error: The wizard's window could not be made (Windows error " << GetLastError() << L")."
                     << std::flush;
        CloseTopWindow();
        // True although wizard_ is now empty, so later code must test wizard_ before using it.
        return true;
    }
    topDialog_ = wizard_->TopDialog();
    AnnounceWindowToMaster();
    int state = 0;
    const HWND page = wizard_->CurrentPage(&state);
    // Only without a master does the page in state 1 receive the progress; a master's window set
    // earlier stays the target.
    if (!progressTarget_ && state == 1 && page)
        progressTarget_ = page;
    return true;
}

void CSetupApp::LinkWindowToMaster()
{
    if (const HWND master = cmdLine_.GetMasterWindow())
        wizard_->LinkToMaster(master);
}

void CSetupApp::AnnounceWindowToMaster()
{
    // The master learns that this installer's window exists; the window stays hidden meanwhile.
    const HWND master = cmdLine_.GetMasterWindow();
    // A master that cannot be reached is only logged, and this installer goes on.
    if (master && !PostMessageW(master, private_messages::kChildTopWindow, 0,
                                reinterpret_cast<LPARAM>(wizard_->SharedTopWindow())))
        GetLog(2, 0) << L"Error: The master installer's window cannot be reached (Windows error " << GetLastError()
                     << L")." << std::flush;
}

void CSetupApp::CloseTopWindow()
{
    // The page goes with the wizard, so it must stop being the target first. A master's window is
    // not the wizard's page and stays, and the page must be asked for before the reset.
    if (wizard_ && progressTarget_ && progressTarget_ == wizard_->CurrentPage(nullptr))
        progressTarget_ = nullptr;
    topDialog_ = nullptr;
    wizard_.reset();
}

int CSetupApp::WizardTargetState()
{
    const int mode = cmdLine_.GetUIMode();
    // Opening on the feature tree outranks the mode.
    if (cmdLine_.OpenOnFeatureTree())
        return 7;
    if (mode == 1 || mode == 2 || mode == 8 || mode == 32)
        return 16;
    if (mode == 16) {
        // Takes the first page in the registry's order that may be shown; 0 ends the list. If no
        // page qualifies, the wizard starts at 1 like the other modes.
        for (int page = PageRegistry::GetNextDialogState(0); page != 0; page = PageRegistry::GetNextDialogState(page))
            if (ShouldShowDialog(page, false, false))
                return page;
    }
    return 1;
}

void CSetupApp::RunWizard()
{
    // The load went through but there is no window to run the install from.
    if (!wizard_) {
        SetExitCode(1603);
        return;
    }
    wizard_->ShowTarget(WizardTargetState());
    // Only now that this frame shows: the welcome page learns that the load is over (Next becomes usable), a
    // linked child's master hides its frame, and the screen is never without one of the two.
    PostLoadProgress(5);
    // The progress page runs the install; the wizard's end code is the run's.
    const int code = wizard_->Run();
    CloseTopWindow();
    SetExitCode(code);
}

void CSetupApp::PumpWindowsUntilLoaded(int& code)
{
    code = 0;
    // Without a wizard the thread's messages are still pumped, so a cancel posted to this thread
    // is heard.
    if (!wizard_) {
        const HANDLE handles[] = {loadThread_->m_hThread};
        PumpMessagesUntilSignalled(handles, 1, code);
        return;
    }
    const HANDLE thread = loadThread_->m_hThread;
    // A value comes back only when the load was cut short; a load that ends by itself gives none.
    // The test polls the thread with a zero wait, so it does not hold up the windows.
    if (const std::optional<int> cut = wizard_->ServeUntilLoaded(
            [thread] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, kCancelLoadMessage)) {
        CancelInstallation();
        code = *cut;
    }
}

void CSetupApp::StopOrRefuse()
{
    // EndOfRun does not count -1 as a success, so no custom executes start after a refusal, and a
    // restart happens only if one is forced.
    SetExitCode(-1);
    if (CConfigInfo::PartInfo* merged = config_->GetMergedPartInfo())
        merged->CloseSession();
}

DWORD CSetupApp::PumpMessagesUntilSignalled(const HANDLE* handles, DWORD count, int& code)
{
    code = 0;
    for (;;) {
        MSG message;
        // The queue is emptied before each wait because MsgWaitForMultipleObjects wakes only for
        // new input: a message already seen but left there would not end the wait.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == kCancelLoadMessage || message.message == WM_QUIT) {
                CancelInstallation();
                code = message.message == WM_QUIT ? static_cast<int>(message.wParam) : 1602;
                // The count is one past the last handle's index. With one handle, 0 means that it
                // was signalled and 1 that the wait was cut off.
                return count;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, 0xFF);
        // A result equal to the count means that messages have arrived, and the loop goes round to
        // take them.
        if (result < WAIT_OBJECT_0 + count)
            return result - WAIT_OBJECT_0;
    }
}

void CSetupApp::PostLoadProgress(int kind)
{
    // Posting does not wait for the receiver, so the load thread can report without being held up
    // by the window. With no target all reports are dropped, though kinds 3 and 4 then leave the
    // timer alone too.
    if (!progressTarget_)
        return;
    switch (kind) {
    case 0:
        progressParameter_ = 0;
        // 45 parts give 4 + 353 = 357, as the division drops the remainder.
        progressRangeEnd_ = static_cast<int>(config_->GetPartCount() / 10) + 353;
        PostMessageW(progressTarget_, private_messages::kLoadRangeEnd, 0, progressRangeEnd_);
        PostMessageW(progressTarget_, private_messages::kLoadStarted, 1, 0);
        break;
    case 1: PostMessageW(progressTarget_, private_messages::kLoadStep, 0, 0); break;
    case 2:
        // From the 351st step on, the range's end moves along by one with each step, so a slow
        // load does not run past the end.
        if (++progressSteps_ > 350)
            PostMessageW(progressTarget_, private_messages::kLoadRangeEnd, progressParameter_, ++progressRangeEnd_);
        PostMessageW(progressTarget_, private_messages::kLoadStep, 0, 0);
        break;
    case 3:
        // Posts the steps still missing up to 350 in one go: after 340 steps, ten more. Beyond 350
        // there is nothing to make up and only the timer stops.
        while (progressSteps_ < 350) {
            PostMessageW(progressTarget_, private_messages::kLoadStep, 0, 0);
            ++progressSteps_;
        }
        SetLoadProgressTimer(false);
        break;
    case 4:
        // The counters go back to zero before the timer starts, as both its pace and the step
        // limit depend on them.
        progressTick_ = 0;
        progressSteps_ = 0;
        SetLoadProgressTimer(true);
        break;
    case 5:
        // A master in another process knows this window by its door.
        PostMessageW(progressTarget_, private_messages::kLoadOver, 0,
                     reinterpret_cast<LPARAM>(!wizard_                      ? nullptr
                                              : cmdLine_.GetMasterWindow() ? wizard_->SharedTopWindow()
                                                                           : wizard_->TopWindow()));
        break;
    default: break;
    }
}

namespace {

// Guards the map and each object's progressTimer_, which may be changed from the load thread as
// well as the main one.
std::mutex progressTimersLock;
std::map<UINT_PTR, CSetupApp*>& ProgressTimers()
{
    // Made on the heap and not deleted, so that a late tick or a destructor during process exit
    // still finds the map.
    static auto* timers = new std::map<UINT_PTR, CSetupApp*>;
    return *timers;
}

}  // namespace

void CSetupApp::SetLoadProgressTimer(bool on)
{
    std::lock_guard guard(progressTimersLock);
    // Turning the timer on or off twice does nothing. A failed SetTimer leaves 0 here, so a later
    // call may try again.
    if (on && !progressTimer_) {
        // A timer without a window passes its callback only the id, which is why the map leads
        // from the id back to the object.
        progressTimer_ = SetTimer(nullptr, 0, 500, &CSetupApp::LoadProgressTimerProc);
        if (progressTimer_)
            ProgressTimers()[progressTimer_] = this;
    } else if (!on && progressTimer_) {
        KillTimer(nullptr, progressTimer_);
        ProgressTimers().erase(progressTimer_);
        progressTimer_ = 0;
    }
}

void CSetupApp::LoadProgressTimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    CSetupApp* app = nullptr;
    {
        // The lock ends before any progress is posted. A tick still queued when the timer was
        // removed finds no entry and is dropped.
        std::lock_guard guard(progressTimersLock);
        const auto found = ProgressTimers().find(id);
        if (found == ProgressTimers().end())
            return;
        app = found->second;
    }
    ++app->progressTick_;
    const double tick = app->progressTick_;
    // The steps thin out as the load goes on: tick 1 gives 4, tick 80 gives 500 / 200 and so 2,
    // tick 160 gives exactly 1. Later ticks would fall to 0 and are raised to 1, so the display
    // does not stand still.
    int steps = static_cast<int>(500.0 / (tick * tick * 0.015625 + 100.0));
    if (steps < 1)
        steps = 1;
    for (int i = 0; i < steps; ++i)
        app->PostLoadProgress(2);
}

void CSetupApp::EndOfRun()
{
    const int code = GetExitCode();
    const bool succeeded = code == 0 || code == 3010 || code == 1641;
    const int mode = cmdLine_.GetUIMode();
    if (mode == 8 || mode == 16)
        return;  // a linked child leaves the end to its master
    // Without an end page the custom executes and the restart are handled here; when the page is
    // shown, this function starts neither.
    if (IsQuietMode(mode) || !ShouldShowDialog(18, false, false)) {
        // The install run collects the custom executes; a run that installed nothing has none to start.
        if (succeeded && !distribution_->GetCustomExecutes().empty()) {
            // Modes 1 and 32 skip the first kind of custom execute and run only the second; mode 0
            // runs both.
            if (mode != 1 && mode != 32)
                distribution_->CustomExecute(1, nullptr);
            distribution_->CustomExecute(2, nullptr);
        }
        if (IsRebootAllowed(true, false)) {
            // A successful run reports 1641, a restart started. A forced restart after a failure
            // keeps the failure's code.
            if (succeeded)
                SetExitCode(1641);
            RebootWindows(2);
        }
    }
}

int CSetupApp::ExitInstanceBody()
{
    SetLoadProgressTimer(false);
    if (config_)
        config_->FreeResourceModules();
    // Temporary files go after the resource modules are freed, since Windows does not delete a
    // file while it is loaded as a module.
    RemoveTemporaryFiles();
    // The destructor calls this again, and a cancelled load has called it already, so it has to
    // bear being repeated.
    ReleaseInstanceObjects();
    return GetExitCode();
}

// There is no writer before InitializeSystemWideLog has run, and none in a run that generates an
// answer file; changes are then dropped.
bool CSetupApp::IsSummaryLogWritable() const { return summaryWriter_ && !cmdLine_.GenerateSpecFile(); }

void CSetupApp::ChangeSummaryLog(std::function<void(KovoToolbox::InstallationSummaryLog& log)> change)
{
    // While a step is open, Hold takes the change and nothing is posted; EndSystemWideLogStep
    // later hands over what was collected.
    if (IsSummaryLogWritable() && !SummaryLogSteps::Hold(change))
        summaryWriter_->Post(std::move(change));
}

void CSetupApp::PostSummaryLogChange(SummaryLogSteps::Change change)
{
    // An empty change, such as a step that collected nothing, is not posted. This way bypasses
    // Hold, which suits changes that must not be collected again.
    if (change && IsSummaryLogWritable())
        summaryWriter_->Post(std::move(change));
}

void CSetupApp::BeginSystemWideLogStep() { SummaryLogSteps::Begin(); }

void CSetupApp::EndSystemWideLogStep() { PostSummaryLogChange(SummaryLogSteps::End()); }

// The summary log is an XML file: the XML library's start-up and the log's saves run on the log's own thread,
// beside the checks and the load.
void CSetupApp::InitializeSystemWideLog()
{
    if (cmdLine_.GenerateSpecFile())
        return;
    GetLog(16, 0) << L"***Progress Info*** Start: InitializeSystemWideLog. " << TimeStampNow() << std::flush;
    KovoToolbox::InstallationSummaryLogFirstEntries entries;
    // A run that opens on the feature tree is recorded as a change to an existing installation.
    entries.eventType = cmdLine_.OpenOnFeatureTree() ? L"modify" : L"install";
    entries.distribution = GetDistributionTitle();
    // Without a distribution record the entries carry no identification, and hasIdentification
    // keeps its initial value.
    if (CConfigInfo::DistributionInfo* record = config_->GetDistributionInfo()) {
        std::wstring idPath;
        record->GetIdFileFullPath(idPath);
        CIdFile id(false);
        id.Read(idPath);
        entries.hasIdentification = true;
        entries.guid = id.GetDistributionGUID();
        entries.packageGuid = id.GetDistPackageGUID();
        entries.version = id.GetDistributionVersion();
        entries.type = id.GetDistributionType();
        entries.language = id.GetDistributionLanguage();
        entries.volume = id.GetVolume();
        entries.exePath = id.GetExePath();
        entries.updateInfoFile = id.GetUpdateInfoFile();
    }
    GetLog(16, 0) << L"***Progress Info*** End: InitializeSystemWideLog. " << TimeStampNow() << std::flush;
    entries.start = TimeStampNow();
    // The entries are complete before the writer is made, as it takes them over. From here on
    // IsSummaryLogWritable can be true.
    summaryWriter_ = std::make_unique<KovoToolbox::InstallationSummaryLogWriter>(std::move(entries));
}

void CSetupApp::SetSystemWideLogStart(const wchar_t* t)
{
    // The capture copies the text on the calling thread; the closure runs later, when the caller's
    // pointer may be gone. This holds for the setters below too, and what they capture must be
    // copyable for std::function.
    ChangeSummaryLog([t = HeldText(t)](auto& log) { log.AddTimeStamps(L"start", t.get()); });
}
void CSetupApp::SetSystemWideLogInitializationEnd(const wchar_t* t)
{
    ChangeSummaryLog([t = HeldText(t)](auto& log) { log.AddTimeStamps(L"initializationEnd", t.get()); });
}
void CSetupApp::SetSystemWideLogEnd(const wchar_t* t)
{
    ChangeSummaryLog([t = HeldText(t)](auto& log) { log.AddTimeStamps(L"end", t.get()); });
}
void CSetupApp::SetSystemWideLogReturnCode(const wchar_t* text)
{
    // Recorded through AddEvent, while the code's text below goes through Save under the same
    // name.
    ChangeSummaryLog([text = HeldText(text)](auto& log) { log.AddEvent(L"returnCode", text.get()); });
}
void CSetupApp::SetSystemWideLogReturnCodeText(const wchar_t* text)
{
    ChangeSummaryLog([text = HeldText(text)](auto& log) { log.Save(L"returnCode", text.get()); });
}
void CSetupApp::SetSystemWideLogDistributionType(const wchar_t* text)
{
    ChangeSummaryLog([text = HeldText(text)](auto& log) { log.Save(L"distributionType", text.get()); });
}
void CSetupApp::SetSystemWideLogPath()
{
    // Tested here as well, so the root path is not worked out for a log that is not written.
    if (!IsSummaryLogWritable())
        return;
    // The path is read now, on the calling thread, so the writer's thread does not touch the
    // distribution.
    ChangeSummaryLog([path = distribution_->GetCurrentRootPath()](auto& log) { log.Save(L"path", path.c_str()); });
}
void CSetupApp::SetSystemWideLogLaunchedBy(const wchar_t* text)
{
    ChangeSummaryLog([text = HeldText(text)](auto& log) { log.Save(L"launchedBy", text.get()); });
}
void CSetupApp::AddSystemWideLogMsi(const wchar_t* name, const wchar_t* result)
{
    ChangeSummaryLog([name = HeldText(name), result = HeldText(result)](auto& log) {
        log.AddMsi(name.get(), result.get());
    });
}
void CSetupApp::AddSystemWideLogCustomExecute(const wchar_t* name, const wchar_t* commandLine, const wchar_t* result)
{
    ChangeSummaryLog([name = HeldText(name), commandLine = HeldText(commandLine), result = HeldText(result)](auto& log) {
        log.AddCustomExecute(name.get(), commandLine.get(), result.get());
    });
}
void CSetupApp::AddSystemWideLogDirectory(const wchar_t* name, const wchar_t* directory)
{
    ChangeSummaryLog([name = HeldText(name), directory = HeldText(directory)](auto& log) {
        log.AddDirectory(name.get(), directory.get());
    });
}
void CSetupApp::AddSystemWideLogFeatureDirectory(const wchar_t* name, const wchar_t* feature, const wchar_t* directory)
{
    ChangeSummaryLog([name = HeldText(name), feature = HeldText(feature), directory = HeldText(directory)](auto& log) {
        log.AddFeatureDirectory(name.get(), feature.get(), directory.get());
    });
}
void CSetupApp::AddSystemWideLogFeatureState(const wchar_t* key, const wchar_t* name, const wchar_t* oldState,
                                             const wchar_t* newState)
{
    ChangeSummaryLog([key = HeldText(key), name = HeldText(name), oldState = HeldText(oldState),
                      newState = HeldText(newState)](auto& log) {
        // The log takes the name before the key, the reverse of this method's parameters.
        log.AddFeatureStateChange(name.get(), key.get(), oldState.get(), newState.get());
    });
}
// Another installer process writes the files next: every change of this one is on disk first, those an open step
// holds too.
void CSetupApp::CloseSystemWideLog()
{
    // The held changes are queued ahead of Close, which would otherwise overtake them.
    PostSummaryLogChange(SummaryLogSteps::TakeHeld());
    PostSummaryLogChange([](auto& log) { log.Close(); });
    // Blocks until the writer has caught up, so the caller may start the other process as soon as
    // this returns.
    if (IsSummaryLogWritable())
        summaryWriter_->Wait();
}
void CSetupApp::OpenSystemWideLog()
{
    // Mirrors the close: what an open step has collected is queued first, then Create, and the
    // wait lets the caller go on only when both are done.
    PostSummaryLogChange(SummaryLogSteps::TakeHeld());
    PostSummaryLogChange([](auto& log) { log.Create(); });
    if (IsSummaryLogWritable())
        summaryWriter_->Wait();
}
