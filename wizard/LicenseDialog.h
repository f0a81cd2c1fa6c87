// Pages 10 to 12, the licence agreements that apply to what is about to be installed: one text, or tabs over the
// text for several, accepted or declined together. Next records the shown texts' checksums for linked
// distributions, so that their installers do not ask again.
#pragma once

#include "config/LicensePages.h"
#include "wizard/NestedInstallerDialog.h"

#include <QRect>

#include <memory>
#include <vector>

class CLicenseDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr UINT kTemplate = 135;
    static constexpr int kText = 1014;
    static constexpr int kAccept = 1015;
    static constexpr int kDecline = 1016;
    static constexpr int kBetaNote = 1100;
    static constexpr int kRequiredBy = 1137;
    static constexpr int kTabs = 1099;

    CLicenseDialog(eDialogState state, CTopDialog* frame) : CNestedInstallerDialog(kTemplate, state, frame) {}
    ~CLicenseDialog() override;

    UINT GetTitleId() override { return 108; }
    UINT GetSubtitleId() override { return 109; }
    bool ShouldShow() override;
    bool OnNext() override;
    void ResetNavigationButtons() override;

    const std::vector<CConfigInfo::LicenseInfo*>& Licenses() const { return current_; }
    ui::Window* TabControl() const { return tabs_.get(); }
    int CurrentTab() const { return currentTab_; }
    // 0 accept, 1 decline.
    int Choice() const { return choice_; }

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The answer group to the choice and back.
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    CConfigInfo::LicenseDialogInfo* Record() const;
    bool AllLicensesApply() const;
    void Rebuild();
    void LoadLicenseText(const std::wstring& file);
    void UpdateRequiredByText(bool thirdParty);
    void OnAccept();
    void OnDecline();
    void OnTabChanged(NMHDR* header, LRESULT* result);
    void RecordChecksums();

    ui::Window* text_ = nullptr;
    int choice_ = 1;
    std::unique_ptr<ui::Window> tabs_;
    int currentTab_ = 0;
    std::vector<CConfigInfo::LicenseInfo*> current_;
    std::vector<CConfigInfo::LicenseInfo*> previous_;
    bool tabsPlaced_ = false;
    QRect savedRect_;
};
