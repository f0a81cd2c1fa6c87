// The "Restart" question at the end of an install that needs a restart: restart now, shut down now or restart
// later; it makes the request itself and tells the frame which button was chosen and whether the request went.
#pragma once

#include "platform/ui/dialog.h"

#include <string>

class CRebootDialog : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    explicit CRebootDialog(ui::Window* owner);
    void SetTitle(const std::wstring& title) { title_ = title; }
    // Whether a chosen restart or shut-down was accepted by the system (false before one was asked).
    bool RequestAccepted() const { return accepted_; }
    // The exit code the install ends with after the answer: 1641 once a restart or shut-down is under way,
    // 3010 when it was chosen but refused (the machine still needs its restart), else the code given.
    int ExitCodeAfter(INT_PTR answer, int current) const;

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override { EndDialog(IDCANCEL); }

private:
    void OnRestart() { Request(2, 3); }
    void OnShutDown() { Request(1, 1083); }
    void Request(UINT mode, int button);

    ui::Window edit_;
    std::wstring title_ = L"Restart";
    bool accepted_ = false;
};
