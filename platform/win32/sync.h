// Critical sections, interlocked counters, thread and process ids and Sleep for the ported code.
// Sleep goes through the injectable clock, so a test clock makes waits instant.
#pragma once

#include "platform/win32/windows_types.h"

struct CRITICAL_SECTION {
    void* LockImpl;        // the re-entrant mutex behind the section, owned by the section
    LONG RecursionCount;
    DWORD OwningThread;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value);
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);
PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);

void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

}  // extern "C"
