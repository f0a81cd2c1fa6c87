// The RS-232 library against real pseudo-terminals: bytes both ways, receive callbacks,
// time-outs on the test clock, a device that vanishes, two ports, modem lines, errors.
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/tpxrte/short_slice.h"
#include "pty_support.h"
#include "test_support.h"

namespace tpx::testing {
namespace {

// Drives the serial library through a pseudo-terminal linked as port 7, with the test playing the
// device at the master end. Each test opens the port with its own settings, sends or receives
// through the master, and lets WaitUntil run the event loop, since the receive callbacks are
// expected while that loop runs. The callbacks append what they were told and what they read to
// one shared list of events, which the fixture empties before each test. Tests that need a second
// device link another pseudo-terminal as port 8.
struct ComEvent {
    int port, mask;
    std::string bytes;
};
// The list is static because the plain callbacks and the captureless wait conditions have to reach
// it without a pointer. It outlives a single test, so SetUp must clear it.
std::vector<ComEvent>& ComEvents() {
    static std::vector<ComEvent> e;
    return e;
}

// Reads what waits, as the terminal's receive callback does.
void ReadingCallback(int port, int mask, void*) {
    // The length can be a negative error code, which would turn into a huge size when cast; it is
    // clamped to zero. With nothing waiting, the event is still recorded with empty bytes, which
    // is how a loss event appears.
    int n = GetInQLen(port);
    std::string bytes(static_cast<size_t>(std::max(n, 0)), '\0');
    // The string shrinks to the count really read, and a failed read leaves it empty.
    if (n > 0) bytes.resize(static_cast<size_t>(std::max(ComRd(port, bytes.data(), bytes.size()), 0)));
    ComEvents().push_back({port, mask, bytes});
}

// Leaves the bytes in the input queue, so a test can watch the queue's length grow across several
// sends.
void NotingCallback(int port, int mask, void*) { ComEvents().push_back({port, mask, ""}); }

// Stores the event code of each device-change message in the vector passed as callback data.
// Another message would be stored as 0, so it would fail the comparison instead of going
// unnoticed.
int DeviceChanges(int, int message, unsigned int* wParam, unsigned int*, void* data) {
    static_cast<std::vector<unsigned>*>(data)->push_back(message == WM_DEVICECHANGE ? *wParam : 0);
    return 0;
}

// Port 7 is linked here but not opened, so each test chooses its own rate and queue sizes. Members
// are destroyed in reverse order: the device closes first, then the ports folder is removed.
struct Rs232Test : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        // Set again after the base class's SetUp, so that the empty list is the last one in force
        // when the test opens a port.
        SetSerialDeviceRoots({});
        ComEvents().clear();
        // The name stays empty if the pseudo-terminal could not be made. A fatal failure in SetUp
        // keeps the test body from running.
        ASSERT_FALSE(pty.slave.empty());
        ports.Link(7, pty.slave);
    }
    PortsFolderFixture ports;
    Pty pty;
};

TEST_F(Rs232Test, BytesTravelBothWays) {
    ASSERT_EQ(OpenComConfig(7, "", 9600, NOPARITY, 8, 1, 512, 512), 0);
    ASSERT_EQ(ComWrt(7, "+++\r\n", 5), 5);
    EXPECT_EQ(pty.Receive(5), "+++\r\n");
    ASSERT_EQ(ComWrtByte(7, 0xC4), 1);
    EXPECT_EQ(pty.Receive(1), "\xC4");
    // The explicit length keeps the zero byte and what follows it; built from the literal alone,
    // the string would end after "OK".
    pty.Send(std::string("OK\0\xFF\r", 5));
    ASSERT_TRUE(WaitUntil([] { return GetInQLen(7) == 5; }));
    char buf[8] = {};
    ASSERT_EQ(ComRd(7, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), std::string("OK\0\xFF\r", 5));
    pty.Send("X");
    ASSERT_TRUE(WaitUntil([] { return GetInQLen(7) == 1; }));
    EXPECT_EQ(ComRdByte(7), 'X');
}

TEST_F(Rs232Test, CallbacksFireOnTheEventCharacterOrOnAnyByte) {
    ASSERT_EQ(OpenComConfig(7, nullptr, 115200, NOPARITY, 8, 1, 512, 512), 0);
    ASSERT_EQ(InstallComCallback(7, LWRS_RXFLAG, 0, '\r', ReadingCallback, nullptr), 0);
    pty.Send("VA");
    ASSERT_TRUE(WaitUntil([] { return GetInQLen(7) == 2; }));   // arrived, but no CR yet
    // One more pass of the loop gives a wrongly queued event the chance to arrive before the list
    // is checked.
    ProcessSystemEvents();
    EXPECT_TRUE(ComEvents().empty());
    pty.Send("L 12 34\r\n");
    ASSERT_TRUE(WaitUntil([] { return !ComEvents().empty(); }));
    EXPECT_EQ(ComEvents()[0].mask, LWRS_RXFLAG);
    // The callback reads all that waits, not just up to the event character: the 2 early bytes and
    // the 9 later ones come together, including the line feed after the CR.
    EXPECT_EQ(ComEvents()[0].bytes, "VAL 12 34\r\n");

    ComEvents().clear();
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, ReadingCallback, nullptr), 0);
    pty.Send("a");
    ASSERT_TRUE(WaitUntil([] { return !ComEvents().empty(); }));
    EXPECT_EQ(ComEvents()[0].mask, LWRS_RXCHAR);
    EXPECT_EQ(ComEvents()[0].bytes, "a");

    ComEvents().clear();
    ASSERT_EQ(InstallComCallback(7, 0, 0, 0, nullptr, nullptr), 0);   // removed
    // These two bytes would satisfy both earlier registrations, the any-byte one and the CR one,
    // so silence shows that neither is left.
    pty.Send("b\r");
    WaitUntil([] { return GetInQLen(7) == 2; });
    EXPECT_TRUE(ComEvents().empty());
}

TEST_F(Rs232Test, NotifyCountFiresWhenEnoughBytesWait) {
    ASSERT_EQ(OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 1, 512, 512), 0);
    // The threshold is 4 bytes: "123" stays below it, and "45" brings the waiting count to 5,
    // because nothing has been read in between.
    ASSERT_EQ(InstallComCallback(7, LWRS_RECEIVE, 4, 0, NotingCallback, nullptr), 0);
    pty.Send("123");
    WaitUntil([] { return GetInQLen(7) == 3; });
    EXPECT_TRUE(ComEvents().empty());
    pty.Send("45");
    ASSERT_TRUE(WaitUntil([] { return !ComEvents().empty(); }));
    EXPECT_EQ(ComEvents()[0].mask, LWRS_RECEIVE);
}

TEST_F(Rs232Test, ReadsStopAtTheTimeOutOnTheTestClock) {
    // From here on Timer() follows the test clock, so a ten-second time-out need not take ten real
    // seconds.
    UseTestClock();
    ASSERT_EQ(OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 1, 512, 512), 0);
    ASSERT_EQ(SetComTime(7, 10.0), 0);
    pty.Send("abc");
    char buf[16];
    auto start = std::chrono::steady_clock::now();
    double t0 = Timer();
    // A read that times out returns the bytes it did get, here 3 of 10; the time-out itself shows
    // only in ReturnRS232Err.
    EXPECT_EQ(ComRd(7, buf, 10), 3);
    EXPECT_EQ(ReturnRS232Err(), kRS232Timeout);
    EXPECT_GE(Timer() - t0, 10.0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // A single-byte read has no partial count to return, so the error code comes back as its
    // result.
    EXPECT_EQ(ComRdByte(7), kRS232Timeout);
    // A terminated read stops at the terminator, which it takes but does not count.
    pty.Send("OK\rNEXT");
    EXPECT_EQ(ComRdTerm(7, buf, 16, '\r'), 2);
    EXPECT_EQ(std::string(buf, 2), "OK");
    // Had the terminator stayed in the queue, this read would begin with the CR and end at "NEX".
    EXPECT_EQ(ComRd(7, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "NEXT");
}

TEST_F(Rs232Test, ASmallInputQueueLosesNothing) {
    ASSERT_EQ(OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 1, 8, 8), 0);
    pty.Send("0123456789ABCDEFGHIJ");
    // The queue takes 8 of the 20 bytes; the other 12 have to wait outside it until the read makes
    // room.
    ASSERT_TRUE(WaitUntil([] { return GetInQLen(7) == 8; }));
    SetComTime(7, 1.0);
    char buf[32];
    ASSERT_EQ(ComRd(7, buf, 20), 20);
    EXPECT_EQ(std::string(buf, 20), "0123456789ABCDEFGHIJ");
}

// Bytes that arrive between the callback's GetInQLen and its ComRd are taken into the queue by the
// read; they are announced as arrivals, or a device that then falls silent leaves them unread.
Pty* racing_pty = nullptr;
void RacingCallback(int port, int mask, void*) {
    // Measured before the late bytes are sent, so the read below asks for no more than this older
    // count.
    int n = GetInQLen(port);
    if (racing_pty) {
        racing_pty->Send("late");
        // Cleared at once so that only the first callback sends; the later ones just read.
        racing_pty = nullptr;
        ::usleep(20000);   // the late bytes are in the line before the read
    }
    std::string bytes(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0) bytes.resize(static_cast<size_t>(std::max(ComRd(port, bytes.data(), bytes.size()), 0)));
    ComEvents().push_back({port, mask, bytes});
}

TEST_F(Rs232Test, BytesTakenInByAReadAreAnnouncedLikeArrivals) {
    ASSERT_EQ(OpenComConfig(7, "", 9600, NOPARITY, 8, 1, 4096, 512), 0);
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, RacingCallback, nullptr), 0);
    racing_pty = &pty;
    pty.Send("first");
    // Joins the bytes of all events, because the test fixes their order but not how they are
    // divided among callbacks.
    auto all = [] {
        std::string got;
        for (const ComEvent& e : ComEvents()) got += e.bytes;
        return got;
    };
    EXPECT_TRUE(WaitUntil([&] { return all() == "firstlate"; })) << all();
}

// The input queue fills while the program is busy elsewhere, as a serial driver's buffer does:
// a device that writes without waiting loses nothing up to the queue's size, far beyond what
// the pseudo-terminal itself holds.
TEST_F(Rs232Test, TheQueueFillsWhileTheProgramIsBusy) {
    ASSERT_EQ(OpenComConfig(7, "", 921600, NOPARITY, 8, 1, 65536, 512), 0);
    // With a non-blocking master, a full line makes the write fail instead of hanging the device
    // thread, so its time limit still applies.
    int flags = fcntl(pty.master, F_GETFL);
    fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
    std::string sent;
    // Stops at the first length of 60,000 or more, which is 60,002 bytes and so below the queue's
    // 65,536. Counting numbers make a lost or moved piece visible.
    for (int i = 0; sent.size() < 60000; ++i) sent += std::to_string(i) + ",";
    size_t accepted = 0;
    std::thread device([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (accepted < sent.size() && std::chrono::steady_clock::now() < end) {
            // Only accepted bytes advance the position, so a refused write is tried again with the
            // same data. At up to 1,000 bytes a turn it takes at least 61 turns.
            ssize_t n = ::write(pty.master, sent.data() + accepted, std::min<size_t>(1000, sent.size() - accepted));
            if (n > 0) accepted += static_cast<size_t>(n);
            ::usleep(1000);
        }
    });
    device.join();   // meanwhile the event loop does not run
    EXPECT_EQ(accepted, sent.size());
    std::string got(sent.size(), '\0');
    SetComTime(7, 1.0);
    ASSERT_EQ(ComRd(7, got.data(), got.size()), static_cast<int>(sent.size()));
    EXPECT_EQ(got, sent);
}

// The queue only helps while the reader gets to run: a pseudo-terminal holds about 18 KB, 20 ms of a fast
// stream, and a reader whose wake-ups queued behind a busy event loop lost bytes. Each port's reader asks for
// the shortest slice, so that it preempts; the event loop's thread keeps the kernel's own.
TEST_F(Rs232Test, EachReaderPreemptsBusyThreads) {
    if (detail::ThreadSlice(0) == 0) GTEST_SKIP() << "the kernel reports no slices (before Linux 6.12)";
    const uint64_t ownSlice = detail::ThreadSlice(0);
    // If the test's own thread already had the reader's slice, the comparisons below could not
    // tell the two apart.
    ASSERT_NE(ownSlice, detail::kReaderSliceNanoseconds);
    Pty second;
    ASSERT_FALSE(second.slave.empty());
    ports.Link(8, second.slave);
    ASSERT_EQ(OpenComConfig(7, "", 921600, NOPARITY, 8, 1, 65536, 512), 0);
    ASSERT_EQ(OpenComConfig(8, "", 9600, NOPARITY, 8, 1, 512, 512), 0);
    // The reader threads by name, with their slices.
    auto readers = [] {
        // Linux lists each thread of the process as a folder named by its thread id, with the
        // thread's name in "comm". That id is what ThreadSlice is asked about.
        std::map<std::string, uint64_t> found;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (name.find("reader") != std::string::npos)
                found[name] = detail::ThreadSlice(std::stoi(task.path().filename().string()));
        }
        return found;
    };
    std::map<std::string, uint64_t> expected = {{"COM7 reader", detail::kReaderSliceNanoseconds},
                                                {"COM8 reader", detail::kReaderSliceNanoseconds}};
    // Polled rather than read once, which allows a reader to set its name and slice after the open
    // has returned.
    ASSERT_TRUE(WaitUntil([&] { return readers() == expected; })) << readers().size() << " readers";
    EXPECT_EQ(detail::ThreadSlice(0), ownSlice);
    CloseCom(8);
    expected.erase("COM8 reader");
    // Checked without waiting: the reader of port 8 must be gone by the time CloseCom returns, and
    // the one of port 7 must be untouched.
    EXPECT_EQ(readers(), expected);
}

TEST_F(Rs232Test, AVanishingDeviceIsReportedAndWritesFail) {
    int panel = LoadPanel(0, "sample.uir", DIALOG);
    std::vector<unsigned> changes;
    ASSERT_EQ(InstallWinMsgCallback(panel, WM_DEVICECHANGE, DeviceChanges, VAL_MODE_IN_QUEUE, &changes, nullptr), 0);
    ASSERT_EQ(OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 1, 512, 512), 0);
    ASSERT_EQ(InstallComCallback(7, LWRS_RXFLAG, 0, '\r', ReadingCallback, nullptr), 0);
    pty.Send("last\r");
    // Taking the last line first leaves nothing unread, so the second event can only be the loss,
    // with no bytes.
    ASSERT_TRUE(WaitUntil([] { return !ComEvents().empty(); }));
    pty.Close();
    ASSERT_TRUE(WaitUntil([] { return ComEvents().size() == 2; }));
    EXPECT_EQ(ComEvents()[1].mask, LWRS_ERR);
    EXPECT_EQ(ComEvents()[1].bytes, "");
    // A lost port is still an open one: writes report the loss rather than a port that is not
    // open, and CloseCom below succeeds.
    EXPECT_EQ(ComWrt(7, "q\r\n", 3), kRS232PortLost);
    EXPECT_EQ(ComWrtByte(7, 'q'), kRS232PortLost);
    ASSERT_TRUE(WaitUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes[0], static_cast<unsigned>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_FALSE(DeviceOfPort(7).has_value());   // the link now points nowhere
    EXPECT_EQ(CloseCom(7), 0);
    EXPECT_EQ(OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 1, 512, 512), kRS232CannotOpenPort);
}

TEST_F(Rs232Test, TwoPortsAtOnceKeepTheirBytesApart) {
    Pty second;
    ports.Link(8, second.slave);
    ASSERT_EQ(OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 1, 512, 512), 0);
    // The second port differs in rate, parity, data bits and stop bits, so the two configurations
    // are in force side by side. The text sent is plain ASCII, which fits 7 data bits.
    ASSERT_EQ(OpenComConfig(8, nullptr, 19200, EVENPARITY, 7, 2, 512, 512), 0);
    ASSERT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, ReadingCallback, nullptr), 0);
    ASSERT_EQ(InstallComCallback(8, LWRS_RXCHAR, 0, 0, ReadingCallback, nullptr), 0);
    pty.Send("seven");
    second.Send("eight");
    ASSERT_TRUE(WaitUntil([] {
        std::string s7, s8;
        // Sorts the bytes by the port each event names, since the events of the two ports may come
        // in either order and in pieces.
        for (auto& e : ComEvents()) (e.port == 7 ? s7 : s8) += e.bytes;
        return s7 == "seven" && s8 == "eight";
    }));
    ComWrt(8, "to8", 3);
    ComWrt(7, "to7", 3);
    EXPECT_EQ(second.Receive(3), "to8");
    EXPECT_EQ(pty.Receive(3), "to7");
    // The same device cannot be opened twice.
    EXPECT_EQ(OpenComConfig(9, pty.slave.c_str(), 9600, NOPARITY, 8, 1, 512, 512), kRS232CannotOpenPort);
}

TEST_F(Rs232Test, ModemLinesComeFromTheBackend) {
    struct Lines : LineStatusBackend {
        int ModemStatus(int port) override { return port == 7 ? (MS_CTS_ON | MS_RLSD_ON) : 0; }
        void Escape(int port, int code) override { escapes.emplace_back(port, code); }
        std::vector<std::pair<int, int>> escapes;
    };
    // The test keeps its own share of the backend, so it can read the recorded escapes after
    // handing it to the library.
    auto lines = std::make_shared<Lines>();
    ASSERT_EQ(OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 1, 512, 512), 0);
    SetLineStatusBackend(lines);
    EXPECT_EQ(GetComLineStatus(7), MS_CTS_ON | MS_RLSD_ON);
    EXPECT_EQ(ComSetEscape(7, SETDTR), 0);
    EXPECT_EQ(ComSetEscape(7, CLRRTS), 0);
    // An unknown code is refused before it reaches the backend, so the list below holds just the
    // two valid ones.
    EXPECT_EQ(ComSetEscape(7, 0), kRS232InvalidParameter);
    EXPECT_EQ(lines->escapes, (std::vector<std::pair<int, int>>{{7, SETDTR}, {7, CLRRTS}}));
    // The backend would answer 0 for port 3; the error code shows that the check for an open port
    // comes first.
    EXPECT_EQ(GetComLineStatus(3), kRS232PortNotOpen);
}

TEST_F(Rs232Test, MisuseGivesTheLibrarysErrorCodes) {
    char b;
    struct Case {
        int got, want;
    };
    // The calls run in order while the array is built. The seven refused opens come first, so the
    // seven calls after them also show that a refused open leaves no port 7 behind.
    const Case cases[] = {
        {OpenComConfig(0, nullptr, 9600, NOPARITY, 8, 1, 512, 512), kRS232InvalidPortNum},
        {OpenComConfig(1001, nullptr, 9600, NOPARITY, 8, 1, 512, 512), kRS232InvalidPortNum},
        {OpenComConfig(5, nullptr, 9600, NOPARITY, 8, 1, 512, 512), kRS232CannotOpenPort},
        {OpenComConfig(7, nullptr, 9600, NOPARITY, 9, 1, 512, 512), kRS232InvalidParameter},
        {OpenComConfig(7, nullptr, 9600, 7, 8, 1, 512, 512), kRS232InvalidParameter},
        {OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 3, 512, 512), kRS232InvalidParameter},
        {OpenComConfig(7, nullptr, 0, NOPARITY, 8, 1, 512, 512), kRS232InvalidParameter},
        {CloseCom(7), kRS232PortNotOpen},
        {ComWrt(7, "x", 1), kRS232PortNotOpen},
        {ComRd(7, &b, 1), kRS232PortNotOpen},
        {GetInQLen(7), kRS232PortNotOpen},
        {FlushInQ(7), kRS232PortNotOpen},
        {SetComTime(7, 1.0), kRS232PortNotOpen},
        {InstallComCallback(7, LWRS_RXCHAR, 0, 0, NotingCallback, nullptr), kRS232PortNotOpen},
    };
    // The index counts from 0, so "case 7" in a failure message is the CloseCom call.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    ASSERT_EQ(OpenComConfig(7, "COM7", 14400, NOPARITY, 8, 1, 0, 0), 0);   // a rate without a B-constant
    EXPECT_EQ(SetComTime(7, -1.0), kRS232InvalidParameter);
    // A missing function is an error only with an event mask; with a mask of 0 the same call
    // removes the callback.
    EXPECT_EQ(InstallComCallback(7, LWRS_RXCHAR, 0, 0, nullptr, nullptr), kRS232InvalidParameter);
    EXPECT_STREQ(GetRS232ErrorString(kRS232PortLost), "Port lost");
}

TEST_F(Rs232Test, FlushingDropsWhatWaits) {
    ASSERT_EQ(OpenComConfig(7, nullptr, 9600, NOPARITY, 8, 1, 512, 512), 0);
    pty.Send("old");
    // Waits until the bytes are in the queue, so that the flush has something to drop.
    ASSERT_TRUE(WaitUntil([] { return GetInQLen(7) == 3; }));
    ASSERT_EQ(FlushInQ(7), 0);
    EXPECT_EQ(GetInQLen(7), 0);
    pty.Send("new");
    SetComTime(7, 1.0);
    char buf[3];
    // Had any old byte survived, it would come first and the three bytes would not read "new".
    ASSERT_EQ(ComRd(7, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "new");
}

}  // namespace
}  // namespace tpx::testing
