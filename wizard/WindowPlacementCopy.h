// CWindowPlacementCopy: the hand-over of the window place between a master setup and its linked child: where the
// master's frame stood (placement, z-order, foreground) is captured, then applied to the other frame.
#pragma once

#include "platform/ui/window_frame.h"

class CWindowPlacementCopy {
public:
    // Reads the master's placement and the window to stand behind: from the master upwards in the z-order, the
    // first window that is neither the own window nor invisible, or topmost (none: the top).
    void Capture(HWND master, HWND own);
    // The master's place as its process reported it, where its window cannot be read: no z-order step, and the
    // show never activates; the own window becomes the foreground window only when the master was.
    void Capture(const WINDOWPLACEMENT& master, bool masterInForeground, HWND own);
    // Moves the own window behind the captured one and gives it the master's place (its own width and height);
    // with show it is shown as the master was, without taking the activation, else hidden. It becomes the
    // foreground window when the master was.
    void Apply(bool show);

    HWND OwnWindow() const { return own_; }
    HWND InsertAfter() const { return insertAfter_; }
    const WINDOWPLACEMENT& Placement() const { return placement_; }
    UINT PositionFlags() const { return flags_; }

private:
    HWND own_ = nullptr;
    HWND insertAfter_ = nullptr;
    WINDOWPLACEMENT placement_{};
    UINT flags_ = 0;
    bool captured_ = false;
};
