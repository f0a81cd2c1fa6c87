// Page 14, Windows fast startup: explains why fast startup can disturb hardware installs and offers to turn it
// off; the distribution's fast-startup object decides whether the page is needed and applies the choice later.
#pragma once

#include "toolbox/KovoWinFastStartup.h"
#include "wizard/Label.h"
#include "wizard/NestedInstallerDialog.h"

class CWinFastStartupDialog : public CNestedInstallerDialog {
public:
    static constexpr int kPage = 14;
    static constexpr UINT kTemplate = 263;
    static constexpr int kCheckbox = 1145;
    static constexpr int kExplanation = 1142;
    static constexpr int kLink = 1143;
    static constexpr int kPolicyNote = 1144;
    // Where the link leads: the maker's page on fast startup.
    static constexpr const wchar_t* kInformationAddress = L"https://www.quorvant.com/info?code=WinFastStartup";

    CWinFastStartupDialog(eDialogState state, CTopDialog* frame);

    UINT GetTitleId() override { return 29; }
    UINT GetSubtitleId() override { return 30; }
    bool ShouldShow() override;
    bool OnNext() override;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // The template's own controls, which keep their classes.
    ui::Window* checkbox_ = nullptr;
    ui::Window* explanation_ = nullptr;
    CLabel link_;
    CLabel policyNote_;
    KovoToolbox::KovoWinFastStartup* fastStartup_ = nullptr;
    bool policyBold_ = false;
};
