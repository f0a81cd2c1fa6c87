// The process's table of window handles: each handle is bound to a window procedure on the thread that
// registered it. Messages reach a handle through SendMessageW and PostMessageW (message_queue.h); the user
// interface layer registers its windows here, and tests register doubles.
#pragma once

#include "platform/win32/windows_types.h"

#include <optional>

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#define GWLP_USERDATA (-21)

namespace win32 {

// A new handle (never null, never reused) bound to the procedure on the calling thread, which gets its queue.
HWND RegisterWindow(WNDPROC procedure, LONG_PTR userData = 0);
// Binds a handle chosen by the caller (a machine-wide one, cross_process_messages.h); false when it is taken.
bool RegisterWindowAt(HWND window, WNDPROC procedure, LONG_PTR userData = 0);
// The handle is gone from then on; false when it was not known.
bool UnregisterWindow(HWND window);
// Drops every window of a thread (its thread has ended).
void UnregisterThreadWindows(DWORD thread);

struct WindowBinding {
    WNDPROC procedure;
    DWORD thread;
};
std::optional<WindowBinding> FindWindowBinding(HWND window);

}  // namespace win32

extern "C" {

BOOL IsWindow(HWND window);
// The thread of the window (0 with ERROR_INVALID_WINDOW_HANDLE when it is gone); the process id into processId.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
// Only GWLP_USERDATA is kept; other indexes fail with ERROR_INVALID_INDEX.
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);

}  // extern "C"
