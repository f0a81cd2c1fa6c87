/*
 * Puts one window where another stands. Either Capture fills the same fields (target window,
 * z-order neighbour, SetWindowPos flags and placement), and Apply works from these alone, so a
 * Capture has to come first; without a target Apply does nothing.
 */
#include "wizard/WindowPlacementCopy.h"

#include "app/WindowUtilities.h"

namespace {

bool IsTopmost(HWND window) { return (static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_TOPMOST) != 0; }

// Shown as the master was, but never taking the activation from the user.
UINT ShowWithoutActivating(UINT command)
{
    switch (command) {
    case SW_HIDE: return SW_SHOWNOACTIVATE;
    case SW_SHOWMINIMIZED: return SW_SHOWMINNOACTIVE;
    case SW_SHOW: return SW_SHOWNA;
    default: return command;
    }
}

}  // namespace

void CWindowPlacementCopy::Capture(HWND master, HWND own)
{
    own_ = own;
    flags_ = SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW;
    HWND foreground = GetForegroundWindow();
    // The flag also records that the master was not in front; Apply tests it again before taking
    // the foreground.
    if (!foreground || GetTopLevelWindow(foreground) != master) flags_ |= SWP_NOACTIVATE;
    placement_ = WINDOWPLACEMENT{};
    placement_.length = sizeof(WINDOWPLACEMENT);
    captured_ = GetWindowPlacement(master, &placement_) != FALSE;
    HWND above = GetWindow(master, GW_HWNDPREV);
    while (above && (above == own || !IsWindowVisible(above)) && !IsTopmost(above)) above = GetWindow(above, GW_HWNDPREV);
    insertAfter_ = above;
}

void CWindowPlacementCopy::Capture(const WINDOWPLACEMENT& master, bool masterInForeground, HWND own)
{
    own_ = own;
    insertAfter_ = nullptr;
    // SWP_NOZORDER makes SetWindowPos ignore the null insertAfter_, which would otherwise mean the
    // top.
    flags_ = SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER | (masterInForeground ? 0 : SWP_NOACTIVATE);
    placement_ = master;
    placement_.length = sizeof(WINDOWPLACEMENT);
    if (placement_.showCmd == SW_SHOWNORMAL) placement_.showCmd = SW_SHOWNOACTIVATE;
    captured_ = true;
}

void CWindowPlacementCopy::Apply(bool show)
{
    if (!own_) return;
    SetWindowPos(own_, insertAfter_, 0, 0, 0, 0, flags_);
    // A master whose placement could not be read leaves the own window where it stands.
    if (!captured_) return;
    // Changing a copy keeps the captured placement intact, so Apply can hide the window first and
    // show it later.
    WINDOWPLACEMENT placement = placement_;
    RECT ownRect{0, 0, 0, 0};
    GetWindowRect(own_, &ownRect);
    // Only the master's left and top count: with left at 300 and an own width of 500, right
    // becomes 800.
    placement.rcNormalPosition.right = placement.rcNormalPosition.left + (ownRect.right - ownRect.left);
    placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + (ownRect.bottom - ownRect.top);
    placement.showCmd = show ? ShowWithoutActivating(placement.showCmd) : SW_HIDE;
    SetWindowPlacement(own_, &placement);
    if (!(flags_ & SWP_NOACTIVATE)) SetForegroundWindow(own_);
}
