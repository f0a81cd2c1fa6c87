// Queues live in a process-wide table by thread id; a thread's queue goes away when the thread ends. A message
// sent to another thread's window waits in that thread's list of sent messages until the thread next takes or
// waits for a message; the sender serves messages sent to itself while it waits, so two threads sending to each
// other never deadlock.
#include "platform/win32/message_queue.h"

#include "platform/win32/clock.h"
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/window_table.h"
#include "platform/win32/winerror.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Gives a thread its queue of posted messages, sent messages and timers, and carries messages
// between threads, or between processes through cross_process_messages.h. A poster finds the
// target's Queue by thread id, appends under that queue's lock, signals `arrived` and runs the
// wake hook. The receiving thread answers sent messages first, then takes posted ones, then a
// pending quit, then due timers. A sender sleeps on its own queue until the receiver marks the
// message done. No code here holds two queue locks at once, or a queue lock while a window
// procedure runs; crossed sends rely on that.
struct Queue;

// Shared by sender and receiver, so it outlives whichever lets go first. The receiver's `sent`
// list is guarded by the receiver's lock, but `result` and `done` by the sender's, because the
// sender sleeps on its own queue.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<Queue> sender;
    LRESULT result = 0;  // written under the sender's lock
    bool done = false;
};

struct QueueTimer {
    HWND window;
    UINT_PTR id;
    UINT period;
    // On the GetTickCount clock, which wraps; compare it by signed difference, not with `<`.
    DWORD due;
    TIMERPROC callback;
};

// `lock` guards every other field except `arrived`, which is waited on with it. `arrived` is
// signalled for posted and sent messages, for a quit, and when a message this thread sent has been
// answered.
struct Queue {
    std::vector<QueueTimer> timers;
    UINT_PTR nextTimerId = 1;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<MSG> messages;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quitPending = false;
    int exitCode = 0;
};

std::atomic<win32::QueueWakeHook> wakeHook{nullptr};

// Called after the queue's lock is released, so a hook may itself look at or post to a queue.
void Wake(DWORD thread)
{
    if (auto hook = wakeHook.load()) hook(thread);
}

std::mutex tableLock;
std::map<DWORD, std::shared_ptr<Queue>>& ThreadQueues()
{
    static auto* table = new std::map<DWORD, std::shared_ptr<Queue>>;  // outlives threads ending at exit
    return *table;
}

// Hands out a shared pointer, so a poster can finish with a queue whose thread ends meanwhile. The
// table lock is dropped on return and is not held together with a queue's lock.
std::shared_ptr<Queue> Find(DWORD thread)
{
    std::lock_guard guard(tableLock);
    auto it = ThreadQueues().find(thread);
    return it == ThreadQueues().end() ? nullptr : it->second;
}

// Its thread_local destructor ends the queue with the thread. After an explicit DestroyThreadQueue
// the pointer is null and nothing is done twice.
struct ThreadQueueOwner {
    std::shared_ptr<Queue> queue;
    ~ThreadQueueOwner()
    {
        if (queue) win32::DestroyThreadQueue();
    }
};
thread_local ThreadQueueOwner owner;

// Creates and registers the queue on first use. Until then Find returns null for this thread and
// posts to it are refused.
Queue& OwnQueue()
{
    if (!owner.queue) {
        owner.queue = std::make_shared<Queue>();
        std::lock_guard guard(tableLock);
        ThreadQueues()[GetCurrentThreadId()] = owner.queue;
    }
    return *owner.queue;
}

// A message's time is on the program's clock, so that it compares with GetTickCount (input made before a
// tick, timers).
DWORD Now() { return GetTickCount(); }

// Low and high both 0 switch the range off; otherwise both ends are included.
bool Passes(const MSG& message, HWND window, UINT low, UINT high)
{
    if (window && message.hwnd != window) return false;
    return (low == 0 && high == 0) || (message.message >= low && message.message <= high);
}

// Takes (or only looks at) the first message that passes the filter; WM_QUIT comes once the rest is gone.
bool Take(Queue& queue, LPMSG out, HWND window, UINT low, UINT high, bool remove)
{
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (!Passes(*it, window, low, high)) continue;
        *out = *it;
        if (remove) queue.messages.erase(it);
        return true;
    }
    // A pending quit ignores the window and range filters. It is a flag rather than a queued
    // message, so posting it twice before it is taken yields one WM_QUIT, with the later exit
    // code.
    if (queue.quitPending) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.exitCode), 0, Now(), {0, 0}};
        if (remove) queue.quitPending = false;
        return true;
    }
    const DWORD now = GetTickCount();
    for (QueueTimer& timer : queue.timers) {
        const MSG tick{timer.window, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.callback), now, {0, 0}};
        // The signed difference survives the clock's wrap: with due 0xFFFFFFFB and now 5 it is 10,
        // so the timer is due; the other way round it is -10, not yet.
        if (static_cast<int32_t>(now - timer.due) < 0 || !Passes(tick, window, low, high)) continue;
        *out = tick;
        // Counted from now, not from the old due time, so missed periods merge into one tick:
        // period 10, due 100, taken at 135, next due 145. A mere look leaves the timer due.
        if (remove) timer.due = now + timer.period;
        return true;
    }
    return false;
}

bool TimerDue(const Queue& queue)
{
    const DWORD now = GetTickCount();
    for (const QueueTimer& timer : queue.timers)
        if (static_cast<int32_t>(now - timer.due) >= 0) return true;
    return false;
}

// Looks the window up at the moment of the call, so a window that went away while its message
// waited gives 0.
LRESULT CallWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto binding = win32::FindWindowBinding(window);
    if (!binding || !binding->procedure) return 0;
    return binding->procedure(window, message, wParam, lParam);
}

// Locks the sender's queue, so the caller must hold no queue lock: two threads answering each
// other would otherwise wait for one another.
void Complete(SentMessage& message, LRESULT result)
{
    std::lock_guard guard(message.sender->lock);
    message.result = result;
    message.done = true;
    message.sender->arrived.notify_all();
}

// Serves every message sent to this thread, with the queue's lock released around each window procedure.
void ServeSentMessages(Queue& queue, std::unique_lock<std::mutex>& guard)
{
    while (!queue.sent.empty()) {
        auto message = queue.sent.front();
        // Removed before the call, because the procedure may itself take messages and would
        // otherwise serve this one again.
        queue.sent.pop_front();
        guard.unlock();
        const LRESULT result = CallWindow(message->window, message->message, message->wParam, message->lParam);
        Complete(*message, result);
        guard.lock();
    }
}

}  // namespace

extern "C" {

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    auto queue = Find(idThread);
    if (!queue) {
        // The error reported unless PostToOtherProcess writes another one.
        DWORD error = ERROR_INVALID_THREAD_ID;
        if (win32::PostToOtherProcess(nullptr, idThread, Msg, wParam, lParam, error)) return TRUE;
        SetLastError(error);
        return FALSE;
    }
    {
        std::lock_guard guard(queue->lock);
        queue->messages.push_back(MSG{nullptr, Msg, wParam, lParam, Now(), {0, 0}});
    }
    queue->arrived.notify_all();
    Wake(idThread);
    return TRUE;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (!hWnd) return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
    const auto binding = win32::FindWindowBinding(hWnd);
    auto queue = binding ? Find(binding->thread) : nullptr;
    if (!queue) {
        DWORD error = ERROR_INVALID_WINDOW_HANDLE;
        // Another process is tried only for a handle with no window here. A window whose thread
        // has no queue fails at once.
        if (!binding && win32::IsSharedWindowHandle(hWnd)) {
            if (win32::PostToOtherProcess(hWnd, 0, Msg, wParam, lParam, error)) return TRUE;
        }
        SetLastError(error);
        return FALSE;
    }
    {
        std::lock_guard guard(queue->lock);
        queue->messages.push_back(MSG{hWnd, Msg, wParam, lParam, Now(), {0, 0}});
    }
    queue->arrived.notify_all();
    Wake(binding->thread);
    return TRUE;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    const auto binding = win32::FindWindowBinding(hWnd);
    if (!binding) {
        DWORD error = ERROR_INVALID_WINDOW_HANDLE;
        LRESULT result = 0;
        if (win32::IsSharedWindowHandle(hWnd) && win32::SendToOtherProcess(hWnd, Msg, wParam, lParam, result, error))
            return result;
        SetLastError(error);
        return 0;
    }
    // On the window's own thread the procedure runs at once, ahead of anything queued.
    if (binding->thread == GetCurrentThreadId()) return binding->procedure(hWnd, Msg, wParam, lParam);
    auto target = Find(binding->thread);
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Must come before the message is built: it makes sure `owner.queue` is set, and the receiver
    // answers through that pointer.
    Queue& own = OwnQueue();
    auto message = std::make_shared<SentMessage>(SentMessage{hWnd, Msg, wParam, lParam, owner.queue});
    {
        std::lock_guard guard(target->lock);
        target->sent.push_back(message);
    }
    target->arrived.notify_all();
    Wake(binding->thread);
    std::unique_lock guard(own.lock);
    // While it waits, the thread serves what others send it, and those procedures may send again
    // in turn. This message may be answered during such a nested wait; `done` keeps the fact until
    // this loop looks.
    for (;;) {
        ServeSentMessages(own, guard);
        if (message->done) return message->result;
        own.arrived.wait(guard, [&] { return message->done || !own.sent.empty(); });
    }
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    Queue& queue = OwnQueue();
    std::unique_lock guard(queue.lock);
    // Runs even when lpMsg is null, so any peek lets waiting senders go on.
    ServeSentMessages(queue, guard);
    if (!lpMsg) return FALSE;
    return Take(queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    Queue& queue = OwnQueue();
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::unique_lock guard(queue.lock);
    // The lock is held from the failed Take until the wait begins, so a post in between cannot be
    // missed. Spurious wake-ups merely cause another look.
    for (;;) {
        ServeSentMessages(queue, guard);
        if (Take(queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) break;
        // A timer falls due without a wake-up: look again in short slices while the thread has one.
        if (queue.timers.empty())
            queue.arrived.wait(guard);
        else
            queue.arrived.wait_for(guard, std::chrono::milliseconds(2));
    }
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard messages reach these queues

LRESULT DispatchMessageW(const MSG* lpMsg)
{
    // Comes before the window check, so timers without a window reach their callback too.
    if (lpMsg && lpMsg->message == WM_TIMER && lpMsg->lParam) {
        reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
        return 0;
    }
    if (!lpMsg || !lpMsg->hwnd) return 0;  // a thread message has no window to go to
    return CallWindow(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

void PostQuitMessage(int nExitCode)
{
    Queue& queue = OwnQueue();
    {
        std::lock_guard guard(queue.lock);
        queue.quitPending = true;
        queue.exitCode = nExitCode;
    }
    queue.arrived.notify_all();
    Wake(GetCurrentThreadId());
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask)
{
    if (fWaitAll || (nCount > 0 && !pHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Queue& queue = OwnQueue();
    const bool wantsMessages = (dwWakeMask & QS_POSTMESSAGE) != 0;
    const bool wantsTimers = (dwWakeMask & QS_TIMER) != 0;
    // Left unused for INFINITE, which the checks below test for first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    // Handles are looked at between short sleeps on the queue, which a posted or sent message ends at once.
    constexpr auto kSlice = std::chrono::milliseconds(2);
    for (;;) {
        for (DWORD i = 0; i < nCount; ++i) {
            // A zero timeout makes this a poll, yet success still takes the object (a mutex, an
            // auto-reset event), so the result must be returned at once. Handles win over
            // messages, and lower indexes over higher ones.
            const DWORD r = WaitForSingleObject(pHandles[i], 0);
            if (r == WAIT_FAILED) return WAIT_FAILED;
            if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return r + i;
        }
        std::unique_lock guard(queue.lock);
        ServeSentMessages(queue, guard);  // a modal wait still answers messages sent to its thread
        auto hasInput = [&] {
            return (wantsMessages && (!queue.messages.empty() || queue.quitPending)) || (wantsTimers && TimerDue(queue));
        };
        // With two handles, input is reported as WAIT_OBJECT_0 + 2.
        if (hasInput()) return WAIT_OBJECT_0 + nCount;
        const auto now = std::chrono::steady_clock::now();
        // Tested after the handles and the queue, so a timeout of 0 still gets one full look at
        // both.
        if (dwMilliseconds != INFINITE && now >= deadline) return WAIT_TIMEOUT;
        auto until = now + kSlice;
        if (dwMilliseconds != INFINITE && deadline < until) until = deadline;
        queue.arrived.wait_until(guard, until, [&] { return hasInput() || !queue.sent.empty(); });
    }
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    Queue& queue = OwnQueue();
    // Raises short periods, 0 included, to the minimum of 10 ms.
    const UINT period = uElapse < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : uElapse;
    std::lock_guard guard(queue.lock);
    for (QueueTimer& timer : queue.timers) {
        // Window and id together name a timer; setting it again restarts it in place instead of
        // adding a second one.
        if (timer.window == hWnd && timer.id == nIDEvent) {
            timer.period = period;
            timer.due = GetTickCount() + period;
            timer.callback = lpTimerFunc;
            return hWnd ? 1 : timer.id;
        }
    }
    UINT_PTR id = nIDEvent;
    if (!hWnd) {
        // Ids of timers without a window are the queue's own, above any a caller is likely to pick.
        id = 0x7FFF0000u + queue.nextTimerId++;
    }
    queue.timers.push_back(QueueTimer{hWnd, id, period, GetTickCount() + period, lpTimerFunc});
    return hWnd ? 1 : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    Queue& queue = OwnQueue();
    std::lock_guard guard(queue.lock);
    for (auto it = queue.timers.begin(); it != queue.timers.end(); ++it) {
        if (it->window == hWnd && it->id == uIDEvent) {
            queue.timers.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // extern "C"

namespace win32 {

bool HasThreadQueue(DWORD thread) { return Find(thread) != nullptr; }

void SetQueueWakeHook(QueueWakeHook hook) { wakeHook.store(hook); }

void DestroyThreadQueue()
{
    // Windows go first, so that lookups by handle stop leading here before the queue leaves the
    // table.
    CloseThreadToOtherProcesses(GetCurrentThreadId());
    UnregisterThreadWindows(GetCurrentThreadId());
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard guard(tableLock);
        ThreadQueues().erase(GetCurrentThreadId());
        // Emptying the thread's pointer lets a later call on this thread start a fresh queue; the
        // local pointer keeps the old one alive until its senders are answered.
        queue = std::move(owner.queue);
    }
    if (!queue) return;
    // Senders still waiting on this thread get 0: their window went with it.
    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard guard(queue->lock);
        // Moved out under the lock and answered after it is released, since Complete takes each
        // sender's lock.
        unanswered.swap(queue->sent);
    }
    for (auto& message : unanswered) Complete(*message, 0);
}

}  // namespace win32
