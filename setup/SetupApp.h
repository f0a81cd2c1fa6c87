// CSetupApp: setup's application object, the start-up sequence from the machine checks to the end of the
// run, the load on the main thread or on a load thread with a message pump, and the process's last words.
#pragma once

#include "app/OrlaInstallerApp.h"
#include "app/PrivateWindowMessages.h"
#include "setup/SpecFileProcessor.h"
#include "setup/SpecFilePageAnswers.h"

#include "platform/win32/message_queue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CSetupWizardWindow;
namespace KovoToolbox {
class InstallationSummaryLogWriter;
class InstallationSummaryLog;
}

class CSetupApp : public COrlaInstallerApp {
public:
    // The cancel message a window (or a linked child's master) posts to the main thread's queue while the load runs.
    static constexpr UINT kCancelLoadMessage = private_messages::kCancelLoad;

    CSetupApp();
    ~CSetupApp() override;

    const wchar_t* GetDistributionTitle() override;
    HMODULE GetLanguageResourceModule() override;
    bool ShouldShowDialog(int page, bool anyMode, bool ignoreSpecFile) override;
    void GetSpecFileFeatureSettings(const std::wstring& feature, int& state, bool& disallowAbsent) const override;
    // /level when given, else the distribution's default install level.
    int GetInstallLevel() override;
    // The command line's log settings, else those of [Debug] in setup.ini.
    bool IsCostLogEnabled() override;
    std::wstring GetLogFilePath() override;
    std::wstring GetMsiLogModes() override;
    bool GetMergedPropertyValue(const wchar_t* name, std::wstring& value) override;
    // The command line's restart option, then the distribution's reboot mode, then (when asked) a failed exit
    // code, then the flag an install sets when a part needs a restart.
    bool IsRebootAllowed(bool checkExitCode, bool ignoreSuppress) override;
    // Stops a running load at its next abort test and waits for it, releases the instance objects; 1602.
    void CancelInstallation() override;
    void SetSystemWideLogStart(const wchar_t* timeStamp) override;
    void SetSystemWideLogInitializationEnd(const wchar_t* timeStamp) override;
    void SetSystemWideLogEnd(const wchar_t* timeStamp) override;
    void SetSystemWideLogReturnCode(const wchar_t* text) override;
    void SetSystemWideLogReturnCodeText(const wchar_t* text) override;
    void SetSystemWideLogDistributionType(const wchar_t* text) override;
    // The distribution's current root.
    void SetSystemWideLogPath() override;
    void SetSystemWideLogLaunchedBy(const wchar_t* text) override;
    void AddSystemWideLogMsi(const wchar_t* name, const wchar_t* result) override;
    void AddSystemWideLogCustomExecute(const wchar_t* name, const wchar_t* commandLine, const wchar_t* result) override;
    void AddSystemWideLogDirectory(const wchar_t* name, const wchar_t* directory) override;
    void AddSystemWideLogFeatureDirectory(const wchar_t* name, const wchar_t* feature, const wchar_t* directory) override;
    void AddSystemWideLogFeatureState(const wchar_t* key, const wchar_t* name, const wchar_t* oldState,
                                      const wchar_t* newState) override;
    void CloseSystemWideLog();
    void OpenSystemWideLog();
    void BeginSystemWideLogStep() override;
    void EndSystemWideLogStep() override;

    // The progress feed of the load, kinds 0 to 5; posts to the progress target when there is one.
    void PostLoadProgress(int kind);
    void SetProgressTarget(HWND window) { progressTarget_ = window; }
    // While on, a 500 ms timer of the calling thread advances the bar, fast at first and slower later.
    void SetLoadProgressTimer(bool on);
    int GetProgressRangeEnd() const { return progressRangeEnd_; }

    // The milliseconds each step of a load waits, so that a test can cancel a load while it runs.
    static void SetLoadDelayForTests(unsigned milliseconds);
    // Run once a run has found its setup.ini: the program starts there, ahead of their use, what only such a run
    // needs. None unless the program sets one.
    static void SetConfigurationFoundStep(void (*step)());

protected:
    BOOL InitInstanceBody() override;
    // The configuration, the distribution built from it and initialised, then the answer file applied;
    // OperationAborted when the distribution was aborted.
    void LoadPackage();
    void AttachDistributionToConfig();
    int ExitInstanceBody() override;
    // The end executables and the restart decision on the exit code the run gave.
    void EndOfRun();
    // The answer file's features, directories, user and notification answers, once the distribution is initialised.
    void ApplySpecFileAnswers();
    // True when the installation may go on after the product-notification check: no fatal condition, and a
    // critical warning only when the command line confirms it.
    bool RunNotificationCheck();

private:
    static UINT LoadThread(CCmdTarget* target);
    static void LoadProgressCallback(void* context, int kind);
    static void LoadProgressTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
    UINT RunLoad();

    void WaitOnTestDelay();
    // The program's names of the size units, bytes to GB, for the sizes shown as text.
    void FillSizeUnitNames();
    // The closing steps of a run that reached its end (or refused its command line).
    void CloseRun();
    void InitializeSystemWideLog();
    void RunSilent();
    void RunWithUserInterface();
    // The top window, made before the load so that the welcome page shows it; gone again at the end of the wizard.
    // False when the wizard's module could not be loaded: the run cannot show a window at all.
    bool OpenTopWindow();
    // A linked child's window: hidden until the load is over, its existence told to the master.
    void LinkWindowToMaster();
    void AnnounceWindowToMaster();
    void CloseTopWindow();
    // The first page the wizard shows after the load: the feature tree for /tree, the progress page in the
    // basic and linked modes, the first allowed page for a linked child with its own pages, else the welcome page.
    int WizardTargetState();
    // Goes to the target page and runs the window until the wizard ends; its code is the run's.
    void RunWizard();
    // Serves the window and the load's messages until the load thread ends or the load is cancelled.
    void PumpWindowsUntilLoaded(int& code);
    // Index of the signalled handle, or count when a cancel or WM_QUIT cut the wait short (code 1602 or its own).
    DWORD PumpMessagesUntilSignalled(const HANDLE* handles, DWORD count, int& code);
    // After a refusing notification check: -1 with the merged package's session released.
    void StopOrRefuse();
    bool IsSummaryLogWritable() const;
    // Queues a change of the summary log when the run writes one; within a step of the calling thread, the change
    // waits for the step's end.
    void ChangeSummaryLog(std::function<void(KovoToolbox::InstallationSummaryLog& log)> change);
    // Queues a change (none when empty) past any open step.
    void PostSummaryLogChange(std::function<void(KovoToolbox::InstallationSummaryLog& log)> change);

    std::unique_ptr<CSpecFileProcessor> ownSpecFile_;
    std::unique_ptr<SpecFilePageAnswers> pageAnswers_;
    std::unique_ptr<CSetupWizardWindow> wizard_;
    std::unique_ptr<KovoToolbox::InstallationSummaryLogWriter> summaryWriter_;
    int progressRangeEnd_ = 0;
    UINT_PTR progressTimer_ = 0;
};
