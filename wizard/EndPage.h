// Pages 17 and 18 after the install. The end-executes page runs the end executables of kind 1 on a worker thread
// while its bar moves and leaves by itself when they have run; the end page says how the install ended, offers
// the buttons and the check box setup.ini configures, runs the end executables of kind 2 when the wizard closes
// and offers the restart.
#pragma once

#include "engine/CustomExecuteEntry.h"
#include "platform/win32/win_thread.h"
#include "wizard/NestedInstallerDialog.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class COrlaWorkerThread;
class CDistribution;
class ButtonInfo;
class CheckboxInfo;
class RTFTextCtrlInfo;
class QRect;

// Which of the frame's buttons the end page leaves on.
struct EndPageButtons {
    bool next, back, cancel;
    // Cancel ("&Finish") is the default button instead of Next.
    bool finishIsDefault;
};

// kind: the check box entry's kind (-1 without one); checked: its state.
EndPageButtons ChooseEndPageButtons(bool kind2Executables, int kind, bool checked, bool unmarkedEndExecutables,
                                    bool specFileGeneration);
// 0, 1641 and 3010 are success (no replacement); 1602 string 161; anything else string 162.
UINT EndPageTitleReplacement(int exitCode);
// Whether the page shows its check box: it has an entry; one of kind 1 needs marked custom executes; and none
// shows while marked custom executes are checked already.
bool EndPageShowsCheckbox(bool hasEntry, int kind, bool markedCustomExecutes, bool markedCheckedCustomExecutes);

class CEndExecuteDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr eDialogState kState = 17;
    static constexpr UINT kTemplate = 259;

    CEndExecuteDialog(eDialogState state, CTopDialog* frame);
    ~CEndExecuteDialog() override;

    bool ShouldShow() override;
    UINT GetTitleId() override { return 0; }
    UINT GetSubtitleId() override { return 0; }
    void ResetNavigationButtons() override;
    void OnActivatePage() override;

private:
    static UINT RunEndExecutables(CCmdTarget* job);
    LRESULT OnExecuteStarts(WPARAM, LPARAM lParam);
    LRESULT OnExecutesEnded(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM wParam, LPARAM);

    CDistribution* distribution_;
    COrlaWorkerThread* thread_ = nullptr;
    std::unique_ptr<CCmdTarget> job_;
    CustomExecutePage pageInfo_;
    UINT_PTR timer_ = 0;
};

class CEndDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr eDialogState kState = 18;
    static constexpr UINT kTemplate = 140;
    static constexpr int kCheckbox = 1098;

    CEndDialog(eDialogState state, CTopDialog* frame);
    ~CEndDialog() override;

    bool ShouldShow() override;
    UINT GetTitleId() override { return 163; }
    UINT GetSubtitleId() override { return 132; }
    bool GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont, std::wstring& text,
                     RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour) override;
    void ResetNavigationButtons() override;
    void OnActivatePage() override;
    void OnDeactivatePage() override;
    // The Finish button.
    bool ConfirmCancel() override;
    void SetupSpecFileHelp() override;

    // 0 or 1, or -1 without a check box entry.
    int GetCheckboxState() const;
    const std::wstring& ReplacementTitle() const { return replacementTitle_; }
    std::vector<ui::Window*> ConfiguredButtons() const;

protected:
    BOOL OnInitDialog() override;

private:
    void OnCheckboxClicked();
    void OnConfiguredButton(UINT id);
    LRESULT OnDestroyPage(WPARAM wParam, LPARAM lParam);
    void ApplyButtons(bool checked);
    void OpenInBrowser(const std::wstring& file);
    void RunPendingEndExecutables();
    bool SpecFileGeneration() const;
    int EntryKind() const;

    CDistribution* distribution_;
    std::map<HWND, ButtonInfo*> buttons_;
    std::vector<std::unique_ptr<ui::Window>> buttonWindows_;
    std::wstring replacementTitle_;
    std::unique_ptr<ui::Window> CreateRichReadme(const RTFTextCtrlInfo& readme, const QRect& at);

    std::unique_ptr<ui::Window> endText_;
    CheckboxInfo* checkbox_ = nullptr;
    bool checkboxShown_ = false;
    bool endExecutablesPending_ = false;
    bool unmarkedEndExecutables_ = false;
};
