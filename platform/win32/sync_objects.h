// Events (manual and auto reset) and mutexes, unnamed or named. A named object is shared by every process of the
// machine root that opens the name; a mutex whose owning thread ended (or whose process died) is abandoned, and
// the next wait takes it with WAIT_ABANDONED.
#pragma once

#include "platform/win32/handle_table.h"
#include "platform/win32/windows_types.h"

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define WAIT_ABANDONED_0 WAIT_ABANDONED

extern "C" {

// A name in use gives its object with ERROR_ALREADY_EXISTS (the other arguments then play no part); a name in
// use by a mutex refuses an event and the other way round (ERROR_INVALID_HANDLE). A new object leaves error 0.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// The creator of a new mutex owns it at once when initialOwner is set.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL ReleaseMutex(HANDLE mutex);

}  // extern "C"
