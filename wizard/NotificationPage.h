// Page 9, product notifications: runs the distribution's notification check on a worker thread the first time it
// shows, animates a busy bar while the check runs, then shows the report, a "no notifications" line or an error.
#pragma once

#include "engine/NotificationLists.h"
#include "wizard/NestedInstallerDialog.h"

#include <string>

class COrlaWorkerThread;
class CCmdTarget;

class CPhoneHomeDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr int kPage = 9;
    static constexpr UINT kTemplate = 240;
    static constexpr int kReport = 1133;
    static constexpr int kProgress = 1131;
    static constexpr int kStatus = 1130;
    static constexpr int kIcon = 1132;
    static constexpr UINT_PTR kTimerId = 1;

    enum class View { None, Report, Checking, NoNotifications, Error };

    CPhoneHomeDialog(eDialogState state, CTopDialog* frame);
    ~CPhoneHomeDialog() override;

    UINT GetTitleId() override;
    UINT GetSubtitleId() override;
    bool GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont, std::wstring& text,
                     RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour) override;
    bool ShouldShow() override;
    void OnActivatePage() override;
    bool OnNext() override;
    bool OnBack() override;
    // The check decides the buttons; showing the page again keeps what it left.
    void ResetNavigationButtons() override {}
    void OnExtraButton(UINT) override {}

    View CurrentView() const { return view_; }
    bool IsCheckRunning() const { return running_; }
    // Waits for the worker thread; true when there is none or it ended within the time.
    bool WaitForCheck(DWORD milliseconds);

protected:
    BOOL OnInitDialog() override;

private:
    static UINT NotificationThread(CCmdTarget* target);
    LRESULT OnCheckStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnCheckEnded(WPARAM wParam, LPARAM lParam);
    LRESULT OnCheckStarts(WPARAM wParam, LPARAM lParam);
    LRESULT OnCheckErrorText(WPARAM wParam, LPARAM lParam);
    LRESULT OnReport(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    void OnLink(NMHDR* header, LRESULT* result);
    void StartProgressAnimation();
    void ShowView(View view, const std::wstring& status = {});
    void RedrawNow();
    void FocusStatusLine();
    void JoinCheck();

    ui::Window* report_ = nullptr;
    ui::Window* status_ = nullptr;
    ui::Window* progress_ = nullptr;
    ui::Window* icon_ = nullptr;
    bool running_ = false;
    UINT_PTR timer_ = 0;
    int steps_ = 0;
    View view_ = View::None;
    COrlaWorkerThread* thread_ = nullptr;
    CCmdTarget* job_ = nullptr;
};
