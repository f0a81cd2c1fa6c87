// The menu tree specialised for the distribution's features: one node per shown feature with a composed 32x16
// picture of what will happen to it, the install-state menus, menu choices turned into state requests on the
// feature model, and selection and state changes told to the page as notifications that carry the features.
#pragma once

#include "wizard/DependencyDialogs.h"
#include "wizard/FeatureMenu.h"
#include "wizard/MenuTreeCtrl.h"

#include <map>
#include <unordered_map>
#include <vector>

class CFeature;
class CFeatureTree;

inline constexpr UINT FTN_SELCHANGED = 1025;
inline constexpr UINT FTN_SELCHANGING = 1026;
inline constexpr UINT FTN_STATECHANGED = 1027;

struct NMFEATURETREE {
    NMHDR hdr;
    CFeature* oldFeature;
    CFeature* newFeature;
};

class CFeatureTreeCtrl;

class CFeatureTreeCtrlItem : public CMenuTreeCtrlItem {
public:
    CFeatureTreeCtrlItem(CFeatureTreeCtrl* tree, CFeature* feature);
    bool NeedsRefresh() override { return refresh_; }
    void ClearRefresh() override { refresh_ = false; }
    void MarkRefresh() { refresh_ = true; }
    CFeature* GetFeature() const { return feature_; }
    virtual bool HandleMenuCommand(UINT id) = 0;
    virtual void DrawOverlay(ui::DC& dc, int flags);

protected:
    // Draws background, state icon, marker and overlay into a new picture of the control's image list.
    int BuildImage(WORD stateIcon, bool marker, bool greyBackground, int flags);
    CFeatureTreeCtrl* Control() const;

    CFeature* feature_;
    bool refresh_ = true;
};

class CMsiFeatureTreeCtrlItem : public CFeatureTreeCtrlItem {
public:
    CMsiFeatureTreeCtrlItem(CFeatureTreeCtrl* tree, CFeature* feature);
    bool GetImages(int& image, int& selectedImage) override;
    CMenuTreeCtrlMenu* CreateMenu(CMenuTreeCtrl* tree) override;
    bool HandleMenuCommand(UINT id) override;
    void DrawOverlay(ui::DC& dc, int flags) override;

    // The picture's key and flags for the feature as it stands (generating: spec-file generation).
    static void ChooseImageKey(CFeature& feature, bool generating, bool mixed, bool brokenBelow, int& key, int& flags);
    // Whether a shown descendant's action differs from the feature's, and whether one has unsatisfied broken
    // dependencies.
    static void LookBelow(CFeature& feature, bool showHidden, bool& mixed, bool& brokenBelow);

private:
    int GetImageIndex(int flags, int key);
    std::map<std::pair<int, int>, int>* cache_;
    int changes_ = 0;
    // The features the model called back for, with their action before the change.
    std::vector<std::pair<CFeature*, int>> before_;
    static void CountChange(CFeature* feature, void* data);
};

class CLinkedDistFeatureTreeCtrlItem : public CFeatureTreeCtrlItem {
public:
    CLinkedDistFeatureTreeCtrlItem(CFeatureTreeCtrl* tree, CFeature* feature);
    bool GetImages(int& image, int& selectedImage) override;
    CMenuTreeCtrlMenu* CreateMenu(CMenuTreeCtrl* tree) override;
    bool HandleMenuCommand(UINT id) override;

private:
    std::map<int, int>* cache_;
};

class CFeatureTreeCtrl : public CMenuTreeCtrl, public IFeatureTreeView {
    UI_DECLARE_MESSAGE_MAP()

public:
    ~CFeatureTreeCtrl() override;

    // What the dependency dialogs ask of the tree.
    ui::Window* TreeWindow() override { return this; }
    void SelectFeature(CFeature* feature) override;
    using CMenuTreeCtrl::ExecuteMenuCommand;
    void ExecuteMenuCommand(CFeature* feature, UINT command) override;
    void RefreshAllItems() override { RefreshItems(true); }

    bool Populate(CFeatureTree* tree);
    // The same from the first top-level feature of a tree.
    bool PopulateFrom(CFeature* firstTopLevel);
    bool SetShowHidden(bool show);
    bool GetShowHidden() const { return showHidden_; }
    CFeatureTreeCtrlItem* FindItem(const CFeature* feature);
    CFeature* GetFirstFeature() const { return first_; }

    CMenuTreeCtrlItem* CreateItem(void* payload) override;
    void DestroyItem(CMenuTreeCtrlItem* item) override;
    LRESULT OnMenuCommand(UINT id, CMenuTreeCtrlItem* item) override;

    // The marked items' pictures (all items' with `all`) asked anew, with what lies below each feature worked out
    // once for the whole tree.
    void RefreshItems(bool all);
    // Within a refresh: whether a shown descendant's action differs and whether one has unsatisfied broken
    // dependencies; false outside a refresh.
    bool BelowOf(const CFeature* feature, bool& mixed, bool& brokenBelow) const;
    // Marks the feature's item and every ancestor's item for refresh; features without an item are skipped.
    void MarkForRefresh(const CFeature* feature);
    // A linked distribution's choice left to its default in spec-file generation.
    static bool IsChoiceMarkedDefault(const CFeature* feature);
    static void MarkChoiceDefault(const CFeature* feature, bool marked);

protected:
    LRESULT OnSelChanging(WPARAM wParam, LPARAM lParam);
    LRESULT OnSelChanged(WPARAM wParam, LPARAM lParam);

private:
    bool InsertFeatures(CFeature* first);
    LRESULT SendFeatureNotify(UINT code, CFeature* oldFeature, CFeature* newFeature);
    CFeature* FeatureOf(const TVITEMW& item) const;

    void WorkOutBelow();

    CFeature* first_ = nullptr;
    std::unordered_map<const CFeature*, CFeatureTreeCtrlItem*> items_;
    struct Below {
        bool mixed = false;
        bool broken = false;
    };
    std::unordered_map<const CFeature*, Below> below_;
    bool belowKnown_ = false;
    bool showHidden_ = false;
    bool populating_ = false;
};
