/*
 * Receives messages from other processes on a shared window handle and forwards the admitted ones
 * inside the wizard. Open registers Gate and Procedure with a pointer to the mailbox; Gate asks
 * Admits, which checks number, parameters and, for two registered messages, the sending process.
 * Procedure then picks the frame or the page as target. The object must stay at its address while
 * the handle is registered.
 */
#include "wizard/FrameMailbox.h"

#include "app/PrivateWindowMessages.h"
#include "wizard/LinkedWindowPlace.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/window_table.h"

namespace {

const wchar_t kSpawnName[] = L"QVInstallerSpawn";

// A load-progress bound or step: a count a bar takes, nothing that could be an address.
constexpr uint64_t kLargestLoadCount = 0x7FFFFFFF;

// Zero passes too, for a sender that names no window.
bool NamesAWindow(LPARAM lParam)
{
    return lParam == 0 || win32::IsSharedWindowHandle(reinterpret_cast<HWND>(lParam));
}

}  // namespace

// The registration holds a raw pointer to this object, so it has to end before the object does.
CFrameMailbox::~CFrameMailbox()
{
    if (handle_) win32::UnregisterSharedWindow(handle_);
}

HWND CFrameMailbox::Open()
{
    // A second call returns the same handle; after a failed one the handle is still null and the
    // next call tries again.
    if (!handle_)
        handle_ = win32::RegisterGatedSharedWindow(&CFrameMailbox::Procedure, reinterpret_cast<LONG_PTR>(this),
                                                   &CFrameMailbox::Gate, reinterpret_cast<LONG_PTR>(this));
    return handle_;
}

bool CFrameMailbox::Admits(UINT message, WPARAM wParam, LPARAM lParam, DWORD sender) const
{
    std::wstring refusal;
    const bool place = message == LinkedPlaceMessage();
    if (message == RegisterWindowMessageW(kSpawnName) || place) {
        LinkedWindowPlace unpacked;
        // A spawn message has no shape to check. A place message is either a question with wParam
        // 0 or a report whose wParam can be unpacked; the unpacked place itself is not used here.
        const bool shaped = !place || (lParam == kLinkedPlaceQuestion && wParam == 0) ||
                            (lParam == kLinkedPlaceReport && UnpackLinkedPlace(wParam, unpacked));
        if (shaped && win32::IsDescendantProcess(sender)) return true;
        refusal = std::wstring(L"The installer's window refused the message ") +
                  (place ? L"KovoLinkedWindowPlace" : kSpawnName) + L" from process " + std::to_wstring(sender) +
                  (shaped ? L", which this installer did not start." : L": it is no window's place.");
    } else {
        switch (message) {
        case private_messages::kPackageFailed:
            // From a child frame with no page left: nothing else may travel, least of all a pointer.
            if (wParam == 0 && lParam == 0) return true;
            break;
        case private_messages::kLoadRangeEnd:
            // Bounds both ends at once: 0 to 500 passes, 10 to 5 does not. A negative lParam turns
            // into a huge unsigned number and fails the upper limit.
            if (wParam <= static_cast<uint64_t>(lParam) && static_cast<uint64_t>(lParam) <= kLargestLoadCount)
                return true;
            break;
        case private_messages::kLoadStarted:
            if (wParam <= kLargestLoadCount && lParam == 0) return true;
            break;
        case private_messages::kLoadStep:
            if (wParam == 0 && lParam == 0) return true;
            break;
        case private_messages::kChildTopWindow:
        case private_messages::kLoadOver:
        case private_messages::kChildFrameClosing:
            if (wParam == 0 && NamesAWindow(lParam)) return true;
            break;
        default: break;
        }
        refusal = L"The installer's window refused message " + std::to_wstring(message) + L" (wParam " +
                  std::to_wstring(wParam) + L", lParam " + std::to_wstring(lParam) + L") from process " +
                  std::to_wstring(sender) + L".";
    }
    if (targets_.report) targets_.report(refusal);
    return false;
}

bool CFrameMailbox::Gate(UINT message, WPARAM wParam, LPARAM lParam, DWORD sender, LONG_PTR self)
{
    return reinterpret_cast<const CFrameMailbox*>(self)->Admits(message, wParam, lParam, sender);
}

LRESULT CFrameMailbox::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CFrameMailbox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return 0;
    const bool spawn = message == RegisterWindowMessageW(kSpawnName);
    const std::function<HWND()>& pick = spawn ? self->targets_.frame : self->targets_.page;
    // The target is asked for anew with each message, because the current page changes; with none
    // the sender gets 0.
    const HWND target = pick ? pick() : nullptr;
    return target ? SendMessageW(target, message, wParam, lParam) : 0;
}
