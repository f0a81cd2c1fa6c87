// Page 15, the confirm-start page: the last page before the install, a read-only rich-text summary of what the
// install will do, rebuilt each time the page shows, which the user can save to a file; with /cache the same
// summary goes into the install cache.
#pragma once

#include "wizard/NestedInstallerDialog.h"

namespace ui {
class RichEditControl;
}

class CConfirmStartDialog : public CNestedInstallerDialog {
public:
    static constexpr eDialogState kState = 15;
    static constexpr UINT kTemplate = 138;
    static constexpr int kSummary = 1081;
    static constexpr int kNextStepLabel = 1096;

    CConfirmStartDialog(eDialogState state, CTopDialog* frame) : CNestedInstallerDialog(kTemplate, state, frame) {}

    UINT GetTitleId() override { return 116; }
    UINT GetSubtitleId() override { return 117; }
    void ResetNavigationButtons() override;
    void OnExtraButton(UINT commandId) override;
    void PrepareToShow() override;
    void OnActivatePage() override;

    UINT SaveButtonId() const { return saveButton_; }
    ui::RichEditControl* SummaryControl() const;

protected:
    BOOL OnInitDialog() override;

private:
    UINT saveButton_ = 0;
};
