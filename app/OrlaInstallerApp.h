// The application object of setup, reached through AfxGetApp: what lives for the whole process (command line,
// log stream, temporary files, single-instance mutex, exit event, install-cache elements) and the members that
// the lower layers call. Those that need the configuration, the distribution or the wizard are virtual and are
// given their full form by the program in setup/.
#pragma once

#include "app/OrlaCmdLine.h"
#include "app/OrlaLogStream.h"
#include "app/OrlaThread.h"
#include "platform/win32/gdi_fonts.h"
#include "platform/win32/win_app.h"

#include <list>
#include <map>
#include <string>

class CConfigInfo;
class CDistribution;
class CSpecFileProcessor;
class CTopDialog;
class COrlaWorkerThread;

class COrlaInstallerApp : public TOrlaThread<CWinApp> {
public:
    using AttributeMap = std::map<std::wstring, std::wstring>;

    // The exit code starts at -1: a start-up that ends early reports failure.
    COrlaInstallerApp();
    ~COrlaInstallerApp() override;

    // The log stream of the calling thread at this level and wrap width, for << writes ended by a flush.
    std::wostream& GetLog(int level, int wrapWidth);
    // Opens the log file of the command line or setup.ini, appending when the installer log modes hold '+';
    // LogFileError when it cannot be opened.
    void OpenLog();
    // A fatal report that comes before the log was opened: the same file, appended to; false when there is none
    // or it cannot be opened.
    bool OpenLogForReport();
    // Takes the single-instance mutex; MutexNotGrabbed when another installer holds it.
    void GrabInstallerMutex();
    // Releases the mutex and signals the exit event; again is harmless.
    void ReleaseInstanceObjects();

    // Whether the program runs from a removable, remote or CD-ROM drive.
    bool IsRunningFromRemovableDrive();
    // Off the NT family a program run from a removable drive makes its whole image resident, since that system
    // pages code in from the medium, which may be changed during the run.
    void PageInImageIfRemovable();

    // Temporary copies, folders and files, removed at exit by RemoveTemporaryFiles.
    void CopyToTempFile(const wchar_t* source, std::wstring& copy);
    bool MakeLocalCopyIfRemovable(const wchar_t* path, std::wstring& result);
    void CreateTempDirectory(std::wstring& folder);
    void AddTempFile(const wchar_t* path);
    void DeleteDirectoryFiles(const wchar_t* folder);
    // Deletes the temporary files, then the folders, in the order they came; what cannot go now (a file still
    // open) is scheduled for deletion at the next restart. With /delexe the program file is scheduled too.
    void RemoveTemporaryFiles();

    // The language of the run: thread locale, UI language and the C run-time's locale.
    void SetUILanguage(LANGID language);
    // The wizard's font for the language: the face and size dialog 233 of the resources names (else MS Sans Serif
    // 8) in the language's character set; the stock GUI font stays when none can be made.
    void SetDialogFont(LANGID language);
    HFONT GetDialogFont() const { return dialogFont_; }

    void AddInstallCacheElement(const wchar_t* name, const AttributeMap& attributes, const wchar_t* text);
    void RemoveInstallCacheElements(const wchar_t* name, const wchar_t* attribute, const wchar_t* value);
    // Writes every element to the cache file of /cache as UTF-16 XML, through a temporary file renamed over it;
    // a failure is logged and leaves the previous file as it was.
    void WriteInstallCacheFile();
    // False, after a box listing them, when a maker's registry key holds a version name whose length is a
    // multiple of 8.
    bool ValidateInstalledProductVersions();

    // The installer log-mode bits of GetMsiLogModes, and its attributes: bit 0 append ('+'), bit 1 flush ('!').
    DWORD GetMsiLogModeFlags();
    DWORD GetMsiLogAttributes();

    // Merged over setup.ini by the program; here the command line alone.
    virtual const wchar_t* GetDistributionTitle();
    virtual int GetInstallLevel();
    virtual bool IsCostLogEnabled();
    virtual std::wstring GetLogFilePath();
    virtual std::wstring GetMsiLogModes();
    virtual bool IsRebootAllowed(bool checkExitCode, bool ignoreSuppress);
    // The [MergedProperties] entry of setup.ini with exactly this name.
    virtual bool GetMergedPropertyValue(const wchar_t* name, std::wstring& value);
    // The language resource module the configuration loaded; null while there is none.
    virtual HMODULE GetLanguageResourceModule();
    // Which wizard pages show.
    virtual bool ShouldShowDialog(int page, bool anyMode, bool ignoreSpecFile);
    // The spec file's answer for a feature: the state it asks (-1 none) and whether absent is disallowed.
    virtual void GetSpecFileFeatureSettings(const std::wstring& feature, int& state, bool& disallowAbsent) const;
    virtual int GetFirstShownDialogState();
    virtual void CancelInstallation();
    // The run's summary-log entry.
    virtual void SetSystemWideLogStart(const wchar_t* timeStamp);
    virtual void SetSystemWideLogInitializationEnd(const wchar_t* timeStamp);
    virtual void SetSystemWideLogEnd(const wchar_t* timeStamp);
    virtual void SetSystemWideLogReturnCode(const wchar_t* text);
    virtual void SetSystemWideLogReturnCodeText(const wchar_t* text);
    virtual void SetSystemWideLogDistributionType(const wchar_t* text);
    virtual void SetSystemWideLogLaunchedBy(const wchar_t* text);
    virtual void SetSystemWideLogPath();
    virtual void AddSystemWideLogMsi(const wchar_t* name, const wchar_t* result);
    virtual void AddSystemWideLogCustomExecute(const wchar_t* name, const wchar_t* commandLine, const wchar_t* result);
    virtual void AddSystemWideLogDirectory(const wchar_t* name, const wchar_t* directory);
    virtual void AddSystemWideLogFeatureDirectory(const wchar_t* name, const wchar_t* feature, const wchar_t* directory);
    virtual void AddSystemWideLogFeatureState(const wchar_t* key, const wchar_t* name, const wchar_t* oldState,
                                              const wchar_t* newState);
    // Released while a linked child writes the summary log, then loaded again.
    virtual void CloseSystemWideLog();
    virtual void OpenSystemWideLog();
    // The changes a thread makes between the two calls (nested pairs count as one) are one step of the run: they
    // reach the files in one save when the outer pair ends. SystemWideLogStep pairs them.
    virtual void BeginSystemWideLogStep();
    virtual void EndSystemWideLogStep();

    COrlaCmdLine& GetCmdLine() { return cmdLine_; }
    OrlaLogOStream& GetLogStream() { return log_; }
    CConfigInfo* GetConfig() const { return config_; }
    CDistribution* GetDistribution() const { return distribution_; }
    CSpecFileProcessor* GetSpecFileProcessor() const { return specFile_; }
    CTopDialog* GetTopDialog() const { return topDialog_; }
    const std::wstring& GetTempFolder() const { return tempFolder_; }
    const std::list<std::wstring>& GetTempFiles() const { return tempFiles_; }
    const std::list<std::wstring>& GetTempFolders() const { return tempFolders_; }
    const std::multimap<std::wstring, AttributeMap>& GetInstallCacheElements() const { return installCache_; }
    const std::wstring& GetUsageText() const { return usageText_; }
    HANDLE GetExitEvent() const { return exitEvent_; }
    // Why the exit event could not be made; 0 when it was.
    DWORD GetExitEventError() const { return exitEventError_; }
    HANDLE GetInstallerMutex() const { return mutex_; }
    LCID GetAppThreadLocale() const { return threadLocale_; }
    LANGID GetUILanguage() const { return uiLanguage_; }
    bool IsRebootPending() const { return rebootPending_ != 0; }
    void SetRebootPending(bool pending) { rebootPending_ = pending ? 1 : 0; }

protected:
    std::wstring usageText_;
    CDistribution* distribution_ = nullptr;  // made and deleted by the program
    COrlaCmdLine cmdLine_;
    CSpecFileProcessor* specFile_ = nullptr;  // made and deleted by the program
    CConfigInfo* config_ = nullptr;           // made and deleted by the program
    COrlaWorkerThread* loadThread_ = nullptr;
    std::wstring tempFolder_;
    std::list<std::wstring> tempFiles_;
    std::list<std::wstring> tempFolders_;
    HWND progressTarget_ = nullptr;
    CTopDialog* topDialog_ = nullptr;
    HFONT dialogFont_ = nullptr;
    LCID threadLocale_ = 0;
    LANGID uiLanguage_ = 0;
    DWORD progressTick_ = 0;
    int progressSteps_ = 0;
    int progressPosition_ = 0;
    WPARAM progressParameter_ = 0;
    OrlaLogOStream log_{1};
    HANDLE mutex_ = nullptr;
    HANDLE exitEvent_ = nullptr;
    DWORD exitEventError_ = 0;
    BYTE loadOnOwnThread_ = 1;
    std::multimap<std::wstring, AttributeMap> installCache_;
    BYTE rebootPending_ = 0;
};

// The application object as setup's own class; null while none exists or another class is the application.
COrlaInstallerApp* GetOrlaApp();
