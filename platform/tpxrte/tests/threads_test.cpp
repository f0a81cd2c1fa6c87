// Thread-safe queues and the thread pool: bounds and time-outs, order across threads,
// callbacks through the event loop, discarding under waiting threads, and bad handles.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tpx::testing {
namespace {

using std::chrono::steady_clock;

// Items move through queues named by integer handles, first on the test thread alone, then between
// it and a function on the default pool. Reads and writes answer with the number of items moved or
// with an error code, so most checks compare return values. A pool function gets its data as a
// pointer to a struct on the test's stack, which the test reads for final results after waiting
// for the function to complete. Callbacks take a further step: a write from another thread only
// makes one pending, and it runs when the installing thread processes its events.
struct Threads : EngineTest {};

// A failed creation is recorded but does not stop the test; the caller then gets whatever handle
// the call left in q, which starts at 0.
int MakeQueue(int size, int itemSize) {
    KthTSQHandle q = 0;
    EXPECT_EQ(KthNewTSQ(size, itemSize, 0, &q), 0);
    return q;
}

int ItemsIn(KthTSQHandle q) {
    // Starting at -1 keeps a call that reports success but writes nothing from looking like an
    // empty queue.
    int n = -1;
    EXPECT_EQ(KthGetTSQAttribute(q, ATTR_TSQ_ITEMS_IN_QUEUE, &n), 0);
    return n;
}

TEST_F(Threads, QueueIsBoundedAndKeepsOrder) {
    KthTSQHandle q = MakeQueue(4, 2);
    const short in[6] = {1, 2, 3, 4, 5, 6};
    // A write that does not fit is cut short, not refused: of six items the first four go in and
    // the call returns 4. Items 5 and 6 are still to be sent, hence the later writes from in + 4.
    EXPECT_EQ(KthWriteTSQData(q, in, 6, 0, nullptr), 4);
    EXPECT_EQ(ItemsIn(q), 4);
    int size = 0, itemSize = 0;
    KthGetTSQAttribute(q, ATTR_TSQ_QUEUE_SIZE, &size);
    KthGetTSQAttribute(q, ATTR_TSQ_ITEM_SIZE, &itemSize);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(itemSize, 2);

    auto start = steady_clock::now();
    EXPECT_EQ(KthWriteTSQData(q, in + 4, 1, 50, nullptr), 0);   // full: the time-out passes
    // The bound is 5 ms below the time-out, so a wait that ends slightly early passes while an
    // immediate return fails.
    EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(45));

    short out[6] = {};
    // Taking 1, 2 and 3 leaves only 4 behind and frees three places, enough for 5 and 6. The queue
    // then holds 4, 5, 6, and the last read asks for six but returns those three once its 20 ms
    // are over.
    EXPECT_EQ(KthReadTSQData(q, out, 3, 0, 0), 3);
    EXPECT_EQ(KthWriteTSQData(q, in + 4, 2, 0, nullptr), 2);   // wraps round the ring
    EXPECT_EQ(KthReadTSQData(q, out + 3, 6, 20, 0), 3);         // only three there
    EXPECT_EQ(std::vector<short>(out, out + 6), (std::vector<short>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(KthDiscardTSQ(q), 0);
}

TEST_F(Threads, BadHandlesAndArgumentsGiveNegativeCodes) {
    KthTSQHandle gone = MakeQueue(2, 1);
    ASSERT_EQ(KthDiscardTSQ(gone), 0);
    char byte = 0;
    int value = 0, id = 0;
    auto callback = [](KthTSQHandle, unsigned, int, void*) {};
    // The calls run while this array is being filled, from top to bottom, so the queue has to be
    // discarded before it and the loop below merely compares. In the huge ring each factor fits an
    // int, but the product is 2^40 bytes.
    const struct { const char* call; int result; int expected; } cases[] = {
        {"new with no items", KthNewTSQ(0, 1, 0, &value), KTH_ERR_INVALID_ARGUMENT},
        {"new with a huge ring", KthNewTSQ(1 << 20, 1 << 20, 0, &value), KTH_ERR_INVALID_ARGUMENT},
        {"write to a discarded queue", KthWriteTSQData(gone, &byte, 1, 0, nullptr), KTH_ERR_INVALID_HANDLE},
        {"read from a never made queue", KthReadTSQData(9999, &byte, 1, 0, 0), KTH_ERR_INVALID_HANDLE},
        {"attribute of a discarded queue", KthGetTSQAttribute(gone, ATTR_TSQ_ITEMS_IN_QUEUE, &value),
         KTH_ERR_INVALID_HANDLE},
        {"callback on a discarded queue", KthInstallTSQCallback(gone, EVENT_TSQ_ITEMS_IN_QUEUE, 1, callback, nullptr, 0,
                                                                &id),
         KTH_ERR_INVALID_HANDLE},
        {"second discard", KthDiscardTSQ(gone), KTH_ERR_INVALID_HANDLE},
        {"other pool", KthScheduleThreadPoolFunction(7, [](void*) { return 0; }, nullptr, &id),
         KTH_ERR_INVALID_HANDLE},
        {"wait for an unknown function", KthWaitForThreadPoolFunctionCompletion(KTH_DEFAULT_THREAD_POOL_HANDLE, 4242, 0),
         KTH_ERR_INVALID_FUNCTION_ID},
        {"release an unknown function", KthReleaseThreadPoolFunctionID(KTH_DEFAULT_THREAD_POOL_HANDLE, 4242),
         KTH_ERR_INVALID_FUNCTION_ID},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;

    // These calls use a live queue, so the error must come from the argument and not from the
    // handle.
    KthTSQHandle q = MakeQueue(2, 1);
    EXPECT_EQ(KthWriteTSQData(q, nullptr, 1, 0, nullptr), KTH_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(KthReadTSQData(q, &byte, -1, 0, 0), KTH_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(KthInstallTSQCallback(q, 1, 1, callback, nullptr, 0, &id), KTH_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(KthGetTSQAttribute(q, 99, &value), KTH_ERR_INVALID_ARGUMENT);
}

// Shared between the test and its pool function without a lock: queue and count are set before
// scheduling, and the test reads threadId only after the function has completed.
struct Transfer {
    KthTSQHandle queue;
    int count;
    unsigned threadId = 0;
};

// A producer on a pool thread and the test thread as consumer, through a queue far smaller
// than the data: every item arrives, in order.
TEST_F(Threads, PoolFunctionStreamsThroughASmallQueue) {
    // With 100000 items and only 16 places, the producer cannot finish unless the consumer keeps
    // reading alongside it.
    Transfer t{MakeQueue(16, 4), 100000};
    int id = 0;
    ASSERT_EQ(KthScheduleThreadPoolFunction(
                  KTH_DEFAULT_THREAD_POOL_HANDLE,
                  [](void* data) {
                      auto* t = static_cast<Transfer*>(data);
                      t->threadId = KthGetCurrentThreadID();
                      for (int i = 0; i < t->count; i += 7) {
                          int block[7];
                          // The count is no multiple of seven: the last block starts at 99995 and
                          // holds five items.
                          int n = std::min(7, t->count - i);
                          for (int k = 0; k < n; ++k) block[k] = i + k;
                          // The endless wait matters because the result is not looked at: with a
                          // time-out, a full queue could take part of a block and leave a gap in
                          // the sequence.
                          KthWriteTSQData(t->queue, block, n, KTH_WAIT_FOREVER, nullptr);
                      }
                      return 0;
                  },
                  &t, &id),
              0);
    std::vector<int> got(static_cast<size_t>(t.count));
    for (int read = 0; read < t.count;) {
        // Reads of five against writes of seven make the two sides meet at changing places in the
        // ring. The minimum keeps the read inside the vector and never asks for items that will
        // not be sent.
        int n = KthReadTSQData(t.queue, got.data() + read, std::min(5, t.count - read), KTH_WAIT_FOREVER, 0);
        // A result of zero or less would not move the loop forward, so the test ends here instead
        // of spinning.
        ASSERT_GT(n, 0);
        read += n;
    }
    for (int i = 0; i < t.count; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
    // Having read every item does not mean the function has returned; this wait does, and it makes
    // threadId ready to read.
    EXPECT_EQ(KthWaitForThreadPoolFunctionCompletion(KTH_DEFAULT_THREAD_POOL_HANDLE, id, 0), 0);
    EXPECT_NE(t.threadId, 0u);
    EXPECT_NE(t.threadId, KthGetCurrentThreadID());
    EXPECT_EQ(KthGetCurrentThreadID(), KthGetCurrentThreadID());
    EXPECT_EQ(KthReleaseThreadPoolFunctionID(KTH_DEFAULT_THREAD_POOL_HANDLE, id), 0);
    // The first release gave the id up, so the second finds no such function.
    EXPECT_EQ(KthReleaseThreadPoolFunctionID(KTH_DEFAULT_THREAD_POOL_HANDLE, id), KTH_ERR_INVALID_FUNCTION_ID);
    KthDiscardTSQ(t.queue);
}

TEST_F(Threads, DiscardWakesAWaitingReader) {
    // The fields are atomic because the pool thread writes them while the test thread polls. The
    // result starts at 1, what a successful read of one item would return, so only a real discard
    // code passes.
    struct Reader { KthTSQHandle queue; std::atomic<bool> started{false}; std::atomic<int> result{1}; } r{MakeQueue(4, 1)};
    int id = 0;
    ASSERT_EQ(KthScheduleThreadPoolFunction(
                  KTH_DEFAULT_THREAD_POOL_HANDLE,
                  [](void* data) {
                      auto* r = static_cast<Reader*>(data);
                      char c;
                      r->started = true;
                      r->result = KthReadTSQData(r->queue, &c, 1, KTH_WAIT_FOREVER, 0);
                      return 0;
                  },
                  &r, &id),
              0);
    while (!r.started) std::this_thread::yield();
    // The flag is set just before the read call, so it cannot show that the reader is already
    // waiting; the pause gives it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(KthDiscardTSQ(r.queue), 0);
    EXPECT_EQ(KthWaitForThreadPoolFunctionCompletion(KTH_DEFAULT_THREAD_POOL_HANDLE, id, 0), 0);
    EXPECT_EQ(r.result, KTH_ERR_QUEUE_DISCARDED);
    KthReleaseThreadPoolFunctionID(KTH_DEFAULT_THREAD_POOL_HANDLE, id);
}

// Both vectors grow by one entry per callback, so equal indexes belong to the same call.
struct CallbackLog {
    std::vector<int> values;
    std::vector<unsigned> threads;
};

TEST_F(Threads, CallbackRunsOnTheInstallingThreadThroughTheEventLoop) {
    KthTSQHandle q = MakeQueue(8, 1);
    CallbackLog log;
    int id = 0;
    ASSERT_EQ(KthInstallTSQCallback(
                  q, EVENT_TSQ_ITEMS_IN_QUEUE, 3,
                  [](KthTSQHandle, unsigned event, int value, void* data) {
                      auto* log = static_cast<CallbackLog*>(data);
                      // An unexpected event is logged as -1, which makes the comparison of values
                      // fail.
                      log->values.push_back(event == EVENT_TSQ_ITEMS_IN_QUEUE ? value : -1);
                      log->threads.push_back(KthGetCurrentThreadID());
                  },
                  &log, 0, &id),
              0);
    struct Writer { KthTSQHandle queue; } w{q};
    int fn = 0;
    ASSERT_EQ(KthScheduleThreadPoolFunction(
                  KTH_DEFAULT_THREAD_POOL_HANDLE,
                  [](void* data) {
                      auto* w = static_cast<Writer*>(data);
                      KthWriteTSQData(w->queue, "a", 1, 0, nullptr);    // below the threshold
                      KthWriteTSQData(w->queue, "bc", 2, 0, nullptr);   // reaches it
                      KthWriteTSQData(w->queue, "d", 1, 0, nullptr);    // folded into the pending call
                      return 0;
                  },
                  &w, &fn),
              0);
    // Waiting for all three writes settles the item count before the event loop gets its turn.
    KthWaitForThreadPoolFunctionCompletion(KTH_DEFAULT_THREAD_POOL_HANDLE, fn, 0);
    KthReleaseThreadPoolFunctionID(KTH_DEFAULT_THREAD_POOL_HANDLE, fn);
    EXPECT_TRUE(log.values.empty());   // nothing runs outside the event loop
    ProcessSystemEvents();
    // The count went 1, 3, 4. One entry holding 4 shows that the call was made once and reports
    // the later count, not the 3 that triggered it.
    EXPECT_EQ(log.values, std::vector<int>{4});
    EXPECT_EQ(log.threads, std::vector<unsigned>{KthGetCurrentThreadID()});

    // From a thread without the event loop a callback cannot be installed.
    int result = 0;
    // The join makes it sound to capture locals by reference and to read the plain int afterwards.
    std::thread([&] {
        result = KthInstallTSQCallback(q, EVENT_TSQ_ITEMS_IN_QUEUE, 1, [](KthTSQHandle, unsigned, int, void*) {},
                                       nullptr, 0, &id);
    }).join();
    EXPECT_EQ(result, KTH_ERR_WRONG_THREAD);
    KthDiscardTSQ(q);
}

}  // namespace
}  // namespace tpx::testing
