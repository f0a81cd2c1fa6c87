// Byte-range locks over fcntl's open-file-description locks, with the ranges each handle holds kept here
// so that unlocking follows Windows' rules (exact ranges, ERROR_NOT_LOCKED).
#include "platform/win32/file_lock.h"

#include "platform/win32/file_system.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <vector>

namespace win32 {
namespace {

// The share-mode bookkeeping locks bytes from here on; ranges of callers stop short of it.
const uint64_t kRangeLimit = 0x7FFFFFFF00000000ULL;

// A range as the caller gave it, before any cut at kRangeLimit, because unlocking has to match the
// same numbers.
struct HeldRange {
    uint64_t offset;
    uint64_t length;
    bool exclusive;
};

// The ranges held through each handle of this process; lock guards the map and its vectors.
struct LockTable {
    std::mutex lock;
    std::map<HANDLE, std::vector<HeldRange>> held;
};

// The table is deliberately not destroyed, so lock calls made while the process runs its static
// destructors still find it.
LockTable& FileLocks()
{
    static LockTable* table = new LockTable;
    return *table;
}

// Ranges are half-open, so neighbours do not collide: for 0 length 10 against 10 length 5, 0 < 15
// holds but 10 < 10 does not.
bool Overlaps(const HeldRange& a, uint64_t offset, uint64_t length)
{
    return a.offset < offset + length && offset < a.offset + a.length;
}

BOOL FailLockCall(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The kernel range of a Windows range, cut at the limit; false when nothing of it is below the limit.
bool KernelRange(uint64_t offset, uint64_t length, struct flock& range)
{
    // Length 0 must not reach fcntl, where l_len 0 means "to the end of the file, however far it
    // grows".
    if (length == 0 || offset >= kRangeLimit)
        return false;
    // Comparing with the room left avoids a sum that could wrap. Offset 0 with length
    // 0xFFFFFFFFFFFFFFFF ends at kRangeLimit, which still fits off_t and leaves the share-mode
    // bytes alone.
    const uint64_t end = length > kRangeLimit - offset ? kRangeLimit : offset + length;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(end - offset);
    return true;
}

// Takes the range in the kernel and returns a Windows error code, leaving the last error to the
// caller. With wait set it blocks until other descriptions let go.
DWORD LockRange(int fd, uint64_t offset, uint64_t length, bool exclusive, bool wait)
{
    struct flock range {};
    if (!KernelRange(offset, length, range))
        return ERROR_INVALID_PARAMETER;
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0)
            return ERROR_SUCCESS;
        // A signal can interrupt the wait; the request is simply made again.
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EACCES)
            return ERROR_LOCK_VIOLATION;
        // fcntl gives EBADF when the descriptor is not open for the access the lock needs: reading
        // for a shared lock, writing for an exclusive one.
        if (errno == EBADF)
            return ERROR_ACCESS_DENIED;
        return ErrorFromErrno(errno);
    }
}

void UnlockRange(int fd, uint64_t offset, uint64_t length)
{
    struct flock range {};
    if (!KernelRange(offset, length, range))
        return;
    range.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &range);
}

uint64_t Combine(DWORD low, DWORD high)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// The handle's own ranges are checked here because the kernel does not refuse a second lock of the
// same description, it converts the first. The table's mutex is released before the kernel call,
// so a thread waiting for a range does not hold up the other lock and unlock calls. The range is
// recorded once the kernel has granted it.
BOOL Lock(HANDLE file, uint64_t offset, uint64_t length, bool exclusive, bool wait)
{
    const int fd = FileDescriptor(file);
    if (fd < 0)
        return FailLockCall(ERROR_INVALID_HANDLE);
    if (length == 0 || offset >= kRangeLimit)
        return FailLockCall(ERROR_INVALID_PARAMETER);
    LockTable& table = FileLocks();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // Entries of closed handles go; their kernel locks went with the descriptor.
        for (auto it = table.held.begin(); it != table.held.end();)
            it = FileDescriptor(it->first) < 0 ? table.held.erase(it) : std::next(it);
        // Two shared ranges may overlap, or even be equal; each is listed separately and needs its
        // own unlock.
        for (const HeldRange& range : table.held[file])
            if (Overlaps(range, offset, length) && (exclusive || range.exclusive))
                return FailLockCall(ERROR_LOCK_VIOLATION);
    }
    const DWORD result = LockRange(fd, offset, length, exclusive, wait);
    if (result != ERROR_SUCCESS)
        return FailLockCall(result);
    std::lock_guard<std::mutex> guard(table.lock);
    table.held[file].push_back({offset, length, exclusive});
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Removes one entry with exactly this offset and length, then frees its bytes in the kernel. With
// shared ranges 0 length 100 and 50 length 100, unlocking the first also frees bytes 50 to 99,
// which the second still covers, so the loop locks 50 to 149 again. It does so without waiting,
// since the mutex is held.
BOOL Unlock(HANDLE file, uint64_t offset, uint64_t length)
{
    const int fd = FileDescriptor(file);
    if (fd < 0)
        return FailLockCall(ERROR_INVALID_HANDLE);
    LockTable& table = FileLocks();
    std::lock_guard<std::mutex> guard(table.lock);
    auto& ranges = table.held[file];
    auto it = std::find_if(ranges.begin(), ranges.end(),
                           [&](const HeldRange& r) { return r.offset == offset && r.length == length; });
    if (it == ranges.end())
        return FailLockCall(ERROR_NOT_LOCKED);
    ranges.erase(it);
    UnlockRange(fd, offset, length);
    // The kernel merges a description's locks: shared ranges of this handle that overlapped are taken again.
    for (const HeldRange& range : ranges)
        if (Overlaps(range, offset, length))
            LockRange(fd, range.offset, range.length, range.exclusive, false);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" {

BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped)
{
    if (!lpOverlapped || dwReserved != 0)
        return FailLockCall(ERROR_INVALID_PARAMETER);
    // The overlapped structure supplies just the offset. The call has finished when it returns,
    // and hEvent is not signalled.
    return Lock(hFile, Combine(lpOverlapped->Offset, lpOverlapped->OffsetHigh),
                Combine(nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh), (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) != 0,
                (dwFlags & LOCKFILE_FAIL_IMMEDIATELY) == 0);
}

BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh,
                  LPOVERLAPPED lpOverlapped)
{
    if (!lpOverlapped || dwReserved != 0)
        return FailLockCall(ERROR_INVALID_PARAMETER);
    return Unlock(hFile, Combine(lpOverlapped->Offset, lpOverlapped->OffsetHigh),
                  Combine(nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh));
}

BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh)
{
    return Lock(hFile, Combine(dwFileOffsetLow, dwFileOffsetHigh),
                Combine(nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh), true, false);
}

// Works on the same table as UnlockFileEx, so a range taken with LockFileEx can be released here
// and the other way round.
BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToUnlockLow,
                DWORD nNumberOfBytesToUnlockHigh)
{
    return Unlock(hFile, Combine(dwFileOffsetLow, dwFileOffsetHigh),
                  Combine(nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh));
}

}  // extern "C"
