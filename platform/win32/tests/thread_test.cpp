/*
 * Drives threads through creation, suspension, priority, exit code and handle closing. The started
 * routine writes what it sees from inside into a ThreadProbe, and the test compares that with what
 * the handle reports from outside. The probe lives on the test's stack, so each test that uses one
 * waits for the routine's last write before it returns. Suspended creation is what makes the
 * checks repeatable, because nothing runs until the test resumes the thread.
 */
#include "platform/win32/thread.h"

#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/security.h"
#include "platform/win32/sync.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>

namespace {

// Atomic because the test reads the values while the thread may be writing. The -100 marks "not
// written yet": it lies outside the range of nice values and of the priorities tested here.
struct ThreadProbe {
    std::atomic<int> runs{0};
    std::atomic<DWORD> seenId{0};
    std::atomic<int> seenNice{-100};
    std::atomic<int> seenPriority{-100};
    HANDLE gate = nullptr;  // a second thread handle the routine waits for, when set
};

// The order of the writes matters. The id comes first, as a sign that the routine has started; the
// run count comes last, after the gate, so a count of 1 means the probe is no longer touched. The
// return value 995 cannot be mistaken for STILL_ACTIVE, which is 259.
DWORD RecordingRoutine(LPVOID raw)
{
    auto* probe = static_cast<ThreadProbe*>(raw);
    probe->seenId = GetCurrentThreadId();
    errno = 0;
    probe->seenNice = getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()));
    probe->seenPriority = GetThreadPriority(GetCurrentThread());
    if (probe->gate) WaitForSingleObject(probe->gate, INFINITE);
    ++probe->runs;
    return 995;
}

DWORD QuickRoutine(LPVOID) { return 7; }

}  // namespace

TEST(Thread, SuspendedThreadHasItsIdAndRunsOnlyAfterTheLastResume)
{
    ThreadProbe probe;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, RecordingRoutine, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A suspended thread is not signalled, so this short wait has to run out.
    EXPECT_EQ(WaitForSingleObject(thread, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(probe.runs, 0);

    // Both calls return the count before the change. Created suspended gives 1; suspending returns
    // 1 and makes it 2; the first resume returns 2 and leaves 1, so the thread is still held; the
    // second returns 1 and lets it run.
    EXPECT_EQ(SuspendThread(thread), 1u);  // held twice now
    EXPECT_EQ(ResumeThread(thread), 2u);
    EXPECT_EQ(WaitForSingleObject(thread, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(thread), 0u);  // resuming a running or ended thread changes nothing

    EXPECT_EQ(probe.runs, 1);
    EXPECT_EQ(probe.seenId, id);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 995u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, ExitCodeIsStillActiveWhileRunningAndClosingTheHandleLetsTheThreadFinish)
{
    // The gate is a held thread: the routine waits until the test resumes it.
    HANDLE gate = CreateThread(nullptr, 0, QuickRoutine, nullptr, CREATE_SUSPENDED, nullptr);
    ThreadProbe probe;
    probe.gate = gate;
    HANDLE thread = CreateThread(nullptr, 0, RecordingRoutine, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (probe.seenId == 0) Sleep(1);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // A copy of the value, not a duplicated handle, so it becomes invalid together with the
    // original.
    HANDLE second = thread;
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(GetExitCodeThread(second, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ResumeThread(gate);
    // With the handle closed there is nothing to wait on, so the run count is polled for up to 500
    // * 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && probe.runs == 0; ++i) Sleep(10);
    EXPECT_EQ(probe.runs, 1);
    CloseHandle(gate);
}

TEST(Thread, PriorityIsInEffectBeforeAHeldThreadRuns)
{
    ThreadProbe probe;
    HANDLE thread = CreateThread(nullptr, 256 * 1024, RecordingRoutine, &probe, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // Set while the thread is held, so the routine must find the priority in place with its first
    // instructions.
    ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_EQ(probe.seenPriority, THREAD_PRIORITY_LOWEST);
    EXPECT_EQ(probe.seenNice, 10);  // two levels below normal
    CloseHandle(thread);
}

TEST(Thread, RefusedCalls)
{
    HANDLE thread = CreateThread(nullptr, 0, QuickRoutine, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    struct Case {
        int priority;
        BOOL accepted;
    };
    // Accepted are -15, 15 and the tested values from the narrow band around normal. The values
    // just outside the band, 3 and -3, and 14, just short of the upper extreme, are refused.
    for (const Case& c : {Case{-15, TRUE}, Case{-2, TRUE}, Case{2, TRUE}, Case{15, TRUE}, Case{3, FALSE},
                          Case{-3, FALSE}, Case{14, FALSE}, Case{THREAD_PRIORITY_ERROR_RETURN, FALSE}}) {
        // Clears the error, so one left by an earlier round cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(SetThreadPriority(thread, c.priority), c.accepted) << c.priority;
        if (!c.accepted) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
    }
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));  // only a held thread can be held
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    // A thread without a start routine is refused before anything is created.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A handle of another kind, and a closed one.
    HANDLE process = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process));
    DWORD code = 0;
    // The token comes first and the thread is closed only when its turn comes, so the second round
    // tests a handle that has just become invalid. After the loop only the token is left to close.
    for (HANDLE wrong : {process, thread}) {
        if (wrong == thread) {
            CloseHandle(thread);
        }
        EXPECT_FALSE(GetExitCodeThread(wrong, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(ResumeThread(wrong), static_cast<DWORD>(-1));
        EXPECT_EQ(GetThreadPriority(wrong), THREAD_PRIORITY_ERROR_RETURN);
    }
    CloseHandle(process);
}
