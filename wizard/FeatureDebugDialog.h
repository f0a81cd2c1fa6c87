// CFeatureDebugDlg, dialog 233 "Feature Peek": a resizable diagnostic window of the feature-tree page that lists
// the internal properties of the selected feature and of its part as property/value rows.
#pragma once

#include "wizard/BaseDialog.h"

#include <QSize>

#include <memory>
#include <string>

class CDistribution;
class CFeature;

class CFeatureDebugDlg : public CBaseDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    CFeatureDebugDlg(ui::Window* page, CDistribution* distribution);
    // Modeless over the page, at the screen's top-left corner.
    bool Create();

    void ShowFeature(CFeature* feature);
    void AddRow(const std::wstring& property, const std::wstring& value);
    void AddBoolRow(const std::wstring& property, bool value);
    void AddIntRow(const std::wstring& property, int value);

    static std::wstring GetUpgradeModeName(int mode);
    static std::wstring GetVersionModeName(int mode);
    static std::wstring GetLanguageModeName(int mode);

    ui::Window* PropertyList() const { return list_.get(); }

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override { EndDialog(IDCANCEL); }

private:
    LRESULT OnSize(WPARAM type, LPARAM);

    ui::Window* page_;
    CDistribution* distribution_;
    std::unique_ptr<ui::Window> list_;
    int closeBottomMargin_ = 0;
    int listRightMargin_ = 0;
    int listBottomMargin_ = 0;
    int groupRightMargin_ = 0;
    int editRightMargin_ = 0;
    QSize laidOutSize_;
};
