// The memory behind an event or a mutex: process-private for an unnamed object, a page of a file under
// <root>/kernel_objects for a named one, so that every process of the machine opening the name shares it.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>

namespace win32 {

enum class SharedObjectKind : uint32_t { Event = 1, Mutex = 2 };

struct SharedObjectState {
    uint32_t ready;  // set once the creator has filled the block
    SharedObjectKind kind;
    pthread_mutex_t mutex;    // the mutex object: robust, recursive and shared between processes
    uint32_t signalled;       // the event's state, a futex word
    uint32_t manualReset;
};

// One block, mapped into this process while any handle of it is open here.
class SharedObjectBlock {
public:
    virtual ~SharedObjectBlock() = default;
    SharedObjectState& State() { return *state_; }

protected:
    SharedObjectState* state_ = nullptr;
};

struct SharedObjectOpening {
    std::shared_ptr<SharedObjectBlock> block;
    bool created = false;  // false: the name was open already, in this or another process
    DWORD error = 0;       // when block is null: why
};

// Creates (create true) or opens the block of a name. A new block is zeroed and handed to `fill` before anyone
// else sees it. Names are case-sensitive; "Global\" and "Local\" name one namespace; another backslash, or a
// name longer than 260 characters, is refused (ERROR_BAD_PATHNAME, ERROR_FILENAME_EXCED_RANGE). An existing
// block of another kind gives ERROR_INVALID_HANDLE; opening a missing one ERROR_FILE_NOT_FOUND. A block lives
// while some process holds it open: a name nobody holds starts afresh.
SharedObjectOpening OpenSharedObject(const wchar_t* name, SharedObjectKind kind, bool create,
                                     void (*fill)(SharedObjectState&, const void*), const void* fillArgument);

}  // namespace win32
