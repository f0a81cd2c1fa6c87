// Each thread is a detached pthread that shares one state record with its handles; the record lives while either
// the thread runs or a handle is open, so closing a handle never affects the thread.
#include "platform/win32/thread.h"

#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/security.h"
#include "platform/win32/sync.h"
#include "platform/win32/winerror.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>

namespace {

// The lock guards the fields that change; routine and parameter are set before the thread exists
// and stay fixed. The one condition variable announces three events, the id becoming known, the
// suspend count reaching 0 and the end, so waiters check their own condition and notifiers wake
// all of them.
struct ThreadState {
    std::mutex lock;
    std::condition_variable changed;
    LPTHREAD_START_ROUTINE routine = nullptr;
    LPVOID parameter = nullptr;
    DWORD id = 0;
    bool idKnown = false;
    DWORD suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

class ThreadObject : public win32::WaitableObject {
public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
    // The condition is tested before sleeping, so a thread that has already ended gives
    // WAIT_OBJECT_0 at once, and a time of 0 simply polls.
    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock guard(state_->lock);
        auto ended = [&] { return state_->ended; };
        if (milliseconds == INFINITE)
            state_->changed.wait(guard, ended);
        else if (!state_->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ended))
            return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }
    ThreadState& State() { return *state_; }

private:
    std::shared_ptr<ThreadState> state_;
};

// Stays null on threads that CreateThread did not start, such as the main one, so users must check
// it.
thread_local ThreadState* currentThreadState = nullptr;

void ApplyHostPriority(DWORD id, int priority)
{
    // Nice values: 0 for normal and above, 5 per level below, 19 for idle.
    int nice = 0;
    // Idle has to be tested first: its value is -15, and the formula for the other levels would
    // give 75. Below normal is -1 and gives 5, lowest is -2 and gives 10.
    if (priority == THREAD_PRIORITY_IDLE) nice = 19;
    else if (priority < 0) nice = -5 * priority;
    setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice);  // raising back fails without privilege: ignored
}

void EndThreadState(ThreadState& state, DWORD code)
{
    // Runs on the ending thread and before the end is announced, so whoever wakes from a wait
    // finds the thread's queue already gone.
    win32::DestroyThreadQueue();
    {
        std::lock_guard guard(state.lock);
        state.exitCode = code;
        // Waits depend on this flag and not on the exit code, so a routine that returns the same
        // value as STILL_ACTIVE still releases its waiters.
        state.ended = true;
    }
    state.changed.notify_all();
}

void* ThreadStartRoutine(void* raw)
{
    // Takes over the heap-allocated reference from CreateThread. It keeps the state alive until
    // this function returns, even if every handle is closed meanwhile.
    auto state = std::unique_ptr<std::shared_ptr<ThreadState>>(static_cast<std::shared_ptr<ThreadState>*>(raw));
    ThreadState& s = **state;
    currentThreadState = &s;
    {
        std::unique_lock guard(s.lock);
        s.id = GetCurrentThreadId();
        // Announced before the suspend wait, because CreateThread waits for it and would otherwise
        // hang on a thread created suspended.
        s.idKnown = true;
        s.changed.notify_all();
        s.changed.wait(guard, [&] { return s.suspendCount == 0; });
        if (s.priority < 0) ApplyHostPriority(s.id, s.priority);
    }
    // The routine runs without the lock held, so other threads can query this one or change its
    // priority meanwhile.
    EndThreadState(s, s.routine(s.parameter));
    return nullptr;
}

// The returned reference keeps the object alive for the caller's whole call, even if another
// thread closes the handle. On failure the last error is already set, so callers just return their
// own failure value.
std::shared_ptr<ThreadObject> FindThread(HANDLE handle)
{
    auto thread = win32::LookupHandleAs<ThreadObject>(handle);
    if (!thread) SetLastError(ERROR_INVALID_HANDLE);
    return thread;
}

bool IsValidPriority(int priority)
{
    // Accepts -2 to 2 and the two extremes, -15 and 15; the values between are refused.
    return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
           (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

}  // namespace

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId)
{
    if (!startAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    state->routine = startAddress;
    state->parameter = parameter;
    state->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A size of 0 keeps the system's default. Smaller requests are raised to the least size, since
    // pthreads refuses a stack below PTHREAD_STACK_MIN.
    if (stackSize) {
        const SIZE_T least = PTHREAD_STACK_MIN + 64 * 1024;
        pthread_attr_setstacksize(&attributes, stackSize < least ? least : stackSize);
    }
    // The new thread gets a reference of its own through a raw pointer. It owns that once
    // pthread_create succeeds; on failure no thread exists to free it, so it is deleted here.
    auto* handed = new std::shared_ptr<ThreadState>(state);
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, ThreadStartRoutine, handed);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        delete handed;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock guard(state->lock);
        // Returning earlier could give the caller an id of 0.
        state->changed.wait(guard, [&] { return state->idKnown; });
    }
    if (threadId) *threadId = state->id;
    return win32::AddHandle(std::make_shared<ThreadObject>(state));
}

DWORD ResumeThread(HANDLE thread)
{
    auto object = FindThread(thread);
    if (!object) return static_cast<DWORD>(-1);
    ThreadState& s = object->State();
    std::lock_guard guard(s.lock);
    const DWORD previous = s.suspendCount;
    // The thread starts only when the count reaches 0: after one extra SuspendThread it takes two
    // calls, which return 2 and then 1. At 0 nothing changes and 0 is returned.
    if (s.suspendCount > 0 && --s.suspendCount == 0) s.changed.notify_all();
    return previous;
}

DWORD SuspendThread(HANDLE thread)
{
    auto object = FindThread(thread);
    if (!object) return static_cast<DWORD>(-1);
    ThreadState& s = object->State();
    std::lock_guard guard(s.lock);
    // Only a thread that has not started can be held further. A count of 0 means it was let go,
    // and since the count never rises from 0, a running thread is never stopped.
    if (s.suspendCount == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    return s.suspendCount++;
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    if (!IsValidPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The current-thread handle is handled before the table lookup. On a thread without a state
    // record the host priority is still set, but there is nothing to remember it in.
    if (thread == GetCurrentThread()) {
        if (currentThreadState) {
            std::lock_guard guard(currentThreadState->lock);
            currentThreadState->priority = priority;
        }
        ApplyHostPriority(GetCurrentThreadId(), priority);
        return TRUE;
    }
    auto object = FindThread(thread);
    if (!object) return FALSE;
    ThreadState& s = object->State();
    std::lock_guard guard(s.lock);
    s.priority = priority;
    if (s.suspendCount == 0 && !s.ended) ApplyHostPriority(s.id, priority);  // a held thread applies it on start
    return TRUE;
}

int GetThreadPriority(HANDLE thread)
{
    if (thread == GetCurrentThread()) {
        if (!currentThreadState) return THREAD_PRIORITY_NORMAL;
        std::lock_guard guard(currentThreadState->lock);
        return currentThreadState->priority;
    }
    auto object = FindThread(thread);
    if (!object) return THREAD_PRIORITY_ERROR_RETURN;
    // Gives the level last requested, not the host's nice value, so it is right even when the host
    // refused the change.
    std::lock_guard guard(object->State().lock);
    return object->State().priority;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto object = FindThread(thread);
    if (!object) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Until the thread ends this yields STILL_ACTIVE, the field's initial value.
    std::lock_guard guard(object->State().lock);
    *exitCode = object->State().exitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE thread)
{
    if (thread == GetCurrentThread()) return GetCurrentThreadId();
    auto object = FindThread(thread);
    if (!object) return 0;
    std::lock_guard guard(object->State().lock);
    return object->State().id;
}

}  // extern "C"
