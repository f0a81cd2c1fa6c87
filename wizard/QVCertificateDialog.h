// Page 13, the driver certificate: whether software of the certificate's publisher is always to be trusted.
// The answer becomes the packages' install-certificate property and the machine's always-trust setting, which
// later installers read to skip the page.
#pragma once

#include "wizard/NestedInstallerDialog.h"

class CQVCertificateDialog : public CNestedInstallerDialog {
public:
    static constexpr int kPage = 13;
    static constexpr UINT kTemplate = 260;
    static constexpr int kCheckbox = 1104;
    static constexpr int kExplanation = 1106;

    CQVCertificateDialog(eDialogState state, CTopDialog* frame) : CNestedInstallerDialog(kTemplate, state, frame) {}

    UINT GetTitleId() override { return 197; }
    UINT GetSubtitleId() override;
    // Once shown, the page stays in the wizard's path.
    bool ShouldShow() override;
    bool OnNext() override;

protected:
    BOOL OnInitDialog() override;

private:
    // The template's own controls, which keep their classes.
    ui::Window* checkbox_ = nullptr;
    ui::Window* explanation_ = nullptr;
    bool shown_ = false;
};
