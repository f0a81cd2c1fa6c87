// Popup menus: entries appended with text or as owner-drawn entries whose owner window measures
// (WM_MEASUREITEM) and draws (WM_DRAWITEM) them, tracked modally by TrackPopupMenu with the mouse and the keys
// (arrows, Enter, Escape); the chosen command reaches the owner window as WM_COMMAND.
#pragma once

#include "platform/ui/gdi.h"
#include "platform/ui/user32.h"

#include <functional>

class QWidget;

struct HMENU__;
typedef HMENU__* HMENU;

#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_OWNERDRAW 0x0100u
#define MF_SEPARATOR 0x0800u
#define MF_BYCOMMAND 0x0000u
#define MF_BYPOSITION 0x0400u

#define TPM_LEFTALIGN 0x0000u
#define TPM_TOPALIGN 0x0000u
#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

#define WM_DRAWITEM 0x002Bu
#define WM_MEASUREITEM 0x002Cu
#define ODT_MENU 1
#define ODA_DRAWENTIRE 0x0001u
#define ODA_SELECT 0x0002u
#define ODS_SELECTED 0x0001u
#define ODS_GRAYED 0x0002u
#define ODS_DISABLED 0x0004u

struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
};

struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};

extern "C" {

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// MF_OWNERDRAW: item is the entry's data, handed to the owner when it measures and draws.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item);
int GetMenuItemCount(HMENU menu);
// The id at a position; -1 (as UINT) for a separator or a position outside the menu.
UINT GetMenuItemID(HMENU menu, int position);
// MF_GRAYED, MF_DISABLED, MF_SEPARATOR, MF_OWNERDRAW of an entry; -1 (as UINT) for none.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Runs the popup until an entry is chosen or it is dismissed. With TPM_RETURNCMD the chosen id (0 for none);
// otherwise TRUE, the id having gone to the owner as WM_COMMAND. FALSE for an empty or unknown menu.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
// MF_ENABLED, MF_GRAYED or MF_DISABLED for an entry (MF_BYCOMMAND or MF_BYPOSITION); its previous state of the
// two, -1 (as UINT) for no such entry.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);

}  // extern "C"

namespace ui {

// Called after an entry of the menu changed its state (a window's system menu tells its window).
void SetMenuChangedHook(HMENU menu, std::function<void()> hook);

// Called once a popup is on the screen, with its widget; a test drives it there with real keys and clicks.
using PopupShownHook = std::function<void(QWidget* popup)>;
void SetPopupShownHook(PopupShownHook hook);

// The rectangle of an entry in the popup's own coordinates (what its owner was told when drawing).
struct PopupEntryGeometry {
    UINT id;
    QRect rect;
};
std::vector<PopupEntryGeometry> PopupEntries(QWidget* popup);

}  // namespace ui
