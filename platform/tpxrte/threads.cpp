// Thread-safe queues (bounded rings of fixed-size items with blocking reads and writes and a
// callback through the event loop) and the default thread pool.
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tpxrte/engine_state.h"
#include "platform/tpxrte/tpxrte.h"

namespace {

using Clock = std::chrono::steady_clock;

// The mutex guards the ring, the counters and the callback fields. The handle, capacity and item
// size are set before the queue enters the table and stay fixed, so they are read without it.
struct ThreadSafeQueue {
    int handle = 0;
    int capacity = 0;
    int itemSize = 0;
    std::mutex mutex;
    // Readers and writers wait on this one condition, so changes use notify_all; a single wake-up
    // could reach a thread that still cannot proceed.
    std::condition_variable changed;
    std::vector<char> ring;
    int head = 0;     // index of the oldest item
    int count = 0;
    bool discarded = false;
    // Items-in-queue callback.
    KthTSQCallbackPtr callback = nullptr;
    void* callbackData = nullptr;
    int threshold = 0;
    // Set by the write that decides to post a call and cleared when RunQueueCallback starts, so
    // further writes in between post no second call.
    bool callPending = false;
};

struct QueueTable {
    std::mutex mutex;
    std::map<int, std::shared_ptr<ThreadSafeQueue>> queues;
    int next = 1;
};

QueueTable& Queues() {
    static QueueTable table;
    return table;
}

// Hands out a shared reference, so a queue stays alive for a thread still using it after another
// has discarded it. The table lock is released before the caller takes the queue's own mutex.
std::shared_ptr<ThreadSafeQueue> FindQueue(KthTSQHandle handle) {
    std::lock_guard lock(Queues().mutex);
    auto it = Queues().queues.find(handle);
    return it == Queues().queues.end() ? nullptr : it->second;
}

// Waits for the predicate up to the time-out (negative = for ever); false when it passed.
template <typename Predicate>
bool WaitFor(ThreadSafeQueue& q, std::unique_lock<std::mutex>& lock, int timeoutMs, Clock::time_point start,
             Predicate ready) {
    if (timeoutMs < 0) {
        q.changed.wait(lock, ready);
        return true;
    }
    // The deadline counts from the caller's start, not from this wait, so repeated waits in one
    // transfer share a single time-out. With 0 the predicate is tested without blocking.
    return q.changed.wait_until(lock, start + std::chrono::milliseconds(timeoutMs), ready);
}

// Runs from the event loop and looks the queue up by handle, so a call posted before a discard
// ends quietly here.
void RunQueueCallback(int handle) {
    auto q = FindQueue(handle);
    if (!q) return;
    KthTSQCallbackPtr callback;
    void* data;
    int items;
    {
        std::lock_guard lock(q->mutex);
        q->callPending = false;
        // Readers may have drained the queue since the call was posted, so the threshold is tested
        // again. With callPending already cleared, a later write can post anew.
        if (q->discarded || !q->callback || q->count < q->threshold) return;
        callback = q->callback;
        data = q->callbackData;
        items = q->count;
    }
    // Called without the mutex, because the callback may read from this same queue and would
    // otherwise block on it.
    callback(handle, EVENT_TSQ_ITEMS_IN_QUEUE, items, data);
}

// ---- pool ---------------------------------------------------------------------------------

struct PoolFunction {
    KthThreadFunctionPtr function = nullptr;
    void* data = nullptr;
    bool done = false;
};

struct ThreadPool {
    std::mutex mutex;
    std::condition_variable work, finished;
    std::deque<std::shared_ptr<PoolFunction>> pending;
    std::map<int, std::shared_ptr<PoolFunction>> functions;
    // Threads inside the wait below, including those notified but not yet running again.
    int idle = 0;
    int next = 1;

    // The loop of one worker thread. It holds the mutex except while waiting and while running a
    // function.
    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            work.wait(lock, [this] { return !pending.empty(); });
            --idle;
            // The worker keeps its own reference, so releasing the function's ID while it runs
            // does not destroy the entry.
            auto f = pending.front();
            pending.pop_front();
            lock.unlock();
            f->function(f->data);
            lock.lock();
            f->done = true;
            finished.notify_all();
        }
    }
};

ThreadPool& Pool() {
    // Its threads wait for work until the process ends; they are never joined.
    static ThreadPool* pool = new ThreadPool;
    return *pool;
}

}  // namespace

namespace tpx::detail {

void DiscardAllThreadSafeQueues() {
    // The handles are copied first because KthDiscardTSQ locks the same table mutex and erases
    // from the map being walked.
    std::vector<int> handles;
    {
        std::lock_guard lock(Queues().mutex);
        for (auto& [handle, q] : Queues().queues) handles.push_back(handle);
    }
    for (int handle : handles) KthDiscardTSQ(handle);
}

}  // namespace tpx::detail

extern "C" {

int KthNewTSQ(int queueSize, int itemSize, int, KthTSQHandle* queue) {
    if (queueSize <= 0 || itemSize <= 0 || !queue) return KTH_ERR_INVALID_ARGUMENT;
    // Multiplied as 64-bit, since 65536 items of 65536 bytes would overflow an int. The ring may
    // take at most 1 GiB.
    if (static_cast<long long>(queueSize) * itemSize > (1LL << 30)) return KTH_ERR_INVALID_ARGUMENT;
    auto q = std::make_shared<ThreadSafeQueue>();
    q->capacity = queueSize;
    q->itemSize = itemSize;
    q->ring.resize(static_cast<size_t>(queueSize) * static_cast<size_t>(itemSize));
    std::lock_guard lock(Queues().mutex);
    q->handle = Queues().next++;
    Queues().queues[q->handle] = q;
    *queue = q->handle;
    return 0;
}

// Copies items in as room appears and returns how many were written, which is fewer than asked
// after a time-out. The mutex is free during each wait, so items of several writers can
// interleave.
int KthWriteTSQData(KthTSQHandle queue, const void* buffer, int numItems, int timeoutMs, int* itemsFlushed) {
    if (itemsFlushed) *itemsFlushed = 0;
    auto q = FindQueue(queue);
    if (!q) return KTH_ERR_INVALID_HANDLE;
    if (numItems < 0 || (numItems > 0 && !buffer)) return KTH_ERR_INVALID_ARGUMENT;
    const char* from = static_cast<const char*>(buffer);
    const auto start = Clock::now();
    int written = 0;
    bool post = false;
    std::unique_lock lock(q->mutex);
    while (written < numItems) {
        if (!WaitFor(*q, lock, timeoutMs, start, [&] { return q->discarded || q->count < q->capacity; })) break;
        if (q->discarded) return KTH_ERR_QUEUE_DISCARDED;
        int room = std::min(q->capacity - q->count, numItems - written);
        for (int i = 0; i < room; ++i) {
            // The first free slot follows the newest item and wraps: with capacity 4, head 3 and
            // count 2 it is (3 + 2) % 4 = 1.
            int slot = (q->head + q->count) % q->capacity;
            std::memcpy(&q->ring[static_cast<size_t>(slot) * q->itemSize],
                        from + static_cast<size_t>(written + i) * q->itemSize, static_cast<size_t>(q->itemSize));
            ++q->count;
        }
        written += room;
        q->changed.notify_all();
        // Tested after each batch, while the mutex still protects callPending; the posting itself
        // waits until the mutex is released.
        if (q->callback && !q->callPending && q->count >= q->threshold) post = q->callPending = true;
    }
    lock.unlock();
    if (post) {
        int handle = q->handle;
        tpx::detail::PostToEventLoop([handle] { RunQueueCallback(handle); });
    }
    return written;
}

// Mirror of KthWriteTSQData: takes the oldest items first, waits for more until the deadline and
// returns the number read.
int KthReadTSQData(KthTSQHandle queue, void* buffer, int numItems, int timeoutMs, unsigned int) {
    auto q = FindQueue(queue);
    if (!q) return KTH_ERR_INVALID_HANDLE;
    if (numItems < 0 || (numItems > 0 && !buffer)) return KTH_ERR_INVALID_ARGUMENT;
    char* to = static_cast<char*>(buffer);
    const auto start = Clock::now();
    int read = 0;
    std::unique_lock lock(q->mutex);
    while (read < numItems) {
        if (!WaitFor(*q, lock, timeoutMs, start, [&] { return q->discarded || q->count > 0; })) break;
        if (q->discarded) return KTH_ERR_QUEUE_DISCARDED;
        int take = std::min(q->count, numItems - read);
        for (int i = 0; i < take; ++i) {
            std::memcpy(to + static_cast<size_t>(read + i) * q->itemSize,
                        &q->ring[static_cast<size_t>(q->head) * q->itemSize], static_cast<size_t>(q->itemSize));
            q->head = (q->head + 1) % q->capacity;
            --q->count;
        }
        read += take;
        // Wakes writers waiting for the room just freed.
        q->changed.notify_all();
    }
    return read;
}

int KthGetTSQAttribute(KthTSQHandle queue, int attribute, void* value) {
    auto q = FindQueue(queue);
    if (!q) return KTH_ERR_INVALID_HANDLE;
    if (!value) return KTH_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(q->mutex);
    switch (attribute) {
        case ATTR_TSQ_ITEMS_IN_QUEUE: *static_cast<int*>(value) = q->count; return 0;
        case ATTR_TSQ_QUEUE_SIZE: *static_cast<int*>(value) = q->capacity; return 0;
        case ATTR_TSQ_ITEM_SIZE: *static_cast<int*>(value) = q->itemSize; return 0;
        default: return KTH_ERR_INVALID_ARGUMENT;
    }
}

// Installing again replaces the earlier callback. Only writes test the threshold, so items already
// queued trigger nothing until the next write.
int KthInstallTSQCallback(KthTSQHandle queue, unsigned int event, int threshold, KthTSQCallbackPtr callback,
                          void* callbackData, unsigned int threadId, int* callbackId) {
    auto q = FindQueue(queue);
    if (!q) return KTH_ERR_INVALID_HANDLE;
    if (event != EVENT_TSQ_ITEMS_IN_QUEUE || threshold <= 0 || !callback) return KTH_ERR_INVALID_ARGUMENT;
    tpx::detail::EnsureApplication();
    tpx::detail::PrepareEventLoopMailbox();
    bool onLoop = QThread::currentThread() == QCoreApplication::instance()->thread();
    // Callbacks run on the event loop's thread, so the caller must be that thread, and threadId
    // must be 0 or its own ID.
    if (!onLoop || (threadId != 0 && threadId != KthGetCurrentThreadID())) return KTH_ERR_WRONG_THREAD;
    std::lock_guard lock(q->mutex);
    q->callback = callback;
    q->callbackData = callbackData;
    q->threshold = threshold;
    if (callbackId) *callbackId = 1;
    return 0;
}

// Removes the handle first, so new calls fail to find the queue, then marks it discarded and wakes
// blocked readers and writers, which return KTH_ERR_QUEUE_DISCARDED.
int KthDiscardTSQ(KthTSQHandle queue) {
    std::shared_ptr<ThreadSafeQueue> q;
    {
        std::lock_guard lock(Queues().mutex);
        auto it = Queues().queues.find(queue);
        if (it == Queues().queues.end()) return KTH_ERR_INVALID_HANDLE;
        q = it->second;
        Queues().queues.erase(it);
    }
    std::lock_guard lock(q->mutex);
    q->discarded = true;
    q->changed.notify_all();
    return 0;
}

int KthScheduleThreadPoolFunction(int poolHandle, KthThreadFunctionPtr function, void* functionData,
                                  int* functionId) {
    if (poolHandle != KTH_DEFAULT_THREAD_POOL_HANDLE) return KTH_ERR_INVALID_HANDLE;
    if (!function) return KTH_ERR_INVALID_ARGUMENT;
    ThreadPool& pool = Pool();
    auto f = std::make_shared<PoolFunction>();
    f->function = function;
    f->data = functionData;
    std::lock_guard lock(pool.mutex);
    int id = pool.next++;
    pool.functions[id] = f;
    pool.pending.push_back(f);
    // Idle threads may already be owed to earlier entries, so the whole backlog is compared: with
    // one idle thread and two pending functions, another thread starts. The new thread blocks on
    // the mutex until this call returns.
    if (pool.idle < static_cast<int>(pool.pending.size())) {
        std::thread([&pool] { pool.Run(); }).detach();
    }
    pool.work.notify_one();
    if (functionId) *functionId = id;
    return 0;
}

int KthWaitForThreadPoolFunctionCompletion(int poolHandle, int functionId, int) {
    if (poolHandle != KTH_DEFAULT_THREAD_POOL_HANDLE) return KTH_ERR_INVALID_HANDLE;
    ThreadPool& pool = Pool();
    std::unique_lock lock(pool.mutex);
    auto it = pool.functions.find(functionId);
    if (it == pool.functions.end()) return KTH_ERR_INVALID_FUNCTION_ID;
    // Holds the entry itself, so the wait stays valid if another thread releases the ID meanwhile.
    // A finished function keeps its ID until released, and waiting on it returns at once.
    auto f = it->second;
    pool.finished.wait(lock, [&] { return f->done; });
    return 0;
}

// Only forgets the ID. A function still pending or running is carried to its end by the references
// of the pending list and the worker.
int KthReleaseThreadPoolFunctionID(int poolHandle, int functionId) {
    if (poolHandle != KTH_DEFAULT_THREAD_POOL_HANDLE) return KTH_ERR_INVALID_HANDLE;
    ThreadPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    return pool.functions.erase(functionId) ? 0 : KTH_ERR_INVALID_FUNCTION_ID;
}

unsigned int KthGetCurrentThreadID(void) {
    static std::atomic<unsigned int> next{1};
    // Each thread draws its number on its first call and keeps it. Numbering starts at 1, leaving
    // 0 for KthInstallTSQCallback callers that name no thread.
    thread_local unsigned int id = next++;
    return id;
}

}  // extern "C"
