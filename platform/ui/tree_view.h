// The tree view of the common controls ("SysTreeView32"): nodes with text, images, state and item data,
// inserted, found, expanded, selected and deleted through the TVM_ messages; a selection change that the parent
// may refuse (TVN_SELCHANGING), one TVN_DELETEITEM per deleted node, hit-testing by part of the row, and the
// tree view's keyboard and mouse. Painted by us so that every rectangle is the one the messages report.
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/image_list.h"

#include <unordered_set>
#include <vector>

struct _TREEITEM;
typedef _TREEITEM* HTREEITEM;

#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFD)))

#define TVS_HASBUTTONS 0x0001u
#define TVS_HASLINES 0x0002u
#define TVS_LINESATROOT 0x0004u
#define TVS_DISABLEDRAGDROP 0x0010u
#define TVS_SHOWSELALWAYS 0x0020u

#define TVIF_TEXT 0x0001u
#define TVIF_IMAGE 0x0002u
#define TVIF_PARAM 0x0004u
#define TVIF_STATE 0x0008u
#define TVIF_HANDLE 0x0010u
#define TVIF_SELECTEDIMAGE 0x0020u
#define TVIF_CHILDREN 0x0040u

#define TVIS_SELECTED 0x0002u
#define TVIS_DROPHILITED 0x0008u
#define TVIS_BOLD 0x0010u
#define TVIS_EXPANDED 0x0020u
#define TVIS_STATEIMAGEMASK 0xF000u
#define INDEXTOSTATEIMAGEMASK(i) (static_cast<UINT>(i) << 12)

#define TVE_COLLAPSE 0x0001u
#define TVE_EXPAND 0x0002u
#define TVE_TOGGLE 0x0003u

#define TVGN_ROOT 0x0000u
#define TVGN_NEXT 0x0001u
#define TVGN_PREVIOUS 0x0002u
#define TVGN_PARENT 0x0003u
#define TVGN_CHILD 0x0004u
#define TVGN_FIRSTVISIBLE 0x0005u
#define TVGN_NEXTVISIBLE 0x0006u
#define TVGN_PREVIOUSVISIBLE 0x0007u
#define TVGN_DROPHILITE 0x0008u
#define TVGN_CARET 0x0009u
#define TVGN_LASTVISIBLE 0x000Au

#define TVSIL_NORMAL 0
#define TVSIL_STATE 2

#define TVHT_NOWHERE 0x0001u
#define TVHT_ONITEMICON 0x0002u
#define TVHT_ONITEMLABEL 0x0004u
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
#define TVHT_ONITEMINDENT 0x0008u
#define TVHT_ONITEMBUTTON 0x0010u
#define TVHT_ONITEMRIGHT 0x0020u
#define TVHT_ONITEMSTATEICON 0x0040u
#define TVHT_ABOVE 0x0100u
#define TVHT_BELOW 0x0200u
#define TVHT_TORIGHT 0x0400u
#define TVHT_TOLEFT 0x0800u

#define TVC_UNKNOWN 0x0000u
#define TVC_BYMOUSE 0x0001u
#define TVC_BYKEYBOARD 0x0002u

#define TV_FIRST 0x1100u
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_GETINDENT (TV_FIRST + 6)
#define TVM_GETIMAGELIST (TV_FIRST + 8)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_GETVISIBLECOUNT (TV_FIRST + 16)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_SORTCHILDREN (TV_FIRST + 19)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_SETINSERTMARK (TV_FIRST + 26)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)
#define TVM_EDITLABELW (TV_FIRST + 65)

#define TVN_FIRST (0U - 400U)
#define TVN_SELCHANGINGW (TVN_FIRST - 50)
#define TVN_SELCHANGEDW (TVN_FIRST - 51)
#define TVN_ITEMEXPANDINGW (TVN_FIRST - 54)
#define TVN_ITEMEXPANDEDW (TVN_FIRST - 55)
#define TVN_DELETEITEMW (TVN_FIRST - 58)

#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_MULTIPLY 0x6A
#define MK_LBUTTON 0x0001u

// Callers name the fields they use; the rest start at zero.
struct TVITEMW {
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    UINT stateMask = 0;
    LPWSTR pszText = nullptr;
    int cchTextMax = 0;
    int iImage = 0;
    int iSelectedImage = 0;
    int cChildren = 0;
    LPARAM lParam = 0;
};

struct TVINSERTSTRUCTW {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEMW item;
};

struct NMTREEVIEWW {
    NMHDR hdr;
    UINT action;
    TVITEMW itemOld;
    TVITEMW itemNew;
    POINT ptDrag;
};

struct TVHITTESTINFO {
    POINT pt;
    UINT flags;
    HTREEITEM hItem;
};

namespace ui {

class TreeWidget;
struct TreeNode;

class TreeViewControl : public Window {
public:
    TreeViewControl();
    ~TreeViewControl() override;
    // The maker of "SysTreeView32" in the controls table.
    static std::unique_ptr<Window> Make(const ControlCreate& create);
    // The tree view behind a handle (whatever subclasses it), or null: its owner on the window thread may put its
    // TVM_ questions to it directly, as a send would, without the queue's round trip.
    static TreeViewControl* Of(HWND window);
    LRESULT Query(UINT message, WPARAM wParam, LPARAM lParam) { return DefWindowProc(message, wParam, lParam); }

    // What the painting and the tests read.
    struct Row {
        TreeNode* node;
        int depth;
    };
    const std::vector<Row>& VisibleRows();
    int ItemHeight() const;
    int Indent() const { return indent_; }
    int TopRow() const { return topRow_; }
    HIMAGELIST NormalImages() const { return normal_; }
    HIMAGELIST StateImages() const { return state_; }
    HTREEITEM Caret() const;
    // The parts of a row in client coordinates: the state image, the image and the text box.
    struct RowLayout {
        QRect row;
        QRect button;
        QRect stateIcon;
        QRect icon;
        QRect text;
    };
    RowLayout LayoutOf(const Row& row, int index);
    QFont FontOf(const TreeNode& node) const;

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class TreeWidget;
    TreeNode* Live(HTREEITEM item) const;
    HTREEITEM Insert(const TVINSERTSTRUCTW& insert);
    BOOL Delete(HTREEITEM item);
    BOOL Expand(TreeNode* node, UINT code);
    BOOL Select(TreeNode* node, UINT code, UINT action);
    // The caret moves; false when the parent refused.
    bool MoveCaret(TreeNode* node, UINT action);
    HTREEITEM Next(HTREEITEM item, UINT code);
    BOOL GetItem(TVITEMW& item) const;
    BOOL SetItem(const TVITEMW& item);
    BOOL ItemRect(LPARAM rect, bool textOnly);
    HTREEITEM HitTest(TVHITTESTINFO& info);
    void EnsureVisible(TreeNode* node);
    void SortChildren(TreeNode* parent);
    LRESULT Notify(UINT code, UINT action, TreeNode* old, TreeNode* now);
    void Changed(bool structure);
    void OnKey(UINT key);
    void OnButtonDown(POINT at, bool doubleClick);
    void ScrollTo(int topRow);
    // Clamps the first shown row and sets the scroll bar to the rows as they are now.
    void Sync();

    TreeNode* root_;
    // The nodes of this tree: a handle is taken only when it is one of them.
    std::unordered_set<const TreeNode*> live_;
    TreeNode* caret_ = nullptr;
    TreeNode* dropTarget_ = nullptr;
    TreeWidget* widget_ = nullptr;
    HIMAGELIST normal_ = nullptr;
    HIMAGELIST state_ = nullptr;
    size_t count_ = 0;
    int indent_ = 19;
    int topRow_ = 0;
    std::vector<Row> rows_;
    bool rowsValid_ = false;
    bool syncPending_ = false;
};

}  // namespace ui
