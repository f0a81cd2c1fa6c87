// Thread message queues: a thread gets its queue on its first PeekMessageW or GetMessageW (or when it registers a
// window); messages posted to a thread without one are refused. Messages for windows go to the queue of the
// window's thread (window_table.h).
#pragma once

#include "platform/win32/windows_types.h"

#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define USER_TIMER_MINIMUM 0x0000000Au
#define QS_ALLINPUT 0x04FFu
#define MWMO_WAITALL 0x0001u

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

extern "C" {

// ERROR_INVALID_THREAD_ID until the thread has a queue.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Posts to the window's thread (hWnd null: to the calling thread); FALSE with ERROR_INVALID_WINDOW_HANDLE when the
// window is gone.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure on its thread and gives its result: directly on the window's own thread, else
// when that thread next takes or waits for a message (GetMessageW, PeekMessageW, MsgWaitForMultipleObjects or its
// own SendMessageW). 0 with ERROR_INVALID_WINDOW_HANDLE for a window that is gone, and 0 when its thread ends first.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// hWnd null takes messages of every window and the thread's own; a window takes only its messages. The filter
// range 0, 0 takes every message. Messages sent to the thread are served first.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Waits for a message; 0 for WM_QUIT, -1 when lpMsg is null.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL TranslateMessage(const MSG* lpMsg);
// Calls the procedure of the message's window; 0 for a thread message or a window that is gone.
LRESULT DispatchMessageW(const MSG* lpMsg);
void PostQuitMessage(int nExitCode);
// Waits for any of the handles (WAIT_OBJECT_0 + i) or, when dwWakeMask asks for posted messages, for a
// message in the calling thread's queue (WAIT_OBJECT_0 + nCount); WAIT_TIMEOUT after dwMilliseconds.
// fWaitAll is not supported (ERROR_INVALID_PARAMETER).
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask);


// Timers of the calling thread's queue. When one is due and no posted message waits, the queue gives WM_TIMER
// (wParam the id, lParam the callback); DispatchMessageW calls the callback, also without a window. Due times
// follow GetTickCount, so a test clock steps them. Without a window the id given is only kept when it names
// one of the thread's timers; a new one gets a new id. Periods below 10 ms become 10 ms.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
}  // extern "C"

namespace win32 {

// Ends the calling thread's queue and its windows (messages still in it are dropped, senders waiting get 0); a
// thread that ends calls it.
void DestroyThreadQueue();

// Whether the thread has a message queue in this process, so that a post to it would be taken.
bool HasThreadQueue(DWORD thread);

// Called, on the poster's or sender's thread, after a message was queued for a thread, so that an event loop that
// is not waiting in GetMessageW (the user interface's) learns of it. Null removes it.
using QueueWakeHook = void (*)(DWORD thread);
void SetQueueWakeHook(QueueWakeHook hook);

}  // namespace win32
