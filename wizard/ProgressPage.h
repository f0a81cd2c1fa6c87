// Page 16, the progress page: starts the install thread, shows the installer's messages as two bars, an action
// title and a status line, asks what to do when a package fails, shows media prompts, and runs Cancel with a pause
// of the installer and a 15-second watchdog. Every box and every change of a control happens on the window thread:
// the install thread reaches the page only through sent and posted messages.
#pragma once

#include "platform/installer/msi_service_defs.h"
#include "platform/win32/win_thread.h"
#include "wizard/NestedInstallerDialog.h"
#include "wizard/ProgressModel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class COrlaWorkerThread;
class CDistribution;
class CWindowPlacementCopy;
struct LinkedWindowPlace;

// The package the installer starts (its initialize message): its place among all packages to install.
struct ProgressPackage {
    int index = 1;
    int total = 1;
    std::wstring name;
    bool patch = false;
    bool removing = false;
    bool oemBuilt = false;
};

// The page's own message from its install thread: one installer message to handle on the window thread.
constexpr UINT kInstallerMessageToPage = 1090;
// The failure code of the page's own time-out (the installer did not stop after a confirmed cancel).
constexpr int kCancelTimeOutCode = static_cast<int>(0x800403E3u);

class CProgressDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr eDialogState kState = 16;
    static constexpr UINT kTemplate = 139;

    // (page window, handler, filter, handler context) -> the install's exit code; the distribution's install by
    // default.
    using InstallRunner = std::function<int(HWND, INSTALLUI_HANDLERW, DWORD, void*)>;
    // (count of initialize messages so far) -> the package being started.
    using PackageLookup = std::function<ProgressPackage(int)>;

    CProgressDialog(eDialogState state, CTopDialog* frame);
    ~CProgressDialog() override;

    // What the pages made from now on install with instead of the application's distribution (tests): empty
    // members keep the distribution's own. Returns the hooks it replaces.
    struct InstallHooks {
        InstallRunner runner;
        PackageLookup lookup;
        CDistribution* distribution = nullptr;
    };
    static InstallHooks SetInstallHooks(InstallHooks hooks);

    // The page protocol.
    UINT GetTitleId() override { return 0; }
    UINT GetSubtitleId() override { return 0; }
    void ResetNavigationButtons() override;
    void OnActivatePage() override;
    // Always false: the page ends only when the install does.
    bool ConfirmCancel() override;

    static constexpr UINT kWatchdogMilliseconds = 15000;
    static constexpr UINT kWatchdogTimer = 1;

    const ProgressModel& Model() const { return model_; }
    bool CancelRequested() const { return cancelRequested_; }
    bool LinkedChildRunning() const { return linkedChildRunning_; }
    bool Finished() const { return finished_; }

    // The external user-interface handler; the context is the page.
    static int InstallerHandler(LPVOID context, UINT messageType, LPCWSTR message);

protected:
    BOOL OnInitDialog() override;

private:
    struct InstallerMessage {
        UINT type;
        const wchar_t* text;
    };
    static UINT InstallThread(CCmdTarget* job);
    LRESULT OnInstallerMessage(WPARAM, LPARAM lParam);
    int HandleInstallerMessage(UINT type, const std::wstring& text);
    int Box(const std::wstring& text, const std::wstring& caption, UINT flags);
    LRESULT OnInstallDone(WPARAM wParam, LPARAM);
    LRESULT OnPackageFailed(WPARAM wParam, LPARAM lParam);
    LRESULT OnPackageCancelled(WPARAM, LPARAM);
    LRESULT OnMediaPrompt(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM);
    // A linked child setup, started by the install thread, reported by the child's own process.
    LRESULT OnLinkedStarted(WPARAM index, LPARAM name);
    LRESULT OnChildTopWindow(WPARAM, LPARAM);
    LRESULT OnChildLoadRange(WPARAM lower, LPARAM upper);
    LRESULT OnChildLoadStepSize(WPARAM step, LPARAM);
    LRESULT OnChildLoadStep(WPARAM, LPARAM);
    LRESULT OnChildLoadOver(WPARAM, LPARAM);
    LRESULT OnChildFrameClosing(WPARAM, LPARAM);
    LRESULT OnLinkedEnded(WPARAM, LPARAM);
    LRESULT OnRespawnedProcess(WPARAM threadOut, LPARAM processOut);
    LRESULT OnLinkedPlace(WPARAM packed, LPARAM kind);
    void OnToggleStatusLine();
    int AskAfterFailure(int code, const std::wstring& name, bool ownReturnCode);
    void StartPackage();
    void ShowBars();
    void SetStatusLine(const std::wstring& text);
    void Finish(int exitCode);
    void JoinInstallThread();
    HWND FrameWindow() const;

    CDistribution* distribution_;
    InstallRunner runner_;
    PackageLookup lookup_;
    ProgressModel model_;
    std::wstring caption_;
    std::wstring lastErrorText_;
    std::wstring packageName_;
    HANDLE pauseEvent_ = nullptr;
    COrlaWorkerThread* thread_ = nullptr;
    CCmdTarget* job_ = nullptr;
    std::atomic<bool> cancelRequested_{false};
    // After the watchdog every message is answered with Cancel at once, without the window.
    std::atomic<bool> abandoned_{false};
    std::atomic<int> installResult_{0};
    int initializeCount_ = 0;
    int retryCount_ = 0;
    int autoPlaySuppressions_ = 0;
    bool finished_ = false;
    bool linkedChildRunning_ = false;
    bool frameWasForeground_ = false;
    // Where the linked child's frame last said it was, and the copy that puts this frame there when it ends.
    std::unique_ptr<LinkedWindowPlace> childPlace_;
    // Where this frame was when it made way for the child.
    std::unique_ptr<LinkedWindowPlace> placeBeforeChild_;
    std::unique_ptr<CWindowPlacementCopy> placementCopy_;
};

// The texts of the page from the program's string table, %1... filled.
std::wstring ProgressPageString(UINT id, const std::vector<std::wstring>& inserts = {});
