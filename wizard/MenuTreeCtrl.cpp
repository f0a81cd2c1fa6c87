/*
 * Lets callers work with item objects where the tree view knows only node handles. Each node keeps
 * its item's pointer in lParam: HandleOf turns an item into a node, Tree sends the message, and
 * ItemOf turns a resulting node back into an item. InsertItem ties the two together, and the tree
 * view's delete notification hands the item to DestroyItem, so an item lives as long as its node.
 * A menu exists for one ShowItemMenu call, while tracked_ lets the owner-draw messages find it,
 * and a chosen command is passed on only if its id is in commands_.
 */
#include "wizard/MenuTreeCtrl.h"

#include "platform/ui/controls.h"

#include <QWidget>

namespace {

// Pixels from the left edge of the text back to the left edge of the menu: text starting at x = 60
// puts the menu at x = 25.
constexpr int kIconLeadOfText = 35;

}  // namespace

void CMenuTreeCtrlItem::SetImages(int image, int selectedImage)
{
    // The mark is cleared here, so RefreshItems(false) passes the item by until it is marked
    // again.
    ClearRefresh();
    if (tree_) tree_->SetItemImage(this, image, selectedImage);
}

CMenuTreeCtrlMenu::~CMenuTreeCtrlMenu() { DestroyMenu(); }

bool CMenuTreeCtrlMenu::CreatePopupMenu()
{
    // Building a second time replaces the first popup instead of leaking it.
    DestroyMenu();
    // The leading :: matters: the plain name would call this method again.
    menu_ = ::CreatePopupMenu();
    return menu_ != nullptr;
}

void CMenuTreeCtrlMenu::DestroyMenu()
{
    if (menu_) ::DestroyMenu(menu_);
    menu_ = nullptr;
}

bool CMenuTreeCtrlMenu::AppendMenu(UINT flags, UINT_PTR id, LPCWSTR item)
{
    // Without a popup nothing is appended and the result is false, so Build has to call
    // CreatePopupMenu first.
    return menu_ && ::AppendMenuW(menu_, flags, id, item);
}

// Clicks, keys and menu messages reach this window directly. TVN_DELETEITEMW is addressed to the
// parent and gets here by reflection.
UI_BEGIN_MESSAGE_MAP(CMenuTreeCtrl, TOrlaWnd<ui::Window>)
    ui::OnMessage<&ThisClass::OnLButtonDown>(WM_LBUTTONDOWN),
    ui::OnMessage<&ThisClass::OnKeyDown>(WM_KEYDOWN),
    ui::OnMessage<&ThisClass::OnSysKeyDown>(WM_SYSKEYDOWN),
    ui::OnMessage<&ThisClass::OnCommandMessage>(WM_COMMAND),
    ui::OnMessage<&ThisClass::OnMeasureItem>(WM_MEASUREITEM),
    ui::OnMessage<&ThisClass::OnDrawItem>(WM_DRAWITEM),
    ui::OnMessage<&ThisClass::OnDestroyMessage>(WM_DESTROY),
    ui::OnReflected<&ThisClass::OnDeleteItemNotify>(WM_NOTIFY, TVN_DELETEITEMW),
UI_END_MESSAGE_MAP()

CMenuTreeCtrl::CMenuTreeCtrl() { RecreateImageList(); }

CMenuTreeCtrl::~CMenuTreeCtrl()
{
    // DestroyItem belongs to the derived class, which is gone by now: the nodes go without their items, which
    // the derived class's destructor has taken already.
    inBaseDestructor_ = true;
    // The flag has to be set before this call. Each deletion comes back through
    // OnDeleteItemNotify, and DestroyItem is pure virtual at this point of the destruction.
    if (GetSafeHwnd()) DeleteAllItems();
    if (images_) ImageList_Destroy(images_);
    commands_.clear();
}

// Runs first in the constructor, where there is no window to attach the list to, and again once
// Create or SubclassDlgItem has one. The new list starts out empty, so images added before such a
// call are gone and have to be added afterwards.
bool CMenuTreeCtrl::RecreateImageList()
{
    if (images_) ImageList_Destroy(images_);
    images_ = ImageList_Create(32, 16, ILC_COLOR32, 10, 1);
    if (images_ && GetSafeHwnd()) Tree(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
    return images_ != nullptr;
}

// Refuses to run without a parent or when a window is already attached. created_ keeps the control
// itself, while this object subclasses its handle so that the message map above sees the control's
// messages.
bool CMenuTreeCtrl::Create(DWORD style, const QRect& rect, ui::Window* parent, int id)
{
    if (!parent || GetSafeHwnd()) return false;
    ui::ControlCreate create{parent, parent->Widget(), L"SysTreeView32", L"", 0, style | WS_CHILD, 0, id, rect};
    created_ = ui::CreateControl(create);
    if (!created_ || !SubclassWindow(created_->GetSafeHwnd())) return false;
    if (!RecreateImageList()) {
        // A tree without its image list counts as a failure, so the window made just above is
        // taken down again.
        DestroyWindow();
        return false;
    }
    return true;
}

bool CMenuTreeCtrl::SubclassDlgItem(int id, ui::Window* parent)
{
    if (!ui::Window::SubclassDlgItem(id, parent)) return false;
    RecreateImageList();
    return true;
}

LRESULT CMenuTreeCtrl::Tree(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Questions and changes of nodes raise no message this object handles itself, except the deletions' and
    // selections' notifications, which the tree view sends through the parent either way.
    if (ui::TreeViewControl* view = ui::TreeViewControl::Of(GetSafeHwnd())) return view->Query(message, wParam, lParam);
    // Fallback for a handle behind which no ui::TreeViewControl is found.
    return SendMessage(message, wParam, lParam);
}

// Turns an item into the handle the tree view expects. The MTVI_ values are no addresses and must
// be caught before node_ is read: MTVI_LAST is 0xFF000002, its upper half matches 0xFF00 and its
// lower half is 2, which gives -0x10000 | 2, the value of TVI_LAST. A null item gives a null
// handle.
HTREEITEM CMenuTreeCtrl::HandleOf(CMenuTreeCtrlItem* item)
{
    const auto value = reinterpret_cast<uintptr_t>(item);
    if (!item) return nullptr;
    if ((value >> 16) == 0xFF00u && (value & 0xFFFFu) <= 3)
        return reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000) | (value & 0xFFFFu));
    return item->node_;
}

// Reads back the pointer that InsertItem stored in lParam. A null node or a failed query gives
// null, so results of Navigate and hit tests can be passed in unchecked.
CMenuTreeCtrlItem* CMenuTreeCtrl::ItemOf(HTREEITEM node)
{
    if (!node) return nullptr;
    TVITEMW item{TVIF_PARAM | TVIF_HANDLE, node};
    if (!Tree(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<CMenuTreeCtrlItem*>(item.lParam);
}

CMenuTreeCtrlItem* CMenuTreeCtrl::InsertItem(const std::wstring& text, int image, int selectedImage, UINT state,
                                             UINT stateMask, void* payload, CMenuTreeCtrlItem* parent,
                                             CMenuTreeCtrlItem* insertAfter)
{
    // The item comes before its node because the node must carry the item's pointer from the
    // start. Until the insertion returns, GetHandle gives null, and GetPayload is not yet set
    // while CreateItem runs; CreateItem has to use its argument.
    CMenuTreeCtrlItem* item = CreateItem(payload);
    if (!item) return nullptr;
    item->payload_ = payload;
    TVINSERTSTRUCTW insert{};
    insert.hParent = HandleOf(parent);
    insert.hInsertAfter = HandleOf(insertAfter);
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_PARAM;
    insert.item.pszText = const_cast<LPWSTR>(text.c_str());
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.state = state;
    insert.item.stateMask = stateMask;
    insert.item.lParam = reinterpret_cast<LPARAM>(item);
    const auto node = reinterpret_cast<HTREEITEM>(Tree(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    if (!node) {
        // No node means no delete notification will ever come for this item, so it is given back
        // here.
        DestroyItem(item);
        return nullptr;
    }
    item->node_ = node;
    return item;
}

// Shared by the getters below: one TVM_GETNEXTITEM with the direction as code. Getters that start
// from the tree and not from an item pass null, and a missing neighbour comes back as null.
CMenuTreeCtrlItem* CMenuTreeCtrl::Navigate(CMenuTreeCtrlItem* item, UINT code)
{
    return ItemOf(reinterpret_cast<HTREEITEM>(Tree(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(HandleOf(item)))));
}

CMenuTreeCtrlItem* CMenuTreeCtrl::GetRootItem() { return Navigate(nullptr, TVGN_ROOT); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetChildItem(CMenuTreeCtrlItem* item) { return Navigate(item, TVGN_CHILD); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetNextSiblingItem(CMenuTreeCtrlItem* item) { return Navigate(item, TVGN_NEXT); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetPrevSiblingItem(CMenuTreeCtrlItem* item) { return Navigate(item, TVGN_PREVIOUS); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetParentItem(CMenuTreeCtrlItem* item) { return Navigate(item, TVGN_PARENT); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetFirstVisibleItem() { return Navigate(nullptr, TVGN_FIRSTVISIBLE); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetNextVisibleItem(CMenuTreeCtrlItem* item) { return Navigate(item, TVGN_NEXTVISIBLE); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetPrevVisibleItem(CMenuTreeCtrlItem* item) { return Navigate(item, TVGN_PREVIOUSVISIBLE); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetSelectedItem() { return Navigate(nullptr, TVGN_CARET); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetDropHilightItem() { return Navigate(nullptr, TVGN_DROPHILITE); }
CMenuTreeCtrlItem* CMenuTreeCtrl::GetLastVisibleItem() { return Navigate(nullptr, TVGN_LASTVISIBLE); }

// Takes a point in client coordinates. The flags are filled in on a miss as well, when the
// returned item is null.
CMenuTreeCtrlItem* CMenuTreeCtrl::ItemFromPoint(POINT point, UINT* flags)
{
    TVHITTESTINFO info{point, 0, nullptr};
    const auto node = reinterpret_cast<HTREEITEM>(Tree(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    if (flags) *flags = info.flags;
    return ItemOf(node);
}

BOOL CMenuTreeCtrl::SelectItem(CMenuTreeCtrlItem* item, UINT code)
{
    return static_cast<BOOL>(Tree(TVM_SELECTITEM, code, reinterpret_cast<LPARAM>(HandleOf(item))));
}
BOOL CMenuTreeCtrl::Expand(CMenuTreeCtrlItem* item, UINT code)
{
    return static_cast<BOOL>(Tree(TVM_EXPAND, code, reinterpret_cast<LPARAM>(HandleOf(item))));
}
BOOL CMenuTreeCtrl::DeleteItem(CMenuTreeCtrlItem* item)
{
    return static_cast<BOOL>(Tree(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(HandleOf(item))));
}
BOOL CMenuTreeCtrl::DeleteAllItems() { return static_cast<BOOL>(Tree(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT))); }
BOOL CMenuTreeCtrl::SortChildren(CMenuTreeCtrlItem* item)
{
    return static_cast<BOOL>(Tree(TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(HandleOf(item))));
}
BOOL CMenuTreeCtrl::EnsureVisible(CMenuTreeCtrlItem* item)
{
    return static_cast<BOOL>(Tree(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(HandleOf(item))));
}
BOOL CMenuTreeCtrl::SetInsertMark(CMenuTreeCtrlItem* item, BOOL after)
{
    return static_cast<BOOL>(Tree(TVM_SETINSERTMARK, after, reinterpret_cast<LPARAM>(HandleOf(item))));
}
HWND CMenuTreeCtrl::EditLabel(CMenuTreeCtrlItem* item)
{
    return reinterpret_cast<HWND>(Tree(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(HandleOf(item))));
}

BOOL CMenuTreeCtrl::GetItemRect(CMenuTreeCtrlItem* item, RECT* rect, BOOL textOnly)
{
    if (!rect) return FALSE;
    const HTREEITEM node = HandleOf(item);
    // TVM_GETITEMRECT expects the node handle in the first bytes of the very RECT it will fill. A
    // 64-bit handle covers both left and top, hence the copy by bytes instead of an assignment to
    // left.
    std::memcpy(rect, &node, sizeof node);
    return static_cast<BOOL>(Tree(TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(rect)));
}

BOOL CMenuTreeCtrl::GetItemImage(CMenuTreeCtrlItem* item, int& image, int& selectedImage)
{
    TVITEMW data{TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE, HandleOf(item)};
    if (!Tree(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data))) return FALSE;
    image = data.iImage;
    selectedImage = data.iSelectedImage;
    return TRUE;
}

// Zero means either that none of the asked bits is set or that the query failed; the two can't be
// told apart here.
UINT CMenuTreeCtrl::GetItemState(CMenuTreeCtrlItem* item, UINT mask)
{
    TVITEMW data{TVIF_STATE | TVIF_HANDLE, HandleOf(item), 0, mask};
    return Tree(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)) ? data.state & mask : 0;
}

std::wstring CMenuTreeCtrl::GetItemText(CMenuTreeCtrlItem* item)
{
    // Room for 1023 characters and the terminator; longer text is cut. A failed query gives an
    // empty string.
    wchar_t buffer[1024];
    TVITEMW data{TVIF_TEXT | TVIF_HANDLE, HandleOf(item)};
    data.pszText = buffer;
    data.cchTextMax = 1024;
    return Tree(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)) ? std::wstring(buffer) : std::wstring();
}

BOOL CMenuTreeCtrl::SetItemState(CMenuTreeCtrlItem* item, UINT state, UINT mask)
{
    // Only bits named in mask change; the node's other state bits stay as they are.
    TVITEMW data{TVIF_STATE | TVIF_HANDLE, HandleOf(item), state, mask};
    return static_cast<BOOL>(Tree(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&data)));
}

BOOL CMenuTreeCtrl::SetItemImage(CMenuTreeCtrlItem* item, int image, int selectedImage)
{
    TVITEMW data{TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE, HandleOf(item)};
    data.iImage = image;
    data.iSelectedImage = selectedImage;
    return static_cast<BOOL>(Tree(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&data)));
}

UINT CMenuTreeCtrl::GetCount() { return static_cast<UINT>(Tree(TVM_GETCOUNT)); }

// Ids are cut to 16 bits because WM_COMMAND carries no more in its low word: 0x18001 is kept as
// 0x8001. The set holds an id once however often it is registered, so one UnregisterMenuCommand
// removes it. The result is the number of distinct ids.
size_t CMenuTreeCtrl::RegisterMenuCommand(UINT id)
{
    commands_.insert(id & 0xFFFFu);
    return commands_.size();
}

bool CMenuTreeCtrl::UnregisterMenuCommand(UINT id) { return commands_.erase(id & 0xFFFFu) != 0; }

// Runs a command for an item the caller picks, where OnCommandMessage takes the selected one. Ids
// that are not registered do nothing.
void CMenuTreeCtrl::ExecuteMenuCommand(CMenuTreeCtrlItem* item, UINT id)
{
    if (commands_.count(id)) OnMenuCommand(id, item);
}

// Gives back a menu that is already built, or null. A menu whose Build fails is destroyed here, so
// callers have to release only what they receive. An override that allocates differently needs a
// matching DestroyItemMenu, which uses delete.
CMenuTreeCtrlMenu* CMenuTreeCtrl::CreateItemMenu(CMenuTreeCtrlItem* item)
{
    CMenuTreeCtrlMenu* menu = item ? item->CreateMenu(this) : nullptr;
    if (menu && !menu->Build()) {
        DestroyItemMenu(menu);
        menu = nullptr;
    }
    return menu;
}

void CMenuTreeCtrl::DestroyItemMenu(CMenuTreeCtrlMenu* menu) { delete menu; }

void CMenuTreeCtrl::ShowItemMenu(CMenuTreeCtrlItem* item)
{
    RECT rect{};
    // An item whose rectangle can't be had, such as one out of view, opens no menu.
    if (!item || !GetItemRect(item, &rect, TRUE)) return;
    // Under the icon, which sits left of the text.
    POINT at{rect.left - kIconLeadOfText, rect.bottom};
    ClientToScreen(GetSafeHwnd(), &at);
    CMenuTreeCtrlMenu* menu = CreateItemMenu(item);
    if (!menu) return;
    // TrackPopupMenu does not return until the menu closes, and meanwhile WM_MEASUREITEM and
    // WM_DRAWITEM find the menu through this pointer. It is cleared before the menu is deleted so
    // that it never dangles.
    tracked_ = menu;
    ::TrackPopupMenu(menu->GetSafeHmenu(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.x, at.y, 0, GetSafeHwnd(), nullptr);
    tracked_ = nullptr;
    DestroyItemMenu(menu);
}

void CMenuTreeCtrl::RefreshItems(bool all)
{
    // Pre-order without recursion: child, else sibling, else the nearest ancestor's sibling.
    CMenuTreeCtrlItem* item = GetRootItem();
    while (item) {
        if (all || item->NeedsRefresh()) {
            int image = 0;
            int selected = 0;
            // When GetImages returns false nothing is set, and the item keeps its refresh mark for
            // the next pass.
            if (item->GetImages(image, selected)) item->SetImages(image, selected);
        }
        CMenuTreeCtrlItem* next = GetChildItem(item);
        // With A holding A1 and followed by B, A1 has neither child nor sibling, so the loop
        // climbs to A and finds B. After B the climb ends at a null parent and the walk is over.
        for (CMenuTreeCtrlItem* up = item; !next && up; up = GetParentItem(up)) next = GetNextSiblingItem(up);
        item = next;
    }
}

LRESULT CMenuTreeCtrl::OnLButtonDown(WPARAM wParam, LPARAM lParam)
{
    UINT flags = 0;
    // The casts to SHORT keep the sign, so a coordinate of 0xFFFF is read as -1 and not as 65535.
    CMenuTreeCtrlItem* hit = ItemFromPoint(POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}, &flags);
    const HTREEITEM node = hit ? hit->node_ : nullptr;
    // The default handling goes first because it moves the selection to the clicked node, and
    // OnCommandMessage gives commands to the selected item.
    DefWindowProc(WM_LBUTTONDOWN, wParam, lParam);
    // The click may have changed the tree: the item is taken again from its node.
    if (node && (flags & TVHT_ONITEMICON))
        if (CMenuTreeCtrlItem* still = ItemOf(node)) ShowItemMenu(still);
    return 0;
}

// Ctrl+Down and Space are passed on as if they were Alt+Down, so the menu opens in one place. A
// negative GetKeyState means that the key is held.
LRESULT CMenuTreeCtrl::OnKeyDown(WPARAM wParam, LPARAM lParam)
{
    const bool control = GetKeyState(VK_CONTROL) < 0;
    if ((wParam == VK_DOWN && control) || wParam == VK_SPACE) return OnSysKeyDown(VK_DOWN, lParam);
    return DefWindowProc(WM_KEYDOWN, wParam, lParam);
}

LRESULT CMenuTreeCtrl::OnSysKeyDown(WPARAM wParam, LPARAM lParam)
{
    if (wParam != VK_DOWN) return DefWindowProc(WM_SYSKEYDOWN, wParam, lParam);
    // The key is used up even when nothing is selected and no menu opens.
    if (CMenuTreeCtrlItem* item = GetSelectedItem()) ShowItemMenu(item);
    return 0;
}

// A non-zero answer from OnMenuCommand ends the message. Zero, like an unregistered id, lets it go
// on to the default handling.
LRESULT CMenuTreeCtrl::OnCommandMessage(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    if (commands_.count(id))
        if (const LRESULT result = OnMenuCommand(id, GetSelectedItem())) return result;
    return DefWindowProc(WM_COMMAND, wParam, lParam);
}

LRESULT CMenuTreeCtrl::OnMeasureItem(WPARAM, LPARAM lParam)
{
    // Outside a ShowItemMenu call there is no menu to ask, and FALSE reports the message as
    // unhandled.
    if (!tracked_ || !lParam) return FALSE;
    tracked_->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
    return TRUE;
}

LRESULT CMenuTreeCtrl::OnDrawItem(WPARAM, LPARAM lParam)
{
    if (!tracked_ || !lParam) return FALSE;
    tracked_->DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    return TRUE;
}

LRESULT CMenuTreeCtrl::OnDestroyMessage(WPARAM wParam, LPARAM lParam)
{
    // The tree view drops its nodes silently when it goes: the items go first, told of one by one.
    DeleteAllItems();
    return DefWindowProc(WM_DESTROY, wParam, lParam);
}

// The regular way an item reaches DestroyItem: deleting one node, deleting all and destroying the
// window lead here, once for each node. Neither the item nor pointers to it may be used after its
// node is deleted.
LRESULT CMenuTreeCtrl::OnDeleteItemNotify(WPARAM, LPARAM lParam)
{
    const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
    if (inBaseDestructor_) return 0;
    if (auto* item = reinterpret_cast<CMenuTreeCtrlItem*>(nm->itemOld.lParam)) DestroyItem(item);
    return 0;
}
