// The frame of a top-level window as the system draws it: its system menu (whose Maximize and Size entries decide
// whether the window manager offers them), its large and small icons, flashing for attention, the foreground, the
// z-order and the placement a linked child copies from its master.
#pragma once

#include "platform/ui/user32.h"

// No Qt here: the application shell takes the records and numbers of this header and binds the functions by name.
struct HICON__;
typedef HICON__* HICON;
struct HMENU__;
class QWidget;
typedef HMENU__* HMENU;

#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_EX_TOPMOST 0x00000008u

#define WM_GETICON 0x007Fu
#define ICON_SMALL 0
#define ICON_BIG 1

#define SC_SIZE 0xF000u
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_CLOSE 0xF060u
#define SC_RESTORE 0xF120u

#define FLASHW_STOP 0u
#define FLASHW_CAPTION 1u
#define FLASHW_TRAY 2u
#define FLASHW_ALL 3u

#define SW_SHOWMINIMIZED 2
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOWMINNOACTIVE 7
#define SW_RESTORE 9

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u

#define GW_HWNDNEXT 2u
#define GW_HWNDPREV 3u

struct FLASHWINFO {
    UINT cbSize;
    HWND hwnd;
    DWORD dwFlags;
    UINT uCount;
    DWORD dwTimeout;
};

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

extern "C" {

// The window's system menu, made on first use from its style: Restore, Move, Size, Minimize, Maximize, Close;
// Size greyed without WS_THICKFRAME, Minimize and Maximize greyed without their boxes. Greying Size or Maximize
// (EnableMenuItem) takes the action away from the window manager too. Null for a child window.
HMENU GetSystemMenu(HWND window, BOOL revert);
// Asks the window manager to mark the window for attention, for uCount flashes at the rate (0: the caret's
// rate) or until it is activated; FLASHW_STOP ends it. The window's active state before the call.
BOOL FlashWindowEx(const FLASHWINFO* info);
// One flash.
BOOL FlashWindow(HWND window, BOOL invert);
// The top-level window of ours that is active, or null when another program's is.
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);
// The window next to the given top-level one in the z-order (GW_HWNDPREV: above it), among ours.
HWND GetWindow(HWND window, UINT command);
BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
// Placement in screen pixels of the frame's outer rectangle, and how the window is shown.
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);

}  // extern "C"

namespace ui {

// WM_SETICON and WM_GETICON of a top-level window; the icon stays the caller's.
LRESULT SetFrameIcon(HWND window, WPARAM kind, HICON icon);
LRESULT GetFrameIcon(HWND window, WPARAM kind);
// The user cannot resize a window whose style lacks WS_THICKFRAME: its size is held where it is now; the
// program still moves and sizes it through MoveWindow, SetWindowPos and SetWindowPlacement.
void HoldFrameSize(HWND window);
// Whether the next show of a top-level window leaves the keyboard where it is (also for a window shown before).
void SetShowWithoutActivating(QWidget* window, bool withoutActivating);
// The number of flashes asked for the window by the last FlashWindowEx or FlashWindow, 0 after FLASHW_STOP.
UINT FlashesAsked(HWND window);
// The top-level widget of this program that has the keyboard now, as the display server says; null when another
// program's window has it. Qt learns late that the keyboard went elsewhere (on X11 it waits for a focus that may
// come back), so the active window it reports may have lost the keyboard already.
QWidget* TopLevelWithKeyboard();

}  // namespace ui
