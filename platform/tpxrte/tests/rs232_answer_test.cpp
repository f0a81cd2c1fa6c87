// The device's answer to what the program wrote, while the program's own thread takes it from the device:
// every byte once and in order, a busy program that loses nothing, a full queue, a lost device and a
// blocking read after a write.
#include <time.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pty_support.h"
#include "test_support.h"

namespace tpx::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Seen {
    std::string bytes;
    int errors = 0;
    int calls = 0;
    bool read = true;   // the callback takes what waits
};

Seen& S() {
    static Seen s;
    return s;
}

void Callback(int port, int mask, void*) {
    ++S().calls;
    if (mask & LWRS_ERR) ++S().errors;
    if (!S().read) return;
    char buf[8192];
    while (GetInQLen(port) > 0) {
        int got = ComRd(port, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(GetInQLen(port))));
        if (got <= 0) return;
        S().bytes.append(buf, static_cast<size_t>(got));
    }
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the event loop as the program does, sleeping until something happens, for a while of real time.
void RunLoopFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string Numbered(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) text += "L" + std::to_string(100000 + i) + "\r";
    return text;
}

struct Rs232AnswerTest : EngineTest {
    void Open(int queue) {
        ASSERT_FALSE(pty.slave.empty());
        ports.Link(7, pty.slave);
        ASSERT_EQ(OpenComConfig(7, "", 921600, NOPARITY, 8, 1, queue, 512), 0);
    }
    void SetUp() override {
        EngineTest::SetUp();
        S() = Seen{};
    }
    PortsFolderFixture ports;
    Pty pty;
};

// A request and answer game as the download protocols play it: the callback asks again as soon as an
// answer is whole. Answers come in one piece, in two with a pause, larger than one read of the device, and
// with more behind them after the program has stopped talking.
TEST_F(Rs232AnswerTest, EveryAnswerReachesTheCallbackOnceAndInOrder) {
    Open(65536);
    struct Shape {
        const char* name;
        std::string first, second;
        std::chrono::milliseconds pause;
    };
    const Shape shapes[] = {
        {"one piece", ".\r", "", std::chrono::milliseconds(0)},
        {"two pieces", "4", "2.\r", std::chrono::milliseconds(3)},
        {"larger than a read", Numbered(0, 900), "", std::chrono::milliseconds(0)},
        {"more after the window", ".\r", Numbered(900, 50), std::chrono::milliseconds(120)},
    };
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, Callback, nullptr), 0);
    std::string expected;
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 20; ++round) {
            const std::string ask = "ask " + std::to_string(round) + "\r";
            std::thread device([&] {
                EXPECT_EQ(pty.Receive(ask.size()), ask) << shape.name;
                pty.Send(shape.first);
                if (shape.second.empty()) return;
                std::this_thread::sleep_for(shape.pause);
                pty.Send(shape.second);
            });
            ASSERT_EQ(ComWrt(7, ask.data(), ask.size()), static_cast<int>(ask.size()));
            expected += shape.first + shape.second;
            const bool whole = WaitUntil([&] { return S().bytes.size() >= expected.size(); });
            device.join();
            ASSERT_TRUE(whole) << shape.name << " round " << round << ": " << S().bytes.size() << " of "
                               << expected.size();
            ASSERT_EQ(S().bytes, expected) << shape.name << " round " << round;
        }
    }
    RunLoopFor(std::chrono::milliseconds(80));
    EXPECT_EQ(S().bytes, expected);
}

// Right after a write the program is busy and runs no event loop: the device's bytes still leave the device
// for the input queue (a device writing far more than the line holds finishes), whole and in order.
TEST_F(Rs232AnswerTest, ABusyProgramAfterAWriteLosesNothing) {
    Open(200000);
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, Callback, nullptr), 0);
    const std::string flood = Numbered(0, 12000);   // 96,000 bytes
    std::atomic<bool> sent{false};
    std::thread device([&] {
        pty.Receive(4);
        pty.Send(flood);   // blocks while nobody takes the bytes from the line
        sent = true;
    });
    ASSERT_EQ(ComWrt(7, "ask\r", 4), 4);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!sent && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(sent) << "the device could not write while the program was busy";
    device.join();
    // The device's last bytes may still be on the line for a moment: still no event loop while they come in.
    const int whole = static_cast<int>(flood.size());
    const auto queued = Clock::now() + std::chrono::seconds(10);
    while (GetInQLen(7) < whole && Clock::now() < queued) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GetInQLen(7), whole);
    ASSERT_TRUE(WaitUntil([&] { return S().bytes.size() >= flood.size(); }));
    EXPECT_EQ(S().bytes, flood);
}

// A small queue fills with an answer the callback leaves waiting: the event loop does not spin on the
// readable device, and once the program reads, every byte comes in order.
TEST_F(Rs232AnswerTest, AFullQueueKeepsTheRestOnTheLineAndTheLoopRests) {
    Open(64);
    S().read = false;
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, Callback, nullptr), 0);
    const std::string answer = Numbered(0, 100);
    ASSERT_EQ(ComWrt(7, "ask\r", 4), 4);
    pty.Receive(4);
    pty.Send(answer);
    const double cpu = ThreadCpuSeconds();
    RunLoopFor(std::chrono::milliseconds(300));
    EXPECT_LT(ThreadCpuSeconds() - cpu, 0.15) << "the event loop spun on a full queue";
    EXPECT_EQ(GetInQLen(7), 64);
    EXPECT_GE(S().calls, 1);
    ASSERT_EQ(InstallComCallback(7, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(SetComTime(7, 2.0), 0);
    std::string got(answer.size(), '\0');
    ASSERT_EQ(ComRd(7, got.data(), got.size()), static_cast<int>(answer.size()));
    EXPECT_EQ(got, answer);
}

// The device goes away while the program waits for its answer: the callback hears of it once and the event
// loop does not spin on the hung-up line.
TEST_F(Rs232AnswerTest, ADeviceLostWhileAnAnswerIsAwaitedIsToldOnce) {
    Open(4096);
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, Callback, nullptr), 0);
    ASSERT_EQ(ComWrt(7, "ask\r", 4), 4);
    pty.Receive(4);
    pty.Send(".");
    ASSERT_TRUE(WaitUntil([] { return S().bytes == "."; }));   // a hang-up drops what the line still holds
    pty.Close();
    ASSERT_TRUE(WaitUntil([] { return S().errors > 0; }));
    const double cpu = ThreadCpuSeconds();
    RunLoopFor(std::chrono::milliseconds(300));
    EXPECT_LT(ThreadCpuSeconds() - cpu, 0.15) << "the event loop spun on a lost device";
    EXPECT_EQ(S().errors, 1);
    EXPECT_EQ(S().bytes, ".");
    EXPECT_EQ(ComWrt(7, "x", 1), kRS232PortLost);
    EXPECT_EQ(CloseCom(7), 0);
}

// A read that waits right after a write, with a callback installed, takes the answer as it comes, and one
// that gets none ends at its time-out.
TEST_F(Rs232AnswerTest, ABlockingReadAfterAWriteGetsTheAnswer) {
    Open(4096);
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, Callback, nullptr), 0);
    ASSERT_EQ(SetComTime(7, 3.0), 0);
    std::thread device([&] {
        pty.Receive(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.Send("VAL 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        pty.Send("2\rrest");
    });
    ASSERT_EQ(ComWrt(7, "ask\r", 4), 4);
    char line[64] = {};
    const int n = ComRdTerm(7, line, sizeof line, '\r');
    device.join();
    ASSERT_EQ(n, 6);
    EXPECT_EQ(std::string(line, 6), "VAL 12");
    ASSERT_TRUE(WaitUntil([] { return S().bytes == "rest"; })) << S().bytes;

    ASSERT_EQ(SetComTime(7, 0.3), 0);
    ASSERT_EQ(ComWrt(7, "ask\r", 4), 4);
    const auto start = Clock::now();
    EXPECT_EQ(ComRd(7, line, 1), 0);
    EXPECT_EQ(ReturnRS232Err(), kRS232Timeout);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(waited, 0.25);
    EXPECT_LT(waited, 2.0);
}

}  // namespace
}  // namespace tpx::testing
