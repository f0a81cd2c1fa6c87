/*
 * Exercises byte-range locks between handles on one file, first within a process and then across a
 * fork. TryLock and Unlock turn each call into an error code, with ERROR_SUCCESS for success, so a
 * test reads as a sequence of ranges and expected results. Locks stay with the handle that took
 * them, so the order of the calls in each test matters.
 */
#include "machine_root.h"

#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/file_lock.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

class FileLocks : public MachineRootTest {
protected:
    // OPEN_ALWAYS creates the file on the first call and opens the same one afterwards; full
    // sharing lets several handles exist together, so only the locks can conflict.
    HANDLE Open()
    {
        HANDLE handle = CreateFileW(L"C:\\lock.bin", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        return handle;
    }

    // The result of a lock attempt that must not wait: TRUE, or the Windows error.
    static DWORD TryLock(HANDLE handle, DWORD offset, DWORD length, bool exclusive)
    {
        OVERLAPPED at{};
        at.Offset = offset;
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        return LockFileEx(handle, flags, 0, length, 0, &at) ? ERROR_SUCCESS : GetLastError();
    }

    static DWORD Unlock(HANDLE handle, DWORD offset, DWORD length)
    {
        OVERLAPPED at{};
        at.Offset = offset;
        return UnlockFileEx(handle, 0, length, 0, &at) ? ERROR_SUCCESS : GetLastError();
    }
};

TEST_F(FileLocks, HandlesExcludeEachOtherByRangeAndKind)
{
    HANDLE a = Open();
    HANDLE b = Open();
    EXPECT_EQ(TryLock(a, 0, 10, true), DWORD(ERROR_SUCCESS));
    // Bytes 5 to 14 meet the held bytes 0 to 9 in 5 to 9.
    EXPECT_EQ(TryLock(b, 5, 10, true), DWORD(ERROR_LOCK_VIOLATION));
    EXPECT_EQ(TryLock(b, 9, 1, false), DWORD(ERROR_LOCK_VIOLATION));
    EXPECT_EQ(TryLock(b, 10, 10, true), DWORD(ERROR_SUCCESS));  // next to it
    EXPECT_EQ(TryLock(a, 0, 4, false), DWORD(ERROR_LOCK_VIOLATION));  // over its own exclusive range
    EXPECT_EQ(Unlock(a, 0, 10), DWORD(ERROR_SUCCESS));
    // The other handle still holds bytes 10 to 19, but 0 to 4 became free with the unlock.
    EXPECT_EQ(TryLock(b, 0, 5, false), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(TryLock(a, 0, 5, false), DWORD(ERROR_SUCCESS));  // shared with shared
    EXPECT_EQ(TryLock(a, 0, 5, true), DWORD(ERROR_LOCK_VIOLATION));
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(FileLocks, UnlockingOneOfTwoSharedRangesKeepsTheOther)
{
    HANDLE a = Open();
    HANDLE b = Open();
    EXPECT_EQ(TryLock(a, 0, 10, false), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(TryLock(a, 0, 10, false), DWORD(ERROR_SUCCESS));
    // Two equal shared locks count separately: this releases one, and the range stays closed to an
    // exclusive lock until the second unlock.
    EXPECT_EQ(Unlock(a, 0, 10), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(TryLock(b, 0, 10, true), DWORD(ERROR_LOCK_VIOLATION));
    EXPECT_EQ(Unlock(a, 0, 10), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(TryLock(b, 0, 10, true), DWORD(ERROR_SUCCESS));
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(FileLocks, MisuseFailsWithTheWindowsErrors)
{
    HANDLE a = Open();
    OVERLAPPED at{};
    EXPECT_FALSE(UnlockFileEx(a, 0, 10, 0, &at));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));
    EXPECT_FALSE(LockFileEx(reinterpret_cast<HANDLE>(0x7777), 0, 0, 1, 0, &at));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(LockFileEx(a, 0, 0, 1, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(LockFileEx(a, 0, 0, 0, 0, &at));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(TryLock(a, 0, 1, true), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(Unlock(a, 0, 2), DWORD(ERROR_NOT_LOCKED));  // ranges are released exactly as locked
    CloseHandle(a);
}

TEST_F(FileLocks, AnotherProcessWaitsForTheLockAndClosingReleasesIt)
{
    HANDLE mine = Open();
    EXPECT_EQ(TryLock(mine, 0, 0xFFFFFFFFu, true), DWORD(ERROR_SUCCESS));
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    // The pipe must exist before the fork so that both processes hold its ends.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A forked child shares the parent's open descriptions; a process of its own would not have them.
        CloseHandle(mine);
        HANDLE theirs = Open();
        char state = TryLock(theirs, 0, 1, false) == ERROR_LOCK_VIOLATION ? 'r' : 'x';
        (void)!write(toParent[1], &state, 1);
        // Zeroed, so the waiting request starts at byte 0 and overlaps the parent's range.
        OVERLAPPED at{};
        // Waits until the parent closes its handle.
        state = LockFileEx(theirs, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &at) ? 'l' : 'x';
        (void)!write(toParent[1], &state, 1);
        // Leaves without running the fixture's teardown or exit handlers, which belong to the
        // parent.
        _exit(0);
    }
    char state = 0;
    // Blocks until the child has reported its first attempt, so the handle below is not closed
    // before that attempt was made.
    ASSERT_EQ(read(toParent[0], &state, 1), 1);
    EXPECT_EQ(state, 'r');  // refused while the parent holds the range
    // No unlock comes first: closing the handle alone has to release the range and let the child's
    // waiting call succeed.
    CloseHandle(mine);
    ASSERT_EQ(read(toParent[0], &state, 1), 1);
    EXPECT_EQ(state, 'l');
    int status = 0;
    waitpid(child, &status, 0);
    close(toParent[0]);
    close(toParent[1]);
}

}  // namespace
