// The two dependency dialogs of the feature-tree page: 242 "Dependent Features" (the features that still need the
// chosen one, with "&Deselect All") and 243 "Dependency Warning" (the installed products that installing it would
// break, with "&Fix it"). Both are modeless children of the page's tree and are hidden, not destroyed, on "&Close".
#pragma once

#include "wizard/BaseDialog.h"

#include <memory>
#include <set>
#include <string>

class CDistribution;
class CFeature;

// What the dialogs ask of the tree control that shows the features.
class IFeatureTreeView {
public:
    virtual ~IFeatureTreeView() = default;
    // The tree's window: the dialogs' parent.
    virtual ui::Window* TreeWindow() = 0;
    // Finds the feature's node and selects it.
    virtual void SelectFeature(CFeature* feature) = 0;
    // Runs a menu command on the feature's node as the user's choice would.
    virtual void ExecuteMenuCommand(CFeature* feature, UINT command) = 0;
    // Redraws every node's images after states changed outside the tree.
    virtual void RefreshAllItems() = 0;
};

// What both dialogs share: the header text above the list and the row of two buttons under it.
class CFeatureDependencyDialogBase : public CBaseDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    CFeatureDependencyDialogBase(UINT templateId, IFeatureTreeView& tree, int listId, int closeId, int secondId,
                                 bool headerPrefix);
    bool Create() { return CBaseDialog::Create(TemplateId(), tree_.TreeWindow()); }
    CFeature* ShownFeature() const { return shown_; }
    const std::wstring& HeaderText() const { return headerText_; }
    ui::Window* Header() const { return header_.get(); }

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override { EndDialog(IDCANCEL); }
    // Places the header, the list under it and, with showButtons, the buttons; the second one only when offered.
    void Layout(bool showButtons, bool offerSecond);
    void SetHeader(const std::wstring& text);
    void DeleteRows();
    int AppendRow(const std::wstring& text, LPARAM data);
    void SizeFirstColumn(int how);

    IFeatureTreeView& tree_;
    CFeature* shown_ = nullptr;
    int listId_;
    int closeId_;
    int secondId_;

private:
    LRESULT OnSize(WPARAM, LPARAM);
    LRESULT OnShowWindow(WPARAM show, LPARAM);

    bool headerPrefix_;
    bool secondOffered_ = false;
    bool buttonsPlaced_ = false;
    std::wstring headerText_;
    std::unique_ptr<ui::Window> header_;
};

class CFeatureDependenciesDlg : public CFeatureDependencyDialogBase {
    UI_DECLARE_MESSAGE_MAP()

public:
    CFeatureDependenciesDlg(IFeatureTreeView& tree, CDistribution* distribution);
    void ShowFeature(CFeature* feature);
    bool HasOutsideDependent() const { return outside_; }
    bool HasUnavailableDependent() const { return unavailable_; }
    void OnDeselectAll();

protected:
    BOOL OnInitDialog() override;

private:
    void OnItemChanged(NMHDR* header, LRESULT* result);

    CDistribution* distribution_;
    bool outside_ = false;
    bool unavailable_ = false;
    std::set<const CFeature*> listed_;
};

class CFeatureBrokenDepDlg : public CFeatureDependencyDialogBase {
    UI_DECLARE_MESSAGE_MAP()

public:
    explicit CFeatureBrokenDepDlg(IFeatureTreeView& tree);
    void ShowFeature(CFeature* feature);
    void OnFixIt();

protected:
    BOOL OnInitDialog() override;
};

// Every broken dependency of the feature has replacing parts for all its products (true when it has none).
bool AreBrokenDependenciesCovered(const CFeature& feature);
