// The window hand-over between a master installer and its linked child, which run in two processes: a frame's
// place (top-left corner, show state, foreground) packed into one number that crosses the master's door, and
// CWindowPlacementCopy, which puts one frame where the other was.
#pragma once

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

// What a frame needs of the other frame to take its place: the other's place is captured, then applied to the own
// frame (moved to its corner at its own size, shown as the other was but never activated by the show, and brought
// to the foreground when the other had it).
class CWindowPlacementCopy {
public:
    void Capture(const LinkedWindowPlace& master, QWidget* own);
    void Apply(bool show) const;
    const LinkedWindowPlace& Master() const { return master_; }

private:
    LinkedWindowPlace master_;
    QWidget* own_ = nullptr;
};

// A linked child's frame tells its master where it is whenever that changes, so that the master can take the
// child's place when the child ends. Stops when the returned object goes.
std::unique_ptr<QObject> ReportPlaceToMaster(QWidget* frame, HWND master);
// A linked child's frame takes its master's place and shows; false when the master did not say where it is (the
// frame then shows where it is).
bool TakeMasterPlace(QWidget* frame, HWND master);
