/*
 * Exercises the per-thread message queue: when it comes into being, how filters, removal and
 * WM_QUIT order what is taken, how a wait wakes on input, and how timers without a window produce
 * WM_TIMER. Tests that need a new queue run on a thread of their own, and atomics make the two
 * threads take turns. The timer test swaps in a manual clock, so periods pass by Advance and not
 * by sleeping.
 */
#include "platform/win32/clock.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/sync.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(MessageQueueTest, PostingNeedsTheTargetsQueueWhichPeekCreates)
{
    std::atomic<DWORD> id{0};
    std::atomic<bool> peeked{false}, posted{false};
    std::vector<UINT> seen;
    int quitCode = 0;
    std::thread worker([&] {
        // Published before any queue exists, so the main thread can try a post that has to fail;
        // the worker then spins until that attempt is over.
        id = GetCurrentThreadId();
        while (!posted) std::this_thread::yield();
        MSG msg;
        // Finds nothing, since the refused post left no message behind, but the call itself
        // creates the queue.
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
        peeked = true;
        BOOL r;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; the loop stops on both, and the
        // check of r afterwards tells them apart.
        while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
            seen.push_back(msg.message);
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            // Posted after the third message has been handled, so the quit ends the loop and
            // carries 7 in its wParam.
            if (msg.message == WM_USER + 2) PostQuitMessage(7);
        }
        EXPECT_EQ(r, FALSE);
        quitCode = static_cast<int>(msg.wParam);
    });
    while (!id) std::this_thread::yield();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    posted = true;
    while (!peeked) std::this_thread::yield();
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 1, 2));
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 2, 0, 0));
    worker.join();
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(quitCode, 7);
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));  // the queue ended with its thread
}

TEST(MessageQueueTest, PeekFiltersAndRemovesOnlyWhenAsked)
{
    // A new thread starts with an empty queue, and whatever is left in it ends with the thread.
    std::thread([] {
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        const DWORD self = GetCurrentThreadId();
        ASSERT_TRUE(PostThreadMessageW(self, WM_TIMER, 5, 0));
        ASSERT_TRUE(PostThreadMessageW(self, WM_USER, 6, 0));
        // The WM_TIMER message was posted first, but the filter passes over it. PM_NOREMOVE leaves
        // the match in place, so the next call can take the same message.
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
        EXPECT_EQ(msg.wParam, 6u);
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
        PostQuitMessage(3);
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_TIMER);  // the quit waits until the queue is empty
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    }).join();
}

}  // namespace

namespace {

TEST(MessageQueueTest, MessageWaitWakesOnAPostAndTimesOut)
{
    std::atomic<DWORD> id{0};
    std::atomic<bool> ready{false};
    DWORD first = 0, second = 0;
    std::thread worker([&] {
        MSG msg;
        // Creates the queue before the id is published; otherwise the main thread's post could be
        // refused.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        id = GetCurrentThreadId();
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
        ready = true;
        // With no handles to wait for, input is reported as WAIT_OBJECT_0 plus a count of 0. The
        // wait has no time limit, so a post that failed to wake it would hang the test.
        first = MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, 0xFF);
        // Empties the queue, so the second wait has no input and must time out.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        second = MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    });
    while (!ready) std::this_thread::yield();
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 0, 0));
    worker.join();
    EXPECT_EQ(first, WAIT_OBJECT_0);
    EXPECT_EQ(second, static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace

namespace queue_timers_test {

std::vector<UINT_PTR> fired;
// Keeps the ids in the order of dispatch. A call with any message but WM_TIMER leaves a 0, which
// no timer here has, so the final comparison fails.
void RecordTimer(HWND, UINT message, UINT_PTR id, DWORD) { fired.push_back(message == WM_TIMER ? id : 0); }

// Timers without a window step on the test clock: due once their period passed, one WM_TIMER per take,
// after the posted messages, and gone once killed.
TEST(MessageQueueTest, TimersWithoutAWindowStepOnTheClock)
{
    auto clock = std::make_shared<win32::ManualClock>();
    auto previous = win32::SetClock(clock);
    fired.clear();
    MSG msg;
    const UINT_PTR first = SetTimer(nullptr, 0, 500, RecordTimer);
    const UINT_PTR second = SetTimer(nullptr, 0, 5, RecordTimer);  // below the minimum: 10 ms
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // The clock counts nanoseconds: this is 10 ms, just enough for the second timer and far short
    // of the first one's 500.
    clock->Advance(10'000'000);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, second);
    DispatchMessageW(&msg);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // not again until its period passed
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_TIMER), static_cast<DWORD>(WAIT_TIMEOUT));
    // The total is now 500 ms, so both timers are due. The second has passed 49 more periods but
    // still yields a single message, hence second, first, second in the list.
    clock->Advance(490'000'000);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_TIMER), WAIT_OBJECT_0);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_EQ(fired, (std::vector<UINT_PTR>{second, first, second}));
    // The same id again changes the timer instead of adding one.
    EXPECT_EQ(SetTimer(nullptr, first, 1000, RecordTimer), first);
    EXPECT_TRUE(KillTimer(nullptr, first));
    EXPECT_TRUE(KillTimer(nullptr, second));
    EXPECT_FALSE(KillTimer(nullptr, second));
    // Five seconds exceed both periods, including the 1000 ms just set, so silence here means both
    // timers are gone.
    clock->Advance(5'000'000'000);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    win32::SetClock(previous);
}

}  // namespace queue_timers_test
