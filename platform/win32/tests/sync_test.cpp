/*
 * Checks critical sections, interlocked operations and thread ids with real threads and a forked
 * child. Threads hand their results back through plain variables, which are read only after the
 * join. The kernel's own id is the measure for GetCurrentThreadId.
 */
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Asks the kernel on each call, so it shows up a remembered id that has gone stale.
DWORD KernelThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

}  // namespace

TEST(Sync, CriticalSectionIsReentrantAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // the owner may enter again
    EXPECT_EQ(section.RecursionCount, 2);
    EXPECT_EQ(section.OwningThread, GetCurrentThreadId());

    bool otherGotIn = true;
    // Needs a second thread, as the owner would simply get in again. The Try form returns at once,
    // where a blocking enter would leave the join waiting for ever.
    std::thread other([&] { otherGotIn = TryEnterCriticalSection(&section) != FALSE; });
    other.join();
    EXPECT_FALSE(otherGotIn);

    // Two enters take two leaves before the section has no owner.
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_EQ(section.OwningThread, 0u);

    // Unsynchronised read-modify-write under the section from several threads loses nothing.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                counter = counter + 1;
                LeaveCriticalSection(&section);
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 20000 rounds; a lost update would leave less.
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&section);
}

TEST(Sync, InterlockedOperationsReturnTheirWindowsResults)
{
    // Increment and decrement return the new value, the exchange forms the old one: adding 3 to 9
    // returns 9 and leaves 12.
    LONG volatile value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);  // no match: unchanged, old value back
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
}

// The id is remembered per thread: each thread keeps its own, and a forked child's thread gets the child's.
TEST(Sync, CurrentThreadIdIsTheKernelsForEveryThreadAndAfterFork)
{
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(mine, KernelThreadId());
    EXPECT_EQ(GetCurrentThreadId(), mine);

    std::vector<DWORD> seen(3), kernel(3);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vectors need no lock.
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            seen[t] = GetCurrentThreadId();
            kernel[t] = KernelThreadId();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(seen, kernel);
    for (DWORD id : seen)
        EXPECT_NE(id, mine);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The fork copied the parent's memory with any id remembered there, yet the child has to
        // report its own.
        const DWORD ids[2] = {GetCurrentThreadId(), KernelThreadId()};
        const bool written = write(pipeFds[1], ids, sizeof ids) == static_cast<ssize_t>(sizeof ids);
        // Ends the child here, so that it does not run on through the rest of the test.
        _exit(written ? 0 : 1);
    }
    // With the parent's write end closed, the read meets end of file instead of hanging if the
    // child dies before it writes.
    close(pipeFds[1]);
    DWORD childIds[2] = {0, 0};
    EXPECT_EQ(read(pipeFds[0], childIds, sizeof childIds), static_cast<ssize_t>(sizeof childIds));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(childIds[0], childIds[1]);
    // On Linux the first thread of a process has the process id as its thread id.
    EXPECT_EQ(childIds[1], static_cast<DWORD>(child));
    EXPECT_EQ(GetCurrentThreadId(), mine);
}
