// CDiskCostDlg, dialog 178 "Disk Usage": the volumes an installation touches with the space available, required
// and remaining on each. Opened from a page just to look, or by the distribution's disk-space check as a warning
// whose end code says whether the user goes back (112) or goes on (0).
#pragma once

#include "engine/DiskCost.h"
#include "wizard/BaseDialog.h"

#include <QRect>

#include <string>

class CDistribution;

class CDiskCostDlg : public CBaseDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    // The pages whose "Return to Features" goes back to the selection.
    static constexpr int kInstallationTypePage = 6;
    static constexpr int kFeatureTreePage = 7;

    // page may be null; pageState is the page's number (6 installation type, 7 feature tree, 0 another).
    CDiskCostDlg(ui::Window* page, int pageState, CDistribution* distribution, bool check);

    void Recalculate();
    void UpdateLayout();
    void SetWarningLayout(bool on);
    bool IsWarningLayout() const { return warning_; }
    bool IsShort() const { return short_; }
    const DriveCostMap& Costs() const { return costs_; }

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    // Fills the map with the volumes' costs; the distribution's calculation.
    virtual UINT CalculateCosts(DriveCostMap& costs);

private:
    void OnRecalculate();
    void OnReturnToFeatures();
    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnShowWindow(WPARAM show, LPARAM);
    LRESULT OnSetCursor(WPARAM, LPARAM);
    void EndWithSpaceResult();
    void SetBusy(bool busy);
    bool OnSelectionPage() const { return pageState_ == kInstallationTypePage || pageState_ == kFeatureTreePage; }

    ui::Window* page_;
    int pageState_;
    CDistribution* distribution_;
    bool check_;
    bool short_ = true;
    bool warning_ = false;
    bool busy_ = false;
    DriveCostMap costs_;
    QRect savedDialog_, savedList_, savedText_, savedClose_;
    std::wstring savedCloseText_, savedStaticText_, savedReturnText_;
};

// The page's answer to the engine's disk-usage check (private message 1058): dialog 178 as a check over the page,
// its end code (112: the user goes back to the page; 0: the install goes on). A dialog that cannot be made
// answers 112: nothing proves the space is there.
LRESULT AnswerDiskUsageCheck(ui::Window* page, int pageState, CDistribution& distribution);
