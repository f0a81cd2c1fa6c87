// CNestedInstallerDialog: the base of every wizard page. The operations the frame calls on the current page,
// the pictures and texts setup.ini gives a page, the input guard and keys of a page, the spec-file help panel
// under the frame, and saving a rich-text control to a file. The page registry itself is config/PageRegistry.
#pragma once

#include "config/ConfigInfo.h"
#include "config/PageRegistry.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/gdi.h"
#include "wizard/BaseDialog.h"

#include <memory>
#include <string>

class CTopDialog;
class QPainter;
class QRect;

// The page number; pages show in ascending order.
using eDialogState = int;

class CNestedInstallerDialog : public CBaseDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    class CSpecFileGenHelpDlg;

    // The page keys of accelerator table 234.
    static constexpr UINT kAcceleratorTable = 234;
    static constexpr UINT kCommandDetails = 32785;   // Ctrl+Shift+D
    static constexpr UINT kCommandAllItems = 32786;  // Ctrl+Shift+A

    CNestedInstallerDialog(UINT dialogId, eDialogState state, CTopDialog* frame);
    ~CNestedInstallerDialog() override;

    eDialogState GetDialogState() const { return state_; }
    CTopDialog* GetTopDialog() const { return frame_; }
    // The page's configuration record; null when the configuration has none for the page.
    CConfigInfo::DialogInfo* GetDialogInfo() const { return dialogInfo_; }
    // Draws from this record instead of the configuration's (before the window is made).
    void UseDialogInfo(CConfigInfo::DialogInfo* info) { dialogInfo_ = info; }

    // The page protocol, in the order the frame uses it.
    virtual bool ShouldShow() { return true; }
    // Called on an existing page before the frame asks whether it may show.
    virtual void PrepareToShow() {}
    // A page of the history that answers true decides with show whether the asked state shows.
    virtual bool VetoState(eDialogState state, bool& show);
    virtual void OnActivatePage() {}
    // Hides the spec-file help panel and gives the frame back its rectangle from before the panel.
    virtual void OnDeactivatePage();
    // String 124 with Yes and No (No the default); true for Yes.
    virtual bool ConfirmCancel();
    virtual bool OnNext() { return true; }
    virtual bool OnBack() { return true; }
    virtual void OnExtraButton(UINT commandId);
    // The page's title and subtitle string ids; 0 for none.
    virtual UINT GetTitleId() = 0;
    virtual UINT GetSubtitleId() = 0;
    // Drawn after the pictures and texts of the configuration.
    virtual void OnPaintExtra(QPainter& dc);
    // Next enabled and default, Back and Cancel enabled, texts 137, 136 and 138. Runs before the page's own
    // override each time the page shows, so a page states only its differences.
    virtual void ResetNavigationButtons();
    virtual size_t GetGraphicCount(CConfigInfo::DialogInfo* info);
    // The picture's bitmap, where it goes on the page (pixels) and the part of the bitmap shown there.
    virtual bool DrawGraphic(CConfigInfo::DialogInfo* info, size_t index, CNestedInstallerDialog* page,
                             ui::Bitmap& bitmap, RECT& destination, RECT& source);
    virtual size_t GetTextItemCount(CConfigInfo::DialogInfo* info);
    // The text item's text, rectangle (dialog units), font, DrawText format and colour.
    virtual bool GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont,
                             std::wstring& text, RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour);
    // Next (staying the default), Back and Cancel together.
    virtual void EnableNavigationButtons(bool enable);
    // A page fills the help panel's text and check box here.
    virtual void SetupSpecFileHelp() {}

    // The frame's buttons and wait cursor, for the pages.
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
    void BeginWaitCursor();
    void EndWaitCursor();

    // Pages call it when they show in spec-file generation.
    void ShowSpecFileHelp();
    CSpecFileGenHelpDlg* GetSpecFileHelp() const { return specFileHelp_.get(); }
    // Asks for a file and writes the control's contents there: RTF for the first filter, plain text otherwise.
    void SaveRichTextToFile(ui::Window& richEdit);

    // Makes the page's window, a child of the frame, from the page's template.
    virtual bool CreatePageWindow(CTopDialog* frame);
    // Sizes the page to the frame's area above its separator line.
    void FitToFrame();
    // Offers a command of the frame to the page first, inside the page's guarded window procedure; true when
    // the page's map took it (Cancel never).
    bool RouteCommand(WPARAM wParam, LPARAM lParam);

    BOOL PreTranslateMessage(MSG* message) override;

    // The page registry, under the names the pages and the frame use (config/PageRegistry holds it).
    static int GetNextDialogState(int state) { return PageRegistry::GetNextDialogState(state); }
    static bool IsDialogAllowedInMode(int state, uint32_t mode) { return PageRegistry::IsDialogAllowedInMode(state, mode); }
    static CConfigInfo::DialogInfo* CreateDialogInfo(int state, CConfigInfo* config)
    {
        return PageRegistry::CreateDialogInfo(state, config);
    }
    // A new page object of the state's class; ObjectNotFound when no page class registered for it.
    static CNestedInstallerDialog* CreateDialog(eDialogState state, CTopDialog* frame);

    // The text of a string of the program's resources (empty when missing).
    static std::wstring LoadPageString(UINT id);

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Draws the configured pictures and texts, then OnPaintExtra; invalid is the area being painted.
    void PaintPage(QPainter& painter, const QRect& invalid);

private:
    LRESULT OnShowWindow(WPARAM wParam, LPARAM lParam);
    LRESULT OnSize(WPARAM wParam, LPARAM lParam);
    LRESULT OnQueryNewPalette(WPARAM wParam, LPARAM lParam);
    LRESULT OnFrameCommand(WPARAM wParam, LPARAM lParam);
    void InstallPainter();

    eDialogState state_;
    std::unique_ptr<CSpecFileGenHelpDlg> specFileHelp_;
    CConfigInfo::DialogInfo* dialogInfo_ = nullptr;
    CTopDialog* frame_;
    HACCEL accelerators_ = nullptr;
    bool painterInstalled_ = false;
};

// The panel (dialog 261) that pages show under the frame in spec-file generation: a read-only text or a check
// box, in one place, each hidden until set.
class CNestedInstallerDialog::CSpecFileGenHelpDlg : public CBaseDialog {
public:
    static constexpr UINT kTemplate = 261;
    static constexpr int kTextId = 1109;
    static constexpr int kCheckboxId = 1108;

    CSpecFileGenHelpDlg() : CBaseDialog(kTemplate, nullptr) {}
    void SetText(const std::wstring& text);
    void SetCheckboxText(const std::wstring& text);
    bool IsChecked() const;
};
