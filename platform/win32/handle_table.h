// The process's one table of HANDLE values: files, find searches, processes, tokens and registry keys all
// live here as objects; CloseHandle releases any of them.
#pragma once

#include "platform/win32/windows_types.h"

#include <memory>

namespace win32 {

// An object a HANDLE stands for. Its destructor releases what it holds (descriptors, child bookkeeping).
class HandleObject {
public:
    virtual ~HandleObject() = default;
};

// An object a thread can wait for (processes here; mutexes and events may join). Wait returns WAIT_OBJECT_0,
// WAIT_TIMEOUT or WAIT_FAILED (with the last error set), like WaitForSingleObject.
class WaitableObject : public HandleObject {
public:
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

// Enters an object and gives its new handle value (never null, never INVALID_HANDLE_VALUE, never reused).
HANDLE AddHandle(std::shared_ptr<HandleObject> object);

// The object of a handle, or null for an unknown or closed handle.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Takes the object out of the table; false for an unknown handle.
bool RemoveHandle(HANDLE handle);

// How many handles are open (for leak checks in tests).
size_t OpenHandleCount();

} // namespace win32

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu

extern "C" {
BOOL CloseHandle(HANDLE handle);
// Dispatches to the handle's WaitableObject; other handles fail with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
}
