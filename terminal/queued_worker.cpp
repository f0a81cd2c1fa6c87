// Queued serial worker: the pool thread reads the port into the received queues and writes
// what the send queues hold; the queue callback takes received blocks on the event loop.
#include "terminal/queued_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/tpxrte/tpxrte.h"
#include "terminal/serial_link.h"

// Moves serial traffic between a pool thread, which alone reads and writes the port while it runs,
// and the event loop's thread. Each direction has a queue of lengths and a queue of bytes, and a
// block's length always goes in before its bytes, so the reader can cut the byte stream back into
// blocks. Queues and callback must exist before the thread starts, and the thread must have ended
// before they are discarded. EmpfangEnde is the stop signal between the two.
std::atomic<int> EmpfangEnde;
int threadEmpfang_id;
int EmpfangRS232Daten_ID;
void (*worker_received)(const char* bytes, int count);

namespace {

struct worker_queues {
    KthTSQHandle rxBytes = 0, rxLengths = 0, txBytes = 0, txLengths = 0;
};
worker_queues wq;
int worker_port;

constexpr int WORKER_IDLE_MS = 100;

void log_length(uint32_t length) {
    std::printf("%u\r\n", length);
    std::fflush(stdout);
}

// A block on its way through a pair of queues (a length, then its bytes).
struct worker_block {
    uint32_t length = 0;   // 0 = none in flight
    uint32_t done = 0;
    bool lengthMoved = false;
};

// The worker never blocks on a queue: the event loop's thread may itself wait in sendCom for
// room that only the worker makes, while received blocks wait for that thread's callback.
// Both say whether anything moved.
bool push_received(worker_block& b, const char* bytes) {
    bool moved = false;
    // The length goes out once per block; the flag keeps a retry after a full queue from writing
    // it again.
    if (!b.lengthMoved) {
        if (KthWriteTSQData(wq.rxLengths, &b.length, 1, 0, nullptr) != 1) return false;
        b.lengthMoved = moved = true;
    }
    int n = KthWriteTSQData(wq.rxBytes, bytes + b.done, static_cast<int>(b.length - b.done), 0, nullptr);
    if (n <= 0) return moved;
    // A block may need several turns: the byte queue holds 1000 items, so 4095 bytes pass in
    // portions as the callback makes room.
    b.done += static_cast<uint32_t>(n);
    // Resetting the length to 0 also allows the worker to read the port again.
    if (b.done == b.length) b = worker_block{};
    return true;
}

bool pull_sent(worker_block& b, char* bytes, size_t size) {
    bool moved = false;
    if (b.length == 0) {
        int pending = 0;
        KthGetTSQAttribute(wq.txLengths, ATTR_TSQ_ITEMS_IN_QUEUE, &pending);
        if (pending <= 0 || KthReadTSQData(wq.txLengths, &b.length, 1, 0, 0) != 1) return false;
        // sendCom caps its texts at the same RX_QUEUE_SIZE, so lengths and bytes stay in step.
        if (b.length > size) b.length = static_cast<uint32_t>(size);
        b.done = 0;
        moved = true;
    }
    int n = KthReadTSQData(wq.txBytes, bytes + b.done, static_cast<int>(b.length - b.done), 0, 0);
    if (n > 0) {
        b.done += static_cast<uint32_t>(n);
        moved = true;
    }
    // The port gets the text in one piece, only after all its bytes have been collected.
    if (b.done == b.length) {
        ComWrt(worker_port, bytes, b.length);
        b = worker_block{};
    }
    return moved;
}

int EmpfangRS232Daten(void*) {
    static char received[WORKER_BLOCK_SIZE];
    static char sent[RX_QUEUE_SIZE];
    worker_block rx, tx;
    while (!EmpfangEnde) {
        bool moved = false;
        // The buffer may be refilled only when no block is in flight, since push_received still
        // reads from it.
        if (rx.length == 0) {
            int waiting = GetInQLen(worker_port);
            int got = waiting > 0 ? ComRd(worker_port, received, static_cast<size_t>(std::min(waiting, WORKER_BLOCK_SIZE))) : 0;
            if (got > 0) {
                rx.length = static_cast<uint32_t>(got);
                log_length(rx.length);
            }
        }
        if (rx.length) moved |= push_received(rx, received);
        moved |= pull_sent(tx, sent, sizeof sent);
        // Idle turns wait; a block in flight goes on at once.
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(WORKER_IDLE_MS));
    }
    return 0;
}

void empfangs_tsq_cb(KthTSQHandle, unsigned int, int, void*) {
    static char block[WORKER_BLOCK_SIZE];
    int lengths = 0;
    // Loops because several blocks may be waiting by the time the callback runs.
    while (KthGetTSQAttribute(wq.rxLengths, ATTR_TSQ_ITEMS_IN_QUEUE, &lengths) == 0 && lengths > 0) {
        uint32_t length = 0;
        if (KthReadTSQData(wq.rxLengths, &length, 1, 0, 0) != 1) return;
        if (length > sizeof block) length = sizeof block;
        // Waiting is needed: the length can arrive well before the last bytes, and this read makes
        // the room the worker needs to deliver them.
        int got = KthReadTSQData(wq.rxBytes, block, static_cast<int>(length), KTH_WAIT_FOREVER, 0);
        if (got < 0) return;
        log_length(length);
        if (worker_received) worker_received(block, got);
    }
}

void discard_worker_queues() {
    // Skips handles that are 0, so it also cleans up after open_com failed halfway.
    for (KthTSQHandle* q : {&wq.rxBytes, &wq.rxLengths, &wq.txBytes, &wq.txLengths}) {
        if (*q) KthDiscardTSQ(*q);
        *q = 0;
    }
}

}  // namespace

int open_com(int port, int baud) {
    int result = OpenComConfig(port, "", baud, 0, 8, 1, 4096, 4096);
    if (result < 0) return result;
    SetComTime(port, 0.01);
    worker_port = port;
    // The chain stops at the first error and keeps its code in result. The item sizes are 1 for
    // bytes and 4 for the uint32_t lengths.
    if ((result = KthNewTSQ(WORKER_QUEUE_ITEMS, 1, 0, &wq.rxBytes)) < 0 ||
        (result = KthNewTSQ(WORKER_QUEUE_ITEMS, 4, 0, &wq.rxLengths)) < 0 ||
        (result = KthNewTSQ(WORKER_QUEUE_ITEMS, 1, 0, &wq.txBytes)) < 0 ||
        (result = KthNewTSQ(WORKER_QUEUE_ITEMS, 4, 0, &wq.txLengths)) < 0 ||
        (result = KthInstallTSQCallback(wq.rxBytes, EVENT_TSQ_ITEMS_IN_QUEUE, 1, empfangs_tsq_cb, nullptr,
                                        KthGetCurrentThreadID(), &EmpfangRS232Daten_ID)) < 0) {
        discard_worker_queues();
        CloseCom(port);
        return result;
    }
    // Cleared before scheduling; a 1 left by an earlier close_com would end the new thread at
    // once.
    EmpfangEnde = 0;
    KthScheduleThreadPoolFunction(KTH_DEFAULT_THREAD_POOL_HANDLE, EmpfangRS232Daten, nullptr, &threadEmpfang_id);
    isinit = 1;
    aktcomisopen = 1;
    return 0;
}

void close_com(int port) {
    if (isinit != 1) return;
    isinit = 0;
    EmpfangEnde = 1;
    // The thread uses queues and port until it returns, so both are released only after this wait.
    KthWaitForThreadPoolFunctionCompletion(KTH_DEFAULT_THREAD_POOL_HANDLE, threadEmpfang_id, 0);
    KthReleaseThreadPoolFunctionID(KTH_DEFAULT_THREAD_POOL_HANDLE, threadEmpfang_id);
    discard_worker_queues();
    CloseCom(port);
}

void sendCom(const char* text) {
    if (isinit != 1) return;
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    if (length > RX_QUEUE_SIZE) length = RX_QUEUE_SIZE;
    // Length first, as pull_sent expects. Both writes wait while their queue is full, until the
    // worker has taken something out.
    KthWriteTSQData(wq.txLengths, &length, 1, KTH_WAIT_FOREVER, nullptr);
    KthWriteTSQData(wq.txBytes, text, static_cast<int>(length), KTH_WAIT_FOREVER, nullptr);
}
