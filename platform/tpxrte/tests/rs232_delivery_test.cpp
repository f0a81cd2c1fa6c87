// How received bytes reach the receive callback while the reader lets a streaming device's bytes
// gather: every byte once and in order however the device splits its writes, a reply after a pause
// without delay, and a port that closes while the program reads.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pty_support.h"
#include "test_support.h"

namespace tpx::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string& Received() {
    static std::string r;
    return r;
}
std::vector<Clock::time_point>& Flags() {
    static std::vector<Clock::time_point> f;
    return f;
}
int& ErrEvents() {
    static int e = 0;
    return e;
}
int& Callbacks() {
    static int c = 0;
    return c;
}

// Reads what waits, as the terminal's receive callback does.
void TakeAll(int port, int mask, void*) {
    ++Callbacks();
    if (mask & LWRS_RXFLAG) Flags().push_back(Clock::now());
    if (mask & LWRS_ERR) ++ErrEvents();
    int n = GetInQLen(port);
    if (n <= 0) return;
    std::string bytes(static_cast<size_t>(n), '\0');
    int got = ComRd(port, bytes.data(), bytes.size());
    Received().append(bytes, 0, static_cast<size_t>(std::max(got, 0)));
}

// Numbered lines, so that a byte lost, doubled or moved shows.
std::string NumberedLines(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) text += "VAL " + std::to_string(100000 + i) + " 67890\r\n";
    return text;
}

struct Rs232DeliveryTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        SetSerialDeviceRoots({});
        Received().clear();
        Flags().clear();
        ErrEvents() = 0;
        Callbacks() = 0;
        ASSERT_FALSE(pty.slave.empty());
        ports.Link(7, pty.slave);
        ASSERT_EQ(OpenComConfig(7, "", 921600, NOPARITY, 8, 1, 65536, 512), 0);
    }
    PortsFolderFixture ports;
    Pty pty;
};

// The device's writes split a burst at every byte boundary, the two parts close together (so that the
// reader gathers them) or after a pause, behind a stream that keeps the reader holding its announcements.
TEST_F(Rs232DeliveryTest, ABurstSplitAnywhereArrivesWholeAndInOrder) {
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, TakeAll, nullptr), 0);
    const std::string burst = "VAL 12345 67890\r\n#STATUS OK\r";
    const std::string stream = NumberedLines(0, 40);   // 800 bytes: the reader takes the device as streaming
    struct Gap {
        const char* name;
        std::chrono::microseconds pause;
        bool behindStream;
    };
    const Gap gaps[] = {
        {"close together", std::chrono::microseconds(200), false},
        {"a pause apart", std::chrono::microseconds(5000), false},
        {"close together behind a stream", std::chrono::microseconds(200), true},
    };
    std::string expected;
    for (const Gap& gap : gaps) {
        for (size_t cut = 1; cut < burst.size(); ++cut) {
            if (gap.behindStream) {
                pty.Send(stream);
                expected += stream;
            }
            pty.Send(burst.substr(0, cut));
            std::this_thread::sleep_for(gap.pause);
            pty.Send(burst.substr(cut));
            expected += burst;
            ASSERT_TRUE(WaitUntil([&] { return Received().size() >= expected.size(); }))
                << gap.name << ", cut at " << cut << ": " << Received().size() << " of " << expected.size();
            ASSERT_EQ(Received(), expected) << gap.name << ", cut at " << cut;
        }
    }
    // Nothing more comes later: every byte was delivered once.
    ProcessSystemEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ProcessSystemEvents();
    EXPECT_EQ(Received(), expected);
}

// A device at 921,600 baud sends a line every 0.2 ms, about 90 bytes a millisecond: fewer than the reader's
// pause gathers into one large read, yet a stream all the same. Its bytes reach the program in batches about
// every other frame, as a faster device's do, not at every second read of the reader.
TEST_F(Rs232DeliveryTest, ASlowerStreamIsAnnouncedInFrames) {
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, TakeAll, nullptr), 0);
    const std::string lines = NumberedLines(0, 2000);   // 400 ms of the device
    const auto sent = Clock::now();
    std::thread device([&] {
        for (size_t at = 0; at < lines.size(); at += 90) {
            std::this_thread::sleep_until(sent + std::chrono::milliseconds(at / 90));
            pty.Send(lines.substr(at, 90));
        }
    });
    const bool whole = WaitUntil([&] { return Received().size() >= lines.size(); });
    device.join();
    ASSERT_TRUE(whole) << Received().size() << " of " << lines.size();
    EXPECT_EQ(Received(), lines);
    // Twelve frames of 33 ms; a reply after each of the device's rare stalls on a busy machine goes at once.
    // At every other read it was 100 and more.
    EXPECT_LE(Callbacks(), 40);
}

// A line's end that comes alone a moment after a stream fires the terminator event without waiting for the
// reader's next frame of announcements.
TEST_F(Rs232DeliveryTest, ATerminatorAloneAfterAPauseFiresAtOnce) {
    ASSERT_EQ(InstallComCallback(7, LWRS_RXFLAG, 0, '\r', TakeAll, nullptr), 0);
    std::vector<double> delays;
    for (int trial = 0; trial < 5; ++trial) {
        // A stream without line ends, announced at once as the first news in a while, and a pause shorter
        // than the reader's frame of announcements.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::string stream(3000, 'x');
        pty.Send(stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        const size_t before = Flags().size();
        const Clock::time_point sent = Clock::now();
        pty.Send("\r");
        ASSERT_TRUE(WaitUntil([&] { return Flags().size() > before; })) << "trial " << trial;
        delays.push_back(std::chrono::duration<double, std::milli>(Flags().back() - sent).count());
        ASSERT_TRUE(WaitUntil([&] { return Received().size() == (trial + 1) * (stream.size() + 1); }));
        EXPECT_EQ(Received().back(), '\r');
    }
    std::sort(delays.begin(), delays.end());
    // Held for the next frame it would come 10 ms or more later; the median allows for a busy machine.
    EXPECT_LT(delays[delays.size() / 2], 8.0) << "median delay in ms";
}

// A slow device's reply after a pause (a byte a millisecond, as at 9600 baud) is no stream: its line end reaches
// the program at once, not at the reader's next frame.
TEST_F(Rs232DeliveryTest, ASlowReplyAfterAPauseIsNotHeldForAFrame) {
    ASSERT_EQ(InstallComCallback(7, LWRS_RXFLAG, 0, '\r', TakeAll, nullptr), 0);
    const std::string reply = "RING 0123456789\r";
    std::vector<double> delays;
    for (int trial = 0; trial < 5; ++trial) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t before = Flags().size();
        Clock::time_point sent;
        std::thread device([&] {
            for (char ch : reply) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                sent = Clock::now();
                pty.Send(std::string(1, ch));
            }
        });
        const bool flagged = WaitUntil([&] { return Flags().size() > before; });
        device.join();
        ASSERT_TRUE(flagged) << "trial " << trial;
        delays.push_back(std::chrono::duration<double, std::milli>(Flags().back() - sent).count());
        ASSERT_TRUE(WaitUntil([&] { return Received().size() == (trial + 1) * reply.size(); }));
    }
    std::sort(delays.begin(), delays.end());
    // Held for the next frame it would come 10 ms or more later; the median allows for a busy machine.
    EXPECT_LT(delays[delays.size() / 2], 8.0) << "median delay in ms";
}

// The device goes away while the program waits in a read: the read returns what came at once, not at its
// time-out, and says the port is lost; the callback hears of the loss once.
TEST_F(Rs232DeliveryTest, ADeviceLostMidReadEndsTheRead) {
    ASSERT_EQ(SetComTime(7, 10.0), 0);
    std::thread device([this] {
        pty.Send(NumberedLines(0, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.Close();
    });
    std::string got(4000, '\0');
    const Clock::time_point start = Clock::now();
    int n = ComRd(7, got.data(), got.size());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    device.join();
    ASSERT_EQ(n, static_cast<int>(NumberedLines(0, 3).size()));
    EXPECT_EQ(got.substr(0, static_cast<size_t>(n)), NumberedLines(0, 3));
    EXPECT_EQ(ReturnRS232Err(), kRS232PortLost);
    EXPECT_LT(seconds, 5.0);
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, TakeAll, nullptr), 0);
    ASSERT_TRUE(WaitUntil([] { return ErrEvents() == 1; }));
    EXPECT_EQ(CloseCom(7), 0);
}

// The program closes the port in its callback while the reader still holds a stream's bytes and more are on
// the way: no callback comes after the close, and the port opens again with only what comes afterwards.
TEST_F(Rs232DeliveryTest, APortClosedInItsCallbackHearsNothingMore) {
    static int calls = 0;
    calls = 0;
    auto closing = [](int port, int, void*) {
        ++calls;
        char some[5];
        ComRd(port, some, sizeof some);   // part of what waits
        CloseCom(port);
    };
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, closing, nullptr), 0);
    std::thread device([this] {
        for (int i = 0; i < 20; ++i) {
            pty.Send(NumberedLines(i * 20, 20));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(WaitUntil([] { return calls > 0; }));
    device.join();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ProcessSystemEvents();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(GetInQLen(7), kRS232PortNotOpen);

    ASSERT_EQ(OpenComConfig(7, "", 921600, NOPARITY, 8, 1, 65536, 512), 0);   // flushes the line
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, TakeAll, nullptr), 0);
    pty.Send("after\r");
    ASSERT_TRUE(WaitUntil([] { return Received() == "after\r"; })) << Received();
}

}  // namespace
}  // namespace tpx::testing
