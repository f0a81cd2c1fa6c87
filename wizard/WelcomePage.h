// Page 1, the welcome page: shown while the application loads the distribution, with a progress bar the load
// drives by posted messages and "Please wait while the installer initializes." above it; Next comes on when the
// load is over, and with auto-advance the wizard moves on by itself when the page is still the current one.
#pragma once

#include "wizard/NestedInstallerDialog.h"
#include "wizard/OrlaProgress.h"

#include <string>

class CWelcomeDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr eDialogState kState = 1;
    static constexpr UINT kTemplate = 134;
    static constexpr int kProgressBar = 1045;

    CWelcomeDialog(eDialogState state, CTopDialog* frame);

    UINT GetTitleId() override { return 0; }
    UINT GetSubtitleId() override { return 0; }
    void ResetNavigationButtons() override;
    size_t GetTextItemCount(CConfigInfo::DialogInfo* info) override;
    bool GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont, std::wstring& text,
                     RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour) override;
    // The base question; Yes while loading stops the load first.
    bool ConfirmCancel() override;

    bool Loaded() const { return loaded_; }
    const RECT& LoadingTextRect() const { return loadingRect_; }

protected:
    BOOL OnInitDialog() override;

private:
    LRESULT OnLoadRange(WPARAM wParam, LPARAM lParam);
    LRESULT OnLoadStep(WPARAM, LPARAM);
    LRESULT OnLoadStepSize(WPARAM wParam, LPARAM);
    LRESULT OnLoadOver(WPARAM, LPARAM);

    COrlaProgress bar_;
    RECT loadingRect_{0, 0, 0, 0};
    std::wstring loadingText_;
    bool loaded_ = false;
    bool autoAdvance_ = false;
};
