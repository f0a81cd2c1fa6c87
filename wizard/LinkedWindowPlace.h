// The window hand-over between a master installer and its linked child, which run in two processes: a frame's
// place (the top-left corner of its client area, show state, foreground) packed into one number that crosses the
// master's door. The client's corner, not the frame's: a window the manager has not framed yet, or has unmapped,
// knows no frame, and the two frames of one manager are alike.
#pragma once

#include "platform/ui/window_frame.h"
#include "platform/win32/windows_types.h"

#include <cstdint>
#include <memory>

class QObject;
class QWidget;

struct LinkedWindowPlace {
    int x = 0;
    int y = 0;
    // SW_HIDE (0), SW_SHOWMINIMIZED (2) or SW_SHOWNORMAL (1), as a window placement's show command.
    int showCommand = 1;
    bool foreground = false;
};

// Registered "KovoLinkedWindowPlace": lParam 0 asks the receiver's frame for its place (the answer is the packed
// place, 0 for none); lParam 1 reports the sender's frame's place packed in wParam.
UINT LinkedPlaceMessage();
constexpr LPARAM kLinkedPlaceQuestion = 0;
constexpr LPARAM kLinkedPlaceReport = 1;

// Never 0, so that an answer of 0 means "no place".
uint64_t PackLinkedPlace(const LinkedWindowPlace& place);
// False for a value no frame's place packs into.
bool UnpackLinkedPlace(uint64_t packed, LinkedWindowPlace& place);
LinkedWindowPlace PlaceOfFrame(const QWidget* frame);

// The placement a reported place stands for, at the given window's own size and with its own frame.
WINDOWPLACEMENT PlacementOf(const LinkedWindowPlace& place, HWND own);

// A linked child's frame tells its master where it is whenever that changes, so that the master can take the
// child's place when the child ends. Stops when the returned object goes.
std::unique_ptr<QObject> ReportPlaceToMaster(QWidget* frame, HWND master);
// A linked child's frame takes its master's place and shows; false when the master did not say where it is (the
// frame then shows where it is).
bool TakeMasterPlace(QWidget* frame, HWND master);
// A linked child's frame, about to close, tells its master where it is and whether it has the keyboard now: sent,
// so that the master has it before the close, whatever reports are still on their way.
void ReportLastPlaceToMaster(const QWidget* frame, HWND master);
