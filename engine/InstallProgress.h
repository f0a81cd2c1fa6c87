// What the install shows the user of its progress while a part runs: the page's status line and action title.
// The wizard's progress page implements it; without a page the texts go to the log.
#pragma once

#include <string>

class InstallProgress {
public:
    virtual ~InstallProgress() = default;
    virtual void SetStatusText(const std::wstring& text) = 0;
    virtual void SetActionTitle(const std::wstring& text) = 0;
    // Shows the texts at once: the install thread blocks on a process next.
    virtual void RedrawNow() = 0;
};

// The progress of a run without a page: each text becomes a progress-detail line of the log (level 0x1010).
class LoggedInstallProgress : public InstallProgress {
public:
    static LoggedInstallProgress& Instance();
    void SetStatusText(const std::wstring& text) override;
    void SetActionTitle(const std::wstring& text) override;
    void RedrawNow() override {}
};
