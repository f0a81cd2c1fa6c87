// Byte-range locks on file handles (LockFileEx and friends), shared between processes through the kernel's
// open-file-description locks, so that processes of the machine can serialise their work on one file.
#pragma once

#include "platform/win32/file_api.h"
#include "platform/win32/windows_types.h"

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u

extern "C" {

// Locks nNumberOfBytesToLock bytes from the offset in lpOverlapped; waits for the range unless
// LOCKFILE_FAIL_IMMEDIATELY, which fails with ERROR_LOCK_VIOLATION. A range that overlaps one this handle
// holds already (exclusively, or an exclusive request over a shared one) fails with ERROR_LOCK_VIOLATION.
// Locks are advisory: reads and writes of other handles are not refused. Closing the handle releases them.
BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
// Releases a range exactly as it was locked; any other range fails with ERROR_NOT_LOCKED.
BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh,
                  LPOVERLAPPED lpOverlapped);
// Exclusive, failing at once.
BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh);
BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToUnlockLow,
                DWORD nNumberOfBytesToUnlockHigh);

}  // extern "C"
