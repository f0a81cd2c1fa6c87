/*
 * Keeps one process-wide map from window handle to procedure, owning thread and a user value, and
 * answers both the win32 registration calls and the extern "C" window queries from it.
 * Registration adds entries bound to the calling thread, FindWindowBinding copies out the
 * procedure and thread, and WithWindowEntry reads or changes an entry in place. Each of them takes
 * the table's single mutex, and no window procedure is called while it is held.
 */
#include "platform/win32/window_table.h"

#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/sync.h"
#include "platform/win32/winerror.h"

#include <map>
#include <mutex>

namespace win32 {
namespace {

struct WindowEntry {
    WNDPROC procedure;
    DWORD thread;
    LONG_PTR userData;
};

struct WindowTable {
    std::mutex lock;
    std::map<uintptr_t, WindowEntry> windows;
    // The first handle RegisterWindow gives. Later ones go up by 2 (0x20000, 0x20002, 0x20004),
    // whatever has been unregistered in between.
    uintptr_t next = 0x20000;
};

WindowTable& Windows()
{
    static auto* table = new WindowTable;  // outlives threads ending at exit
    return *table;
}

}  // namespace

HWND RegisterWindow(WNDPROC procedure, LONG_PTR userData)
{
    MSG probe;
    PeekMessageW(&probe, nullptr, 0, 0, PM_NOREMOVE);  // the window's thread needs its queue
    WindowTable& t = Windows();
    std::lock_guard guard(t.lock);
    const uintptr_t value = t.next;
    t.next += 2;
    t.windows[value] = WindowEntry{procedure, GetCurrentThreadId(), userData};
    return reinterpret_cast<HWND>(value);
}

bool RegisterWindowAt(HWND window, WNDPROC procedure, LONG_PTR userData)
{
    MSG probe;
    // Gives this thread its queue too, before the lock is taken, so the queue's code does not run
    // with the table locked.
    PeekMessageW(&probe, nullptr, 0, 0, PM_NOREMOVE);
    WindowTable& t = Windows();
    std::lock_guard guard(t.lock);
    // emplace leaves an existing entry as it was, so a taken handle keeps its procedure, thread
    // and user value.
    return t.windows.emplace(reinterpret_cast<uintptr_t>(window), WindowEntry{procedure, GetCurrentThreadId(), userData})
        .second;
}

bool UnregisterWindow(HWND window)
{
    WindowTable& t = Windows();
    std::lock_guard guard(t.lock);
    return t.windows.erase(reinterpret_cast<uintptr_t>(window)) == 1;
}

void UnregisterThreadWindows(DWORD thread)
{
    WindowTable& t = Windows();
    std::lock_guard guard(t.lock);
    std::erase_if(t.windows, [&](const auto& entry) { return entry.second.thread == thread; });
}

std::optional<WindowBinding> FindWindowBinding(HWND window)
{
    WindowTable& t = Windows();
    std::lock_guard guard(t.lock);
    auto it = t.windows.find(reinterpret_cast<uintptr_t>(window));
    if (it == t.windows.end()) return std::nullopt;
    // A copy, usable once the lock is released; the window itself may be unregistered by then.
    return WindowBinding{it->second.procedure, it->second.thread};
}

}  // namespace win32

namespace {

// Runs the change on the window's entry under the table's lock; false with error 1400 when it is gone.
template <class Change>
bool WithWindowEntry(HWND window, Change change)
{
    auto& t = win32::Windows();
    std::lock_guard guard(t.lock);
    auto it = t.windows.find(reinterpret_cast<uintptr_t>(window));
    if (it == t.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // Runs with the mutex held, and std::mutex is not recursive: a change that called back into
    // this table would deadlock.
    change(it->second);
    return true;
}

}  // namespace

extern "C" {

BOOL IsWindow(HWND window) { return win32::FindWindowBinding(window) ? TRUE : FALSE; }

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    const auto binding = win32::FindWindowBinding(window);
    if (!binding) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) *processId = GetCurrentProcessId();
    return binding->thread;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // A stored 0 and a missing window both return 0; only the missing window sets the last error.
    LONG_PTR value = 0;
    WithWindowEntry(window, [&](win32::WindowEntry& entry) { value = entry.userData; });
    return value;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR previous = 0;
    // The read and the write share one lock, so two threads setting the value cannot both get the
    // same previous one.
    WithWindowEntry(window, [&](win32::WindowEntry& entry) {
        previous = entry.userData;
        entry.userData = value;
    });
    return previous;
}

}  // extern "C"
