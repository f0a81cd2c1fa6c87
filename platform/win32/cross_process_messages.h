// Messages between processes of one machine: a window or a thread opened to other processes listens on a local
// socket in <machine root>/ipc/; only the message number, wParam and lParam cross, registered messages by name.
#pragma once

#include "platform/win32/window_table.h"
#include "platform/win32/windows_types.h"

#include <cstdint>
#include <string>

extern "C" {

// The same number for the same name (compared without case) in this process, from 0xC000 on; 0 with
// ERROR_INVALID_PARAMETER for an empty name.
UINT RegisterWindowMessageW(LPCWSTR name);

}  // extern "C"

namespace win32 {

// A window whose handle is unique on the machine (a 32-bit value a child can be given on its command line),
// open to messages from processes of the same user that descend from this one or are its parent. The process
// becomes a child subreaper, so a grandchild a child hands over to still counts as a descendant. Null, with the
// last error, when no endpoint can be made.
HWND RegisterSharedWindow(WNDPROC procedure, LONG_PTR userData = 0);
// Asked on the listener thread before a message from another process reaches a shared window: the message as it
// arrived, the sender's process id and the gate's data. False refuses it; the sender sees ERROR_ACCESS_DENIED.
using SharedMessageGate = bool (*)(UINT message, WPARAM wParam, LPARAM lParam, DWORD senderProcess, LONG_PTR gateData);
// A shared window whose messages pass the gate first.
HWND RegisterGatedSharedWindow(WNDPROC procedure, LONG_PTR userData, SharedMessageGate gate, LONG_PTR gateData);
// Whether the process descends from this one: a child, or a process a child handed over to.
bool IsDescendantProcess(DWORD process);
// Closes the window's endpoint and unbinds it.
bool UnregisterSharedWindow(HWND window);
// Opens the calling thread's queue to the same processes under its thread id; the thread ending closes it.
bool OpenThreadToOtherProcesses();
void CloseThreadToOtherProcesses(DWORD thread);

// Whether a handle value is one RegisterSharedWindow hands out.
bool IsSharedWindowHandle(HWND window);

// Delivery to an endpoint of another process; the message is queued there (post) or handled (send) when they
// return true. False with ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_THREAD_ID when no such endpoint listens,
// ERROR_ACCESS_DENIED when the receiver refused this process.
bool PostToOtherProcess(HWND window, DWORD thread, UINT message, WPARAM wParam, LPARAM lParam, DWORD& error);
bool SendToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD& error);

// The name of a registered message number, empty when it is not one.
std::wstring RegisteredMessageName(UINT message);

}  // namespace win32
