// Threads for the ported code: CreateThread (also suspended), resume and suspend counts, priorities and exit
// codes. A thread handle is waitable and signalled once the thread has ended.
#pragma once

#include "platform/win32/handle_table.h"
#include "platform/win32/security.h"
#include "platform/win32/sync.h"
#include "platform/win32/windows_types.h"

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004u
#endif
#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

extern "C" {

// The new thread has its id before this returns; with CREATE_SUSPENDED it waits for ResumeThread. A stack size
// of 0 takes the default; smaller sizes are raised to the least the system allows.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES threadAttributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// The previous suspend count; (DWORD)-1 with ERROR_INVALID_HANDLE for a handle that is not a thread. Only a
// thread that has not yet started can be held: suspending a running thread fails with ERROR_NOT_SUPPORTED.
DWORD ResumeThread(HANDLE thread);
DWORD SuspendThread(HANDLE thread);
// Accepts the seven THREAD_PRIORITY_* levels (else ERROR_INVALID_PARAMETER). A lower level lowers the thread's
// scheduling priority on the host; a higher one is recorded only, as the host grants it to privileged users alone.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// STILL_ACTIVE (259) while the thread runs, then what its routine returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);

}  // extern "C"
