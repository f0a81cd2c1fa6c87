// Page 6, the installation types (Typical, Complete, Custom ...): one row per type with a radio button, an icon, a
// wrapped description and an etched line; the chosen type sets the install level and decides whether the
// feature tree follows.
#pragma once

#include "config/PageSettings.h"
#include "wizard/NestedInstallerDialog.h"

#include <QIcon>
#include <QPoint>
#include <QRect>

#include <memory>
#include <vector>

class CDistribution;
class QObject;
class QPainter;

class InstallTypeOption {
public:
    // Pixels of the page's client area.
    static constexpr int kIconSize = 48;
    static constexpr int kSpacing = 2;
    static constexpr int kRightMargin = 50;
    // The width of the platform's radio box, measured once.
    static int RadioBoxWidth();

    // Places the radio button, the icon, the description and the line from the origin; gives the row's height.
    int Layout(QPoint origin, int clientWidth);

    QIcon icon;
    QRect iconRect;
    ui::Window* radio = nullptr;
    ui::Window* label = nullptr;
    QPoint lineStart;
    QPoint lineEnd;
    QPoint origin;
    int rightLimit = 0;
    int rowBottom = 0;
    const CConfigInfo::InstallType* type = nullptr;
};

class CInstallationTypeDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr int kPage = 6;
    static constexpr UINT kTemplate = 137;
    static constexpr int kTopMargin = 5;
    static constexpr int kLeftPosition = 50;
    static constexpr int kBottomMargin = 5;

    CInstallationTypeDialog(eDialogState state, CTopDialog* frame);
    ~CInstallationTypeDialog() override;

    UINT GetTitleId() override { return 112; }
    UINT GetSubtitleId() override { return 113; }
    // Applies a preset hidden default without showing the page.
    bool ShouldShow() override;
    // Only the feature tree's page gets an opinion: shown for a Custom type.
    bool VetoState(eDialogState state, bool& show) override;
    bool OnNext() override;
    void SetupSpecFileHelp() override;
    void OnPaintExtra(QPainter& painter) override;

    int GetSelectedIndex() const { return selected_; }
    // The rows' summed heights as measured at the page's left edge, which place the first row.
    int MeasuredHeight() const { return measuredHeight_; }
    // The bottom edge of the page's first configured picture (0 without one).
    int BannerBottom() const { return bannerBottom_; }
    const std::vector<std::unique_ptr<InstallTypeOption>>& Rows() const { return rows_; }

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CConfigInfo::InstallTypeDialogInfo* Record() const;
    void ApplyType(const CConfigInfo::InstallType& type);
    void ClickAt(QPoint point);
    void OnRadioClicked() {}

    std::vector<std::unique_ptr<InstallTypeOption>> rows_;
    std::vector<std::unique_ptr<ui::Window>> controls_;
    int selected_ = -1;
    int measuredHeight_ = 0;
    int bannerBottom_ = 0;
    HFONT rowFont_ = nullptr;
    QObject* clicks_ = nullptr;
};
