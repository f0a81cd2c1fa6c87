// Page 7, the feature tree: the distribution's features with what will happen to each (a sentence and a picture),
// the selected feature's directory with Browse, the disk cost and default-restoring buttons, the dependency and
// debug dialogs, and, in spec-file generation, the feature and directory answers of the output spec file.
#pragma once

#include "wizard/DependencyDialogs.h"
#include "wizard/FeatureDebugDialog.h"
#include "wizard/FeatureTreeCtrl.h"
#include "wizard/NestedInstallerDialog.h"
#include "wizard/PathEdit.h"

#include <QRect>

#include <map>
#include <memory>
#include <set>
#include <string>

class CFeature;

class COrlaInstallerDlg : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr int kPage = 7;
    static constexpr UINT kTemplate = 102;
    static constexpr int kTreeId = 1001;
    static constexpr int kActionTextId = 1002;
    static constexpr int kDescriptionId = 1003;
    static constexpr int kDirectoryLabelId = 1004;
    static constexpr int kDirectoryBoxId = 1005;
    static constexpr int kBrowseId = 1006;
    // Sent by the page to itself: the word parameter an NMFEATURETREE whose old feature changed, the long
    // parameter a cell for the result.
    static constexpr UINT kFeatureStateChangedMessage = 1031;
    static constexpr int kPictureWidth = 125;
    static constexpr int kPictureHeight = 32;

    COrlaInstallerDlg(eDialogState state, CTopDialog* frame);
    ~COrlaInstallerDlg() override;

    UINT GetTitleId() override { return 129; }
    UINT GetSubtitleId() override { return 130; }
    bool OnBack() override;
    bool OnNext() override;
    bool VetoState(eDialogState state, bool& show) override;
    void OnActivatePage() override;
    void ResetNavigationButtons() override;
    void OnExtraButton(UINT commandId) override;
    void OnPaintExtra(QPainter& dc) override;
    void SetupSpecFileHelp() override;

    // The sentence (a string id, 0 for none) and the picture (bitmap ids, or an icon) for a feature as it stands.
    static UINT ChooseActionText(CFeature& feature, bool generating);
    struct ActionPicture {
        int single = 0;  // one bitmap at (37, 0)
        int from = 0;    // a change: from-bitmap at (0, 0), the arrow, to-bitmap at (75, 0)
        int to = 0;
        int icon = 0;    // a 32x32 icon at (46, 0)
    };
    static ActionPicture ChooseActionPicture(CFeature& feature, bool generating);
    // The state a feature's spec-file answer records (2, 3, 5, -7 ...), for a linked distribution's fake feature
    // by its choice.
    static int SpecFileAnswerState(CFeature& feature);

    CFeatureTreeCtrl& Tree() { return tree_; }
    CPathEdit& DirectoryBox() { return directoryBox_; }
    CFeature* ShownFeature() const { return shownFeature_; }
    const std::wstring& StoredDirectory() const { return storedDirectory_; }
    const ui::Bitmap& PictureBitmap() const { return picture_; }
    QRect GetActionPictureRect() const;
    CFeatureDependenciesDlg* DependentsDialog() const { return dependents_.get(); }
    CFeatureBrokenDepDlg* BrokenDependencyDialog() const { return brokenDependencies_.get(); }
    CFeatureDebugDlg* DebugDialog() const { return debug_.get(); }
    UINT DiskCostButton() const { return diskCostButton_; }
    UINT RestoreDefaultsButton() const { return restoreButton_; }

    void OnBrowse();
    void OnDirectoryKillFocus();
    void ShowFeatureDebugDialog();
    void ToggleHiddenFeatures();
    void ShowDependentFeatures();
    void ShowBrokenDependencies();

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnFeatureSelChanging(NMHDR* header, LRESULT* result);
    void OnFeatureSelChanged(NMHDR* header, LRESULT* result);
    void OnFeatureStateChanged(NMHDR* header, LRESULT* result);
    LRESULT OnFeatureStateChangedMessage(WPARAM wParam, LPARAM lParam);
    // The selection check of the feature being left; true when it may be left.
    bool LeaveFeature(CFeature* old);
    void ShowFeature(CFeature* feature);
    void UpdateActionText(CFeature* feature);
    void BuildActionPicture(CFeature* feature);
    void UpdateDirectoryBox(CFeature* feature);
    void GiveDirectoryTo(CFeature* feature);
    void WriteFeatureAnswers();
    void RestoreFeatureDefaults();
    void DisableControls();
    void RestoreControls();
    void InitAbsentLocks();
    void LockAbsent(CFeature* feature);
    std::wstring FrameCaption() const;

    CFeatureTreeCtrl tree_;
    CPathEdit directoryBox_;
    std::wstring storedDirectory_;
    CFeature* shownFeature_ = nullptr;
    ui::Bitmap picture_;
    UINT diskCostButton_ = 0;
    UINT restoreButton_ = 0;
    std::unique_ptr<CFeatureDebugDlg> debug_;
    CFeature* debugFeature_ = nullptr;
    std::unique_ptr<CFeatureDependenciesDlg> dependents_;
    std::unique_ptr<CFeatureBrokenDepDlg> brokenDependencies_;
    std::unique_ptr<QObject> focusWatch_;
    bool checkingSelection_ = false;
    bool savedDiskCost_ = false;
    bool savedRestore_ = false;
    bool savedBrowse_ = false;
    // -1 not yet known, else 0 or 1: some part changes, some patch applies, some linked distribution installs.
    int partsChange_ = -1;
    int patchesApply_ = -1;
    int linkedInstall_ = -1;
    std::set<const CFeature*> absentLocked_;
    // The directory answers typed in spec-file generation, by feature.
    std::map<const CFeature*, std::wstring> specDirectories_;
};
