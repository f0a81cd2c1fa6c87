// The queued serial worker on a pseudo-terminal: bytes move both ways in order through the
// four queues, lengths are logged on the standard output, and closing joins the worker.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/queued_worker.h"

namespace dorvex_test {
namespace {

std::string worker_rx_log;

class QueuedWorker : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        tpx::UseRealClock();   // the worker reads the port from its own thread
        worker_rx_log.clear();
        worker_received = [](const char* bytes, int count) { worker_rx_log.append(bytes, static_cast<size_t>(count)); };
    }
    void TearDown() override {
        close_com(7);
        worker_received = nullptr;
        DorvexTest::TearDown();
    }
};

std::string Pattern(size_t size, int seed) {
    std::string s;
    for (size_t i = 0; i < size; ++i) s += static_cast<char>('!' + (i * 7 + static_cast<size_t>(seed)) % 90);
    return s;
}

TEST_F(QueuedWorker, MovesBytesBothWaysInOrderAndJoinsOnClose) {
    DeviceSim& sim = StartSim(7);
    testing::internal::CaptureStdout();
    ASSERT_EQ(open_com(7, 115200), 0);
    EXPECT_EQ(isinit, 1);
    EXPECT_EQ(aktcomisopen, 1);

    // Received: a short line and a block larger than the worker's read and the queues.
    const std::string fromDevice = "hello\r\n" + Pattern(9000, 1);
    ASSERT_TRUE(sim.Send(fromDevice.substr(0, 7)));
    ASSERT_TRUE(sim.Send(fromDevice.substr(7)));
    // Sent: texts longer than the send queue too.
    const std::string first = "ping\r\n", second = Pattern(2500, 2);
    sendCom(first.c_str());
    sendCom(second.c_str());
    EXPECT_EQ(sim.WaitReceived(first.size() + second.size(), 10.0), first + second);
    EXPECT_TRUE(PumpUntil([&] { return worker_rx_log.size() >= fromDevice.size(); }, 10.0));
    EXPECT_TRUE(worker_rx_log == fromDevice);

    close_com(7);
    EXPECT_EQ(isinit, 0);
    EXPECT_LT(GetInQLen(7), 0);   // the port is closed
    sendCom("after close");      // nothing happens
    const std::string log = testing::internal::GetCapturedStdout();

    // Every block is logged by the worker and again by the queue callback.
    size_t total = 0, lines = 0, at = 0;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << log;
        std::string number = log.substr(at, end - at);
        ASSERT_FALSE(number.empty());
        ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
        size_t length = std::stoul(number);
        EXPECT_LE(length, static_cast<size_t>(WORKER_BLOCK_SIZE));
        total += length;
        ++lines;
        at = end + 2;
    }
    EXPECT_EQ(total, 2 * fromDevice.size());
    EXPECT_EQ(lines % 2, 0u);
}

TEST_F(QueuedWorker, PortThatCannotOpenStartsNothing) {
    EXPECT_LT(open_com(9, 9600), 0);   // no COM9 in the namespace
    EXPECT_EQ(isinit, 0);
    close_com(9);                      // nothing to close
}

}  // namespace
}  // namespace dorvex_test
