// A tree view whose nodes are item objects (riding as the nodes' item data) and whose items open a popup menu
// on an icon click, Alt+Down, Ctrl+Down or Space; commands of the menus reach OnMenuCommand only through the
// ids the menus registered. Knows nothing of features: the feature tree derives from it.
#pragma once

#include "platform/ui/image_list.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/tree_view.h"
#include "wizard/OrlaWnd.h"

#include <memory>
#include <set>

class CMenuTreeCtrl;
class CMenuTreeCtrlMenu;

class CMenuTreeCtrlItem {
public:
    explicit CMenuTreeCtrlItem(CMenuTreeCtrl* tree) : tree_(tree) {}
    virtual ~CMenuTreeCtrlItem() = default;
    CMenuTreeCtrlItem(const CMenuTreeCtrlItem&) = delete;
    CMenuTreeCtrlItem& operator=(const CMenuTreeCtrlItem&) = delete;

    virtual bool NeedsRefresh() = 0;
    virtual void ClearRefresh() = 0;
    virtual bool GetImages(int& image, int& selectedImage) = 0;
    virtual CMenuTreeCtrlMenu* CreateMenu(CMenuTreeCtrl* tree) = 0;

    void SetImages(int image, int selectedImage);
    CMenuTreeCtrl* GetTree() const { return tree_; }
    HTREEITEM GetHandle() const { return node_; }
    void* GetPayload() const { return payload_; }

private:
    friend class CMenuTreeCtrl;
    CMenuTreeCtrl* tree_;
    HTREEITEM node_ = nullptr;
    void* payload_ = nullptr;
};

// A popup menu of an item; lives only while it is tracked.
class CMenuTreeCtrlMenu {
public:
    explicit CMenuTreeCtrlMenu(CMenuTreeCtrl* tree) : tree_(tree) {}
    virtual ~CMenuTreeCtrlMenu();
    CMenuTreeCtrlMenu(const CMenuTreeCtrlMenu&) = delete;
    CMenuTreeCtrlMenu& operator=(const CMenuTreeCtrlMenu&) = delete;

    virtual void DrawItem(DRAWITEMSTRUCT*) {}
    virtual void MeasureItem(MEASUREITEMSTRUCT*) {}
    // Creates the popup and fills it.
    virtual bool Build() = 0;

    HMENU GetSafeHmenu() const { return menu_; }
    bool CreatePopupMenu();
    void DestroyMenu();
    bool AppendMenu(UINT flags, UINT_PTR id, LPCWSTR item);

protected:
    CMenuTreeCtrl* tree_;

private:
    HMENU menu_ = nullptr;
};

// MTVI_ROOT ... MTVI_SORT: the tree view's pseudo items, given where an item is taken as parent or position.
#define MTVI_ROOT (reinterpret_cast<CMenuTreeCtrlItem*>(static_cast<uintptr_t>(0xFF000000u)))
#define MTVI_FIRST (reinterpret_cast<CMenuTreeCtrlItem*>(static_cast<uintptr_t>(0xFF000001u)))
#define MTVI_LAST (reinterpret_cast<CMenuTreeCtrlItem*>(static_cast<uintptr_t>(0xFF000002u)))
#define MTVI_SORT (reinterpret_cast<CMenuTreeCtrlItem*>(static_cast<uintptr_t>(0xFF000003u)))

class CMenuTreeCtrl : public TOrlaWnd<ui::Window> {
    UI_DECLARE_MESSAGE_MAP()

public:
    CMenuTreeCtrl();
    // A derived class deletes its items in its own destructor (DeleteAllItems): here DestroyItem is out of reach.
    ~CMenuTreeCtrl() override;

    // A tree view made here, or the dialog's tree control taken over; either way with a new 32x16 image list.
    bool Create(DWORD style, const QRect& rect, ui::Window* parent, int id);
    bool SubclassDlgItem(int id, ui::Window* parent);

    virtual CMenuTreeCtrlItem* CreateItem(void* payload) = 0;
    virtual void DestroyItem(CMenuTreeCtrlItem* item) = 0;
    virtual CMenuTreeCtrlMenu* CreateItemMenu(CMenuTreeCtrlItem* item);
    virtual void DestroyItemMenu(CMenuTreeCtrlMenu* menu);
    virtual LRESULT OnMenuCommand(UINT id, CMenuTreeCtrlItem* item) = 0;

    CMenuTreeCtrlItem* InsertItem(const std::wstring& text, int image, int selectedImage, UINT state, UINT stateMask,
                                  void* payload, CMenuTreeCtrlItem* parent, CMenuTreeCtrlItem* insertAfter);
    CMenuTreeCtrlItem* GetRootItem();
    CMenuTreeCtrlItem* GetChildItem(CMenuTreeCtrlItem* item);
    CMenuTreeCtrlItem* GetNextSiblingItem(CMenuTreeCtrlItem* item);
    CMenuTreeCtrlItem* GetPrevSiblingItem(CMenuTreeCtrlItem* item);
    CMenuTreeCtrlItem* GetParentItem(CMenuTreeCtrlItem* item);
    CMenuTreeCtrlItem* GetFirstVisibleItem();
    CMenuTreeCtrlItem* GetNextVisibleItem(CMenuTreeCtrlItem* item);
    CMenuTreeCtrlItem* GetPrevVisibleItem(CMenuTreeCtrlItem* item);
    CMenuTreeCtrlItem* GetSelectedItem();
    CMenuTreeCtrlItem* GetDropHilightItem();
    CMenuTreeCtrlItem* GetLastVisibleItem();
    CMenuTreeCtrlItem* ItemFromPoint(POINT point, UINT* flags);
    BOOL SelectItem(CMenuTreeCtrlItem* item, UINT code = TVGN_CARET);
    BOOL Expand(CMenuTreeCtrlItem* item, UINT code);
    BOOL DeleteItem(CMenuTreeCtrlItem* item);
    BOOL DeleteAllItems();
    BOOL SortChildren(CMenuTreeCtrlItem* item);
    BOOL EnsureVisible(CMenuTreeCtrlItem* item);
    BOOL SetInsertMark(CMenuTreeCtrlItem* item, BOOL after);
    HWND EditLabel(CMenuTreeCtrlItem* item);
    BOOL GetItemRect(CMenuTreeCtrlItem* item, RECT* rect, BOOL textOnly);
    BOOL GetItemImage(CMenuTreeCtrlItem* item, int& image, int& selectedImage);
    UINT GetItemState(CMenuTreeCtrlItem* item, UINT mask);
    std::wstring GetItemText(CMenuTreeCtrlItem* item);
    BOOL SetItemState(CMenuTreeCtrlItem* item, UINT state, UINT mask);
    BOOL SetItemImage(CMenuTreeCtrlItem* item, int image, int selectedImage);
    UINT GetCount();

    size_t RegisterMenuCommand(UINT id);
    bool UnregisterMenuCommand(UINT id);
    void ExecuteMenuCommand(CMenuTreeCtrlItem* item, UINT id);
    void ShowItemMenu(CMenuTreeCtrlItem* item);
    void RefreshItems(bool all);

    HIMAGELIST GetImageList() const { return images_; }

protected:
    LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);
    LRESULT OnKeyDown(WPARAM wParam, LPARAM lParam);
    LRESULT OnSysKeyDown(WPARAM wParam, LPARAM lParam);
    LRESULT OnCommandMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnMeasureItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnDrawItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnDestroyMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeleteItemNotify(WPARAM wParam, LPARAM lParam);

    // The item object of a node; null for none.
    CMenuTreeCtrlItem* ItemOf(HTREEITEM node);

private:
    static HTREEITEM HandleOf(CMenuTreeCtrlItem* item);
    CMenuTreeCtrlItem* Navigate(CMenuTreeCtrlItem* item, UINT code);
    bool RecreateImageList();
    // The tree view's own messages go straight to it; the rest through the window (and this object's map).
    LRESULT Tree(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    std::set<UINT> commands_;
    HIMAGELIST images_ = nullptr;
    std::unique_ptr<ui::Window> created_;
    CMenuTreeCtrlMenu* tracked_ = nullptr;
    bool inBaseDestructor_ = false;
};
