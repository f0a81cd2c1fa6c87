// Queues live in a process-wide table by thread id; a thread's queue goes away when the thread ends.
#include "platform/win32/message_queue.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/winerror.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Queue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<MSG> messages;
    bool quitPending = false;
    int exitCode = 0;
};

std::mutex tableLock;
std::map<DWORD, std::shared_ptr<Queue>>& ThreadQueues()
{
    static auto* table = new std::map<DWORD, std::shared_ptr<Queue>>;  // outlives threads ending at exit
    return *table;
}

std::shared_ptr<Queue> Find(DWORD thread)
{
    std::lock_guard guard(tableLock);
    auto it = ThreadQueues().find(thread);
    return it == ThreadQueues().end() ? nullptr : it->second;
}

struct ThreadQueueOwner {
    std::shared_ptr<Queue> queue;
    ~ThreadQueueOwner()
    {
        if (queue) win32::DestroyThreadQueue();
    }
};
thread_local ThreadQueueOwner owner;

Queue& OwnQueue()
{
    if (!owner.queue) {
        owner.queue = std::make_shared<Queue>();
        std::lock_guard guard(tableLock);
        ThreadQueues()[GetCurrentThreadId()] = owner.queue;
    }
    return *owner.queue;
}

DWORD Now()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool Passes(UINT message, UINT low, UINT high) { return (low == 0 && high == 0) || (message >= low && message <= high); }

// Takes (or only looks at) the first message that passes the filter; WM_QUIT comes once the rest is gone.
bool Take(Queue& queue, LPMSG out, UINT low, UINT high, bool remove)
{
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (!Passes(it->message, low, high)) continue;
        *out = *it;
        if (remove) queue.messages.erase(it);
        return true;
    }
    if (!queue.quitPending) return false;
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.exitCode), 0, Now(), {0, 0}};
    if (remove) queue.quitPending = false;
    return true;
}

}  // namespace

extern "C" {

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    auto queue = Find(idThread);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    {
        std::lock_guard guard(queue->lock);
        queue->messages.push_back(MSG{nullptr, Msg, wParam, lParam, Now(), {0, 0}});
    }
    queue->arrived.notify_all();
    return TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    Queue& queue = OwnQueue();
    if (!lpMsg) return FALSE;
    std::lock_guard guard(queue.lock);
    return Take(queue, lpMsg, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    Queue& queue = OwnQueue();
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::unique_lock guard(queue.lock);
    queue.arrived.wait(guard, [&] { return Take(queue, lpMsg, wMsgFilterMin, wMsgFilterMax, true); });
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard messages reach thread queues

LRESULT DispatchMessageW(const MSG*) { return 0; }  // a thread message has no window to go to

void PostQuitMessage(int nExitCode)
{
    Queue& queue = OwnQueue();
    {
        std::lock_guard guard(queue.lock);
        queue.quitPending = true;
        queue.exitCode = nExitCode;
    }
    queue.arrived.notify_all();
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    // Handles are looked at between short sleeps on the queue, which a posted message ends at once.
    constexpr auto kSlice = std::chrono::milliseconds(2);
    for (;;) {
        for (DWORD i = 0; i < nCount; ++i) {
            const DWORD r = WaitForSingleObject(pHandles[i], 0);
            if (r == WAIT_FAILED) return WAIT_FAILED;
            if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return r + i;
        }
        std::unique_lock guard(queue.lock);
        auto hasInput = [&] { return wantsMessages && (!queue.messages.empty() || queue.quitPending); };
        if (hasInput()) return WAIT_OBJECT_0 + nCount;
        const auto now = std::chrono::steady_clock::now();
        if (dwMilliseconds != INFINITE && now >= deadline) return WAIT_TIMEOUT;
        auto until = now + kSlice;
        if (dwMilliseconds != INFINITE && deadline < until) until = deadline;
        queue.arrived.wait_until(guard, until, hasInput);
    }
}

}  // extern "C"

namespace win32 {

void DestroyThreadQueue()
{
    std::lock_guard guard(tableLock);
    ThreadQueues().erase(GetCurrentThreadId());
    owner.queue.reset();
}

}  // namespace win32
