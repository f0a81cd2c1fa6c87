// An event is a futex word in its block (waking every waiter; an auto-reset waiter takes the signal by swapping
// it back to 0). A mutex is a robust, recursive, process-shared pthread mutex, so that the kernel marks it when
// its owner ends without releasing it.
#include "platform/win32/sync_objects.h"

#include "platform/win32/last_error.h"
#include "platform/win32/shared_object_block.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using win32::SharedObjectKind;
using win32::SharedObjectState;

// Uses the monotonic clock, so that setting the system's time does not stretch or cut a wait. 1500
// ms from 10.7 s adds up to 1200000000 ns, of which one second is carried over: the deadline is
// 12.2 s.
timespec MonotonicDeadline(DWORD milliseconds)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nanoseconds = now.tv_nsec + static_cast<long long>(milliseconds % 1000) * 1000000;
    timespec deadline{now.tv_sec + static_cast<time_t>(milliseconds / 1000 + nanoseconds / 1000000000),
                      static_cast<long>(nanoseconds % 1000000000)};
    return deadline;
}

// What is left until the deadline; false once it has passed.
bool TimeLeft(const timespec& deadline, timespec& left)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Taking the difference in one number settles the borrow between the fields: 5.1 s less 3.9 s
    // is 2000000000 - 800000000 = 1200000000 ns.
    long long nanoseconds = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (nanoseconds <= 0) return false;
    left = timespec{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    return true;
}

// The callers pass the operations without the private flag, so that a wake also reaches waiters in
// other processes that share the word.
long FutexCall(uint32_t* word, int operation, uint32_t value, const timespec* timeout)
{
    return syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

// Holds a share of the block, so the state that State() refers to lasts at least as long as this
// object.
class SyncObject : public win32::WaitableObject {
public:
    explicit SyncObject(std::shared_ptr<win32::SharedObjectBlock> block) : block_(std::move(block)) {}
    SharedObjectState& State() { return block_->State(); }

protected:
    std::shared_ptr<win32::SharedObjectBlock> block_;
};

class EventObject : public SyncObject {
public:
    using SyncObject::SyncObject;

    DWORD Wait(DWORD milliseconds) override
    {
        SharedObjectState& s = State();
        // The deadline is fixed once, so that repeated wake-ups do not lengthen the wait. For
        // INFINITE it is never looked at.
        const timespec deadline = MonotonicDeadline(milliseconds == INFINITE ? 0 : milliseconds);
        // A wake-up proves nothing by itself: another waiter may have taken the signal, or a
        // system signal may have broken the sleep. So the state is tested again each time round,
        // and before the time is, which lets a wait of 0 ms still take a signal that is there.
        for (;;) {
            if (s.manualReset) {
                // Only reads the word, so the signal stays for the other waiters until Reset.
                if (__atomic_load_n(&s.signalled, __ATOMIC_ACQUIRE)) return WAIT_OBJECT_0;
            } else {
                uint32_t expected = 1;
                // The swap from 1 to 0 succeeds for one waiter per signal; the others find 0 and
                // go back to sleep.
                if (__atomic_compare_exchange_n(&s.signalled, &expected, 0u, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_ACQUIRE))
                    return WAIT_OBJECT_0;
            }
            timespec left{};
            const timespec* timeout = nullptr;
            if (milliseconds != INFINITE) {
                if (!TimeLeft(deadline, left)) return WAIT_TIMEOUT;
                timeout = &left;
            }
            // The kernel's own test of the word means that a Set between the check above and this
            // call is not slept through. The timeout is relative, hence the time left rather than
            // the deadline.
            FutexCall(&s.signalled, FUTEX_WAIT, 0, timeout);  // returns at once unless the word is still 0
        }
    }

    void Set()
    {
        // The store must come before the wake, or a woken thread could find 0 and sleep on.
        // Signals are not counted: two Sets with no wait between them leave a single 1.
        __atomic_store_n(&State().signalled, 1u, __ATOMIC_RELEASE);
        FutexCall(&State().signalled, FUTEX_WAKE, INT32_MAX, nullptr);
    }

    // Wakes nobody, as no waiter waits for 0.
    void Reset() { __atomic_store_n(&State().signalled, 0u, __ATOMIC_RELEASE); }
};

class MutexObject : public SyncObject {
public:
    using SyncObject::SyncObject;

    DWORD Wait(DWORD milliseconds) override
    {
        pthread_mutex_t* mutex = &State().mutex;
        int result;
        // A wait of 0 ms only tries the lock; EBUSY then becomes WAIT_TIMEOUT below.
        if (milliseconds == 0) {
            result = pthread_mutex_trylock(mutex);
        } else if (milliseconds == INFINITE) {
            result = pthread_mutex_lock(mutex);
        } else {
            const timespec deadline = MonotonicDeadline(milliseconds);
            // Takes an absolute deadline, so unlike the event's wait it needs no loop.
            result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
        }
        switch (result) {
        case 0:
            return WAIT_OBJECT_0;
        case EOWNERDEAD:
            // With EOWNERDEAD the caller does hold the lock. The mutex has to be marked consistent
            // before it is released, or every later lock would fail with ENOTRECOVERABLE. The
            // caller still owes a release, as after WAIT_OBJECT_0.
            pthread_mutex_consistent(mutex);
            return WAIT_ABANDONED;
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }

    // A robust or recursive mutex refuses an unlock by a thread that does not own it, and
    // ReleaseMutex reports that. An owner that waited twice must release twice.
    bool Release() { return pthread_mutex_unlock(&State().mutex) == 0; }
};

// Carries CreateEventW's two arguments through OpenSharedObject's untyped pointer to FillEvent.
struct EventSettings {
    BOOL manualReset;
    BOOL initialState;
};

void FillEvent(SharedObjectState& state, const void* argument)
{
    const auto* settings = static_cast<const EventSettings*>(argument);
    state.manualReset = settings->manualReset ? 1 : 0;
    // Any nonzero BOOL becomes exactly 1, because the auto-reset wait swaps only a 1: a 2 stored
    // here would never be taken.
    state.signalled = settings->initialState ? 1 : 0;
}

void FillMutex(SharedObjectState& state, const void*)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive lets the owner wait again without blocking itself, robust makes the next lock
    // report a dead owner, and process-shared lets the mutex work from memory that several
    // processes map.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&state.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

HANDLE HandleFor(const win32::SharedObjectOpening& opening, SharedObjectKind kind)
{
    if (!opening.block) {
        SetLastError(opening.error);
        return nullptr;
    }
    std::shared_ptr<win32::HandleObject> object;
    if (kind == SharedObjectKind::Event)
        object = std::make_shared<EventObject>(opening.block);
    else
        object = std::make_shared<MutexObject>(opening.block);
    HANDLE handle = win32::AddHandle(std::move(object));
    // Set last, so that nothing done while adding the handle can overwrite the code that tells a
    // new object from one already there.
    SetLastError(opening.created ? 0 : ERROR_ALREADY_EXISTS);
    return handle;
}

// Turns a failed lookup into ERROR_INVALID_HANDLE, so that callers need only return FALSE.
template <class T>
std::shared_ptr<T> FindSyncObject(HANDLE handle)
{
    auto object = win32::LookupHandleAs<T>(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    const EventSettings settings{manualReset, initialState};
    return HandleFor(win32::OpenSharedObject(name, SharedObjectKind::Event, true, FillEvent, &settings),
                     SharedObjectKind::Event);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name)
{
    HANDLE handle = HandleFor(win32::OpenSharedObject(name, SharedObjectKind::Event, false, FillEvent, nullptr),
                              SharedObjectKind::Event);
    // HandleFor reports an object already there as ERROR_ALREADY_EXISTS, which for an open is
    // plain success, so the code is cleared.
    if (handle) SetLastError(0);
    return handle;
}

BOOL SetEvent(HANDLE event)
{
    auto object = FindSyncObject<EventObject>(event);
    if (!object) return FALSE;
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto object = FindSyncObject<EventObject>(event);
    if (!object) return FALSE;
    object->Reset();
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    // Kept in a variable because `created` is needed again after the handle is made.
    const auto opening = win32::OpenSharedObject(name, SharedObjectKind::Mutex, true, FillMutex, nullptr);
    HANDLE handle = HandleFor(opening, SharedObjectKind::Mutex);
    // A mutex that already existed is not waited for: another thread may own it, and the infinite
    // wait would block the creating call.
    if (handle && opening.created && initialOwner) {
        win32::LookupHandleAs<MutexObject>(handle)->Wait(INFINITE);
        SetLastError(0);
    }
    return handle;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name)
{
    HANDLE handle = HandleFor(win32::OpenSharedObject(name, SharedObjectKind::Mutex, false, FillMutex, nullptr),
                              SharedObjectKind::Mutex);
    if (handle) SetLastError(0);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex)
{
    auto object = FindSyncObject<MutexObject>(mutex);
    if (!object) return FALSE;
    if (!object->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
