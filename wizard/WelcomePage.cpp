/*
 * Shows the progress of a load on a bar and opens the way forward when it ends. The load reports
 * through private messages that set the bar's range and step size, move it and finally announce
 * the end. Until OnLoadOver sets loaded_, the page draws an extra loading text,
 * ResetNavigationButtons keeps Next disabled, and a confirmed cancel also goes to the application.
 * With autoAdvance_ the page then moves on by itself.
 */
#include "wizard/WelcomePage.h"

#include "app/OrlaInstallerApp.h"
#include "app/PrivateWindowMessages.h"
#include "config/PageSettings.h"
#include "platform/ui/controls.h"
#include "platform/ui/user32.h"
#include "platform/win32/draw_text.h"
#include "wizard/TopDialog.h"

namespace {

constexpr UINT kLoadingText = 127;

// Without an application the answer is 4, which OnLoadOver treats as a mode where Next gets
// enabled.
int WelcomeUiMode()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app ? app->GetCmdLine().GetUIMode() : 4;
}

}  // namespace

UI_BEGIN_MESSAGE_MAP(CWelcomeDialog, CNestedInstallerDialog)
    ui::OnMessage<&ThisClass::OnLoadRange>(private_messages::kLoadRangeEnd),
    ui::OnMessage<&ThisClass::OnLoadStep>(private_messages::kLoadStep),
    ui::OnMessage<&ThisClass::OnLoadStepSize>(private_messages::kLoadStarted),
    ui::OnMessage<&ThisClass::OnLoadOver>(private_messages::kLoadOver),
UI_END_MESSAGE_MAP()

CWelcomeDialog::CWelcomeDialog(eDialogState state, CTopDialog* frame) : CNestedInstallerDialog(kTemplate, state, frame) {}

BOOL CWelcomeDialog::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    auto* info = dynamic_cast<CConfigInfo::WelcomeDialogInfo*>(GetDialogInfo());
    bar_.SubclassDlgItem(kProgressBar, this);
    // The fallback is in dialog units like the configured rectangle; both are mapped to pixels
    // before the move.
    RECT bar = info ? info->progressRect : RECT{24, 200, 374, 210};
    if (info) {
        bar_.background = info->progressColor;
        autoAdvance_ = info->autoAdvance;
    }
    bar_.ApplyBackground();
    MapDialogRectScaled(bar);
    MoveWindow(bar_.GetSafeHwnd(), bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top, FALSE);
    MarkWindowScaled(bar_.GetSafeHwnd());
    ShowWindow(bar_.GetSafeHwnd(), SW_SHOW);
    loadingText_ = LoadPageString(kLoadingText);
    // A band ten dialog units high right above the bar.
    RECT band = bar;
    // The bar is in pixels by now, so the band is turned back into dialog units, the form
    // OnLoadOver maps from again. A bar top of 200 gives a band from 190 to 200, rounding aside.
    PixelsToDialogUnitsScaled(band);
    band.bottom = band.top;
    band.top = band.bottom - 10;
    loadingRect_ = band;
    if (autoAdvance_) ShowNextAndBack(false);
    return TRUE;
}

void CWelcomeDialog::ResetNavigationButtons()
{
    EnableNext(loaded_);
    EnableBack(false);
    EnableCancel(true);
}

// The loading text is counted after the base items: with 3 of those, the count is 4 and
// GetTextItem answers index 3 itself. Both methods must test loaded_ alike, or the index would
// reach the base class out of range.
size_t CWelcomeDialog::GetTextItemCount(CConfigInfo::DialogInfo* info)
{
    return CNestedInstallerDialog::GetTextItemCount(info) + (loaded_ ? 0 : 1);
}

bool CWelcomeDialog::GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont,
                                 std::wstring& text, RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour)
{
    if (!loaded_ && index == CNestedInstallerDialog::GetTextItemCount(info)) {
        text = loadingText_;
        rect = loadingRect_;
        font = defaultFont;
        format = DT_CENTER;
        colour = GetSysColor(COLOR_WINDOWTEXT);
        return true;
    }
    return CNestedInstallerDialog::GetTextItem(info, index, defaultFont, text, rect, font, format, colour);
}

bool CWelcomeDialog::ConfirmCancel()
{
    const bool yes = CNestedInstallerDialog::ConfirmCancel();
    if (yes && !loaded_)
        if (COrlaInstallerApp* app = GetOrlaApp()) app->CancelInstallation();
    return yes;
}

LRESULT CWelcomeDialog::OnLoadRange(WPARAM wParam, LPARAM lParam)
{
    // Read before the change, because the caller gets the old range back, packed as two 16-bit
    // words.
    const int low = bar_.Low(), high = bar_.High();
    // A bar that has reached its end keeps its range: the load is as good as over.
    if (bar_.Position() >= high) return MAKELONG(low, high);
    bar_.SendMessage(ui::PBM_SETRANGE32, wParam, lParam);
    return MAKELONG(low, high);
}

LRESULT CWelcomeDialog::OnLoadStepSize(WPARAM wParam, LPARAM)
{
    return bar_.SendMessage(ui::PBM_SETSTEP, wParam, 0);
}

LRESULT CWelcomeDialog::OnLoadStep(WPARAM, LPARAM)
{
    // PBM_SETSTEP returns the previous step, so setting 0 reads it and the next line puts it back.
    const int step = static_cast<int>(bar_.SendMessage(ui::PBM_SETSTEP, 0, 0));
    bar_.SendMessage(ui::PBM_SETSTEP, static_cast<WPARAM>(step), 0);
    // Stops at the end: position 95 with step 10 and a high of 100 gives 100, where PBM_STEPIT
    // would wrap round. The sum is 64-bit so that it can't overflow.
    const long long next = std::min<long long>(static_cast<long long>(bar_.Position()) + step, bar_.High());
    return bar_.SendMessage(ui::PBM_SETPOS, static_cast<WPARAM>(next), 0);
}

LRESULT CWelcomeDialog::OnLoadOver(WPARAM, LPARAM)
{
    // Set before the repaint below, so that the loading text is no longer among the items when its
    // band is drawn again.
    loaded_ = true;
    ShowWindow(bar_.GetSafeHwnd(), SW_HIDE);
    RECT band = loadingRect_;
    MapDialogRectScaled(band);
    InvalidateRect(GetSafeHwnd(), &band, TRUE);
    UpdateWindow(GetSafeHwnd());
    if (autoAdvance_) ShowNextAndBack(true);
    const int mode = WelcomeUiMode();
    // In the basic modes the application moves to the progress page itself.
    if (mode != 0 && mode != 1 && mode != 32) EnableNext(true, true);
    // Advances only while this page is the current one; otherwise the end of the load would move
    // the wizard on from another page.
    if (autoAdvance_ && GetTopDialog() && GetTopDialog()->GetCurrentPage() == this) GetTopDialog()->AdvanceToNextState(true);
    return 0;
}
