// Critical sections over a recursive mutex; the owner and depth are kept for callers that look.
#include "platform/win32/sync.h"

#include "platform/win32/clock.h"

#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The section must have been initialized and not yet deleted: LockImpl is used without a check.
std::recursive_mutex& MutexOf(LPCRITICAL_SECTION section)
{
    return *static_cast<std::recursive_mutex*>(section->LockImpl);
}

// A thread's id never changes, so it is asked of the kernel once per thread; every critical section asks for it.
// Only the forking thread lives on in a child, under a new id: it forgets its own.
thread_local DWORD tCurrentThreadId = 0;

DWORD AskThreadId()
{
    // The handler is registered once per process, by the first thread that asks. It runs in the
    // child on the thread that forked, so it clears that thread's copy of the id.
    static const int forgetInChild = pthread_atfork(nullptr, nullptr, [] { tCurrentThreadId = 0; });
    (void)forgetInChild;
    return static_cast<DWORD>(syscall(SYS_gettid));
}

}  // namespace

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    section->LockImpl = new std::recursive_mutex();
    section->RecursionCount = 0;
    section->OwningThread = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD)
{
    // The spin count is ignored, as the mutex has no such setting.
    InitializeCriticalSection(section);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    MutexOf(section).lock();
    // Owner and depth are written only while the mutex is held, so two entering threads cannot mix
    // their values.
    section->OwningThread = GetCurrentThreadId();
    ++section->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    // Succeeds for the thread that already owns the section, too, and then only the depth grows.
    if (!MutexOf(section).try_lock())
        return FALSE;
    section->OwningThread = GetCurrentThreadId();
    ++section->RecursionCount;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    // Must come before the unlock, after which another thread may be writing its own values. After
    // two entries the first leave takes the depth to 1 and keeps the owner; the second clears it.
    if (--section->RecursionCount == 0)
        section->OwningThread = 0;
    MutexOf(section).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    delete static_cast<std::recursive_mutex*>(section->LockImpl);
    // A second delete then finds null and does nothing.
    section->LockImpl = nullptr;
}

// This and InterlockedDecrement return the new value, the exchanges below the old one:
// InterlockedExchangeAdd of 3 to 5 stores 8 and returns 5.
LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) { return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST); }

LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand)
{
    // When the values differ, the builtin writes the value it found into `comparand`; when they
    // match, `comparand` already equals it. Either way the value from before the call is returned.
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand)
{
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

void Sleep(DWORD milliseconds)
{
    win32::CurrentClock().Sleep(milliseconds);
}

DWORD GetCurrentThreadId()
{
    // The kernel gives no thread the id 0, so 0 can mean "not asked yet".
    if (tCurrentThreadId == 0)
        tCurrentThreadId = AskThreadId();
    return tCurrentThreadId;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

}  // extern "C"
