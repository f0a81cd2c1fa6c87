/*
 * Packs a frame's place into one 64-bit number and carries it between two processes in a
 * registered message. A child first asks its master with TakeMasterPlace and puts its own frame
 * there. While it runs, an event filter posts each changed place back, and ReportLastPlaceToMaster
 * sends a final one before the close.
 */
#include "wizard/LinkedWindowPlace.h"

#include "platform/ui/user32.h"
#include "platform/ui/window.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/message_queue.h"
#include "wizard/WindowPlacementCopy.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace {

// Added before packing so that negative coordinates fit an unsigned field: -8 travels as 0x7FFFF8,
// and unpacking subtracts the bias again.
constexpr int kCoordinateBias = 0x800000;  // 24 bits a coordinate, either sign
constexpr uint64_t kCoordinateMask = 0xFFFFFF;
// Set in each packed place, which keeps a real place apart from an answer of 0.
constexpr uint64_t kPresentBit = 1ull << 57;

bool Coordinate(int value) { return value > -kCoordinateBias && value < kCoordinateBias; }

}  // namespace

// Windows gives the same number to each process that registers the same string, so master and
// child agree without a shared constant.
UINT LinkedPlaceMessage()
{
    static const UINT message = RegisterWindowMessageW(L"KovoLinkedWindowPlace");
    return message;
}

// From the lowest bit: 24 bits x, 24 bits y, 8 bits show command, one bit foreground, one bit
// present. The place 0, 0, shown normally in the foreground, gives 0x0301800000800000. A value out
// of range gives 0, which UnpackLinkedPlace refuses.
uint64_t PackLinkedPlace(const LinkedWindowPlace& place)
{
    if (!Coordinate(place.x) || !Coordinate(place.y) || place.showCommand < 0 || place.showCommand > 11) return 0;
    return static_cast<uint64_t>(place.x + kCoordinateBias) | static_cast<uint64_t>(place.y + kCoordinateBias) << 24 |
           static_cast<uint64_t>(place.showCommand) << 48 | static_cast<uint64_t>(place.foreground ? 1 : 0) << 56 |
           kPresentBit;
}

// The number comes from another process, so unknown high bits and show commands above 11 are
// refused. The coordinates are tested last, after place has been written: on false its contents
// must not be used.
bool UnpackLinkedPlace(uint64_t packed, LinkedWindowPlace& place)
{
    if (!(packed & kPresentBit) || packed >> 58 || (packed >> 48 & 0xFF) > 11) return false;
    place.x = static_cast<int>(packed & kCoordinateMask) - kCoordinateBias;
    place.y = static_cast<int>(packed >> 24 & kCoordinateMask) - kCoordinateBias;
    place.showCommand = static_cast<int>(packed >> 48 & 0xFF);
    place.foreground = (packed >> 56 & 1) != 0;
    return Coordinate(place.x) && Coordinate(place.y);
}

LinkedWindowPlace PlaceOfFrame(const QWidget* frame)
{
    LinkedWindowPlace place;
    if (!frame) return place;
    const QPoint corner = frame->geometry().topLeft();
    place.x = corner.x();
    place.y = corner.y();
    place.showCommand = frame->isHidden() ? SW_HIDE : frame->isMinimized() ? 2 : SW_SHOWNORMAL;
    place.foreground = ui::TopLevelWithKeyboard() == frame->window();
    return place;
}

WINDOWPLACEMENT PlacementOf(const LinkedWindowPlace& place, HWND own)
{
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(WINDOWPLACEMENT);
    RECT ownRect{0, 0, 0, 0};
    GetWindowRect(own, &ownRect);
    // A placement holds the frame's outer rectangle: the client's corner less the own frame's margins.
    QPoint frameOffset;
    if (const ui::Window* window = ui::Window::FromHandle(own); window && window->Widget())
        frameOffset = window->Widget()->geometry().topLeft() - window->Widget()->frameGeometry().topLeft();
    // With a client corner at 108, 131 and margins of 8 and 31, the outer corner is 100, 100.
    const int left = place.x - frameOffset.x(), top = place.y - frameOffset.y();
    placement.showCmd = static_cast<UINT>(place.showCommand);
    placement.ptMinPosition = POINT{-1, -1};
    placement.ptMaxPosition = POINT{-1, -1};
    placement.rcNormalPosition = RECT{left, top, left + (ownRect.right - ownRect.left), top + (ownRect.bottom - ownRect.top)};
    return placement;
}

namespace {

// Watches the frame for as long as this object lives. The frame may go first: its Destroy event
// clears frame_, so the destructor leaves it alone.
class PlaceReporter : public QObject {
public:
    PlaceReporter(QWidget* frame, HWND master) : frame_(frame), master_(master) { frame->installEventFilter(this); }
    ~PlaceReporter() override
    {
        if (frame_) frame_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: Report(); break;
        case QEvent::Destroy:
            if (watched == frame_) frame_ = nullptr;
            break;
        default: break;
        }
        // The filter only observes; the frame still gets the event.
        return false;
    }

private:
    void Report()
    {
        // A hidden frame is not reported, so hiding does not replace the last visible place.
        if (!frame_ || frame_->isHidden()) return;
        const uint64_t packed = PackLinkedPlace(PlaceOfFrame(frame_));
        // Several events can follow one change, and only a place that differs from the last one is
        // posted.
        if (packed == last_) return;
        last_ = packed;
        // Posted: the master may be busy, and the child never waits for it.
        PostMessageW(master_, LinkedPlaceMessage(), static_cast<WPARAM>(packed), kLinkedPlaceReport);
    }

    QWidget* frame_;
    HWND master_;
    uint64_t last_ = 0;
};

}  // namespace

std::unique_ptr<QObject> ReportPlaceToMaster(QWidget* frame, HWND master)
{
    if (!frame || !master) return nullptr;
    return std::make_unique<PlaceReporter>(frame, master);
}

void ReportLastPlaceToMaster(const QWidget* frame, HWND master)
{
    if (!frame || !master || frame->isHidden()) return;
    SendMessageW(master, LinkedPlaceMessage(), static_cast<WPARAM>(PackLinkedPlace(PlaceOfFrame(frame))),
                 kLinkedPlaceReport);
}

bool TakeMasterPlace(QWidget* frame, HWND master)
{
    if (!frame) return false;
    LinkedWindowPlace place;
    const LRESULT answer = master ? SendMessageW(master, LinkedPlaceMessage(), 0, kLinkedPlaceQuestion) : 0;
    const bool known = UnpackLinkedPlace(static_cast<uint64_t>(answer), place);
    // A null master, an answer of 0 and a malformed number all end up here.
    if (!known) {
        // A master that cannot say where it is: the child shows where it is, in front.
        place = PlaceOfFrame(frame);
        place.showCommand = SW_SHOWNORMAL;
        place.foreground = true;
    }
    const ui::Window* window = ui::Window::FromWidget(frame);
    if (!window) return false;
    CWindowPlacementCopy copy;
    copy.Capture(PlacementOf(place, window->GetSafeHwnd()), place.foreground, window->GetSafeHwnd());
    copy.Apply(true);
    return known;
}
