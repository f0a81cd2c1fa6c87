// CTopDialog: the wizard's top window (dialog 132). It picks the next page, keeps the history for Back, runs
// Cancel through the current page, hosts up to six extra buttons of a page, shows the hourglass and drops the
// input made under it, and ends its modal loop with the exit code of setup.
#pragma once

#include "wizard/FrameMailbox.h"
#include "wizard/NestedInstallerDialog.h"

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CTopDialog : public CBaseDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr UINT kTemplate = 132;
    static constexpr int kPageSlots = 18;
    static constexpr int kNextId = 3;
    static constexpr int kBackId = 1000;
    static constexpr int kCancelId = 2;
    static constexpr int kLineId = 1066;
    static constexpr UINT kFirstExtraButton = 5000;
    static constexpr UINT kLastExtraButton = 5005;

    // The questions the frame asks of the run; a test gives its own answers, the program asks the application.
    struct Environment {
        // The application's ShouldShowDialog (page, any mode false, ignore spec file false).
        std::function<bool(eDialogState)> shouldShowDialog;
        // The distribution's skip condition for the page, evaluated: true skips it.
        std::function<bool(eDialogState)> skipCondition;
        std::function<bool()> specFileGeneration;
        std::function<bool()> runningInSuite;
        // Writes the answers at the end of spec-file generation.
        std::function<void()> writeSpecFile;
        std::function<bool()> rebootAllowed;
        std::function<std::wstring()> distributionTitle;
        // The master window of /masterhWnd, or null.
        std::function<HWND()> masterWindow;
        // Each page number without a page class, once.
        std::function<void(eDialogState)> missingPage;
        // A message another process sent the frame and the frame refused (said on the thread that received it).
        std::function<void(const std::wstring&)> refusedMessage;
    };
    // The answers of the running program (application, configuration, distribution, command line).
    static Environment ProgramEnvironment();

    explicit CTopDialog(ui::Window* parent = nullptr);
    CTopDialog(ui::Window* parent, Environment environment);
    ~CTopDialog() override;

    // The number Windows gave the registered message "QVInstallerSpawn".
    static UINT SpawnMessage();

    // Runs the frame made with Create as the modal window of the program until the wizard ends; its exit code
    // (the code of a WM_QUIT that ended it instead).
    int RunModalLoop();

    // Navigation.
    bool ShowDialogState(eDialogState state);
    bool CanShowDialogState(eDialogState state, CNestedInstallerDialog* page);
    void GoToTargetState();
    void AdvanceToNextState(bool forward);
    void Navigate(bool forward);
    // -1 keeps the exit code as it is.
    void FinishWizard(int exitCode);
    void PromptForRestart();

    // The frame's buttons.
    void EnableNext(bool enable, bool setFocus = false);
    void EnableBack(bool enable);
    void EnableCancel(bool enable);
    void ShowNextAndBack(bool show);
    void SetNextText(const std::wstring& text);
    void SetNextText(UINT stringId);
    void SetBackText(const std::wstring& text);
    void SetBackText(UINT stringId);
    void SetCancelText(const std::wstring& text);
    void SetCancelText(UINT stringId);
    bool IsButtonEnabled(int controlId) const;
    void EnableButton(int controlId, bool enable);
    // The new button's command id, 5000 to 5005; 0 when six are there already.
    UINT AddExtraButton(const std::wstring& text);
    size_t ExtraButtonCount() const { return extraButtons_.size(); }

    // The hourglass; the install engine's disk-space check uses SetWaitCursor.
    void BeginWaitCursor();
    void EndWaitCursor();
    void SetWaitCursor(bool on);
    bool IsBusy() const { return busy_; }
    DWORD InputResumeTick() const { return inputResumeTick_; }

    // Grows or shrinks the frame's client area to the rectangle (screen pixels), remembering the one it had at
    // the first call; RestoreTopDialog goes back to that one.
    void MoveTopDialog(const RECT& rect);
    void RestoreTopDialog();

    CNestedInstallerDialog* GetCurrentPage() const { return currentPage_; }
    // The page object of a state, null before it was created.
    CNestedInstallerDialog* GetPage(eDialogState state) const;
    eDialogState GetCurrentState() const { return currentState_; }
    const std::list<eDialogState>& GetHistory() const { return history_; }
    void GetSpawnParameters(LPARAM& lParam, WPARAM& wParam) const;
    // The handle other processes reach the frame by (a linked child's master window); null until the window is
    // made or when no endpoint could be opened.
    HWND GetSharedWindow() const;
    void BringToAttention();
    // The caption becomes the distribution's title once the configuration knows it.
    void ShowDistributionTitle();

    int GetExitCode() const { return exitCode_; }
    void SetExitCode(int code) { exitCode_ = code; }
    eDialogState GetTargetState() const { return targetState_; }
    void SetTargetState(eDialogState state) { targetState_ = state; }

    BOOL PreTranslateMessage(MSG* message) override;
    void OnCancel() override;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnNextButton() { Navigate(true); }
    void OnBackButton() { Navigate(false); }
    void OnExtraButton(UINT id);
    LRESULT OnSpawn(WPARAM wParam, LPARAM lParam);
    LRESULT OnSize(WPARAM wParam, LPARAM lParam);
    LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetExitCode(WPARAM wParam, LPARAM lParam);
    LRESULT OnWaitCursorMessage(WPARAM wParam, LPARAM lParam);
    void DestroyExtraButtons();
    void SendToMaster(UINT message, WPARAM wParam, LPARAM lParam);
    // kChildFrameClosing, after a last report of the frame's place.
    void TellMasterFrameCloses();
    ui::Window* Button(int id) const { return GetDlgItem(id); }
    void SetButtonText(int id, const std::wstring& text);
    void ApplyWaitCursor();

    Environment environment_;
    std::array<std::unique_ptr<CNestedInstallerDialog>, kPageSlots> pages_{};
    CNestedInstallerDialog* currentPage_ = nullptr;
    std::list<eDialogState> history_;
    eDialogState currentState_ = 1;
    bool busy_ = false;
    HACCEL accelerators_ = nullptr;
    bool nextEnabled_ = true;
    bool backEnabled_ = true;
    DWORD inputResumeTick_ = 0;
    std::vector<std::unique_ptr<ui::Window>> extraButtons_;
    int exitCode_ = 0;
    LPARAM spawnLParam_ = 0;
    WPARAM spawnWParam_ = 0;
    eDialogState targetState_ = 1;
    HWND savedFocus_ = nullptr;
    int savedDefaultId_ = 0;
    bool firstActivation_ = true;
    LONGLONG savedForegroundLockTimeout_ = -1;
    bool placementSaved_ = false;
    RECT savedPlacement_{0, 0, 0, 0};
    std::vector<eDialogState> reportedMissing_;
    std::unique_ptr<CFrameMailbox> mailbox_;
    HICON icon_ = nullptr;
};
