// The RS-232 library over termios: ports by COM number, an input queue that a reader thread per
// port fills as the bytes come (as a serial driver's buffer does, whatever the program is busy
// with), receive callbacks from the event loop, reads with a time-out on the engine clock,
// escapes and modem lines. While the program waits for the device's answer, its own thread takes
// the answer from the device, so that an answer costs one wake-up, not two.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tpxrte/engine_state.h"
#include "platform/tpxrte/serial_line_settings.h"
#include "platform/tpxrte/short_slice.h"

namespace tpx::detail {
namespace {

struct Port {
    int number = 0;
    int fd = -1;
    std::string device;
    double timeout = 5.0;
    long baud = 0;
    int parity = 0, dataBits = 0, stopBits = 0;   // as the program opened it
    size_t inCapacity = 512;
    int mask = 0, notifyCount = 0, eventChar = 0;
    ComCallbackPtr callback = nullptr;
    void* callbackData = nullptr;
    bool lossReported = false;     // the device change was posted (event loop only)
    bool errorReported = false;    // the callback was told with LWRS_ERR (event loop only)
    // Shared with the reader thread, under m.
    std::mutex m;
    std::condition_variable changed;   // bytes came or the device went
    std::string inQ;
    size_t unannounced = 0;        // bytes at the end of inQ that no callback was told of yet
    bool announcePosted = false;
    bool reading = false;          // a thread holds bytes it has taken from the device
    bool programReads = false;     // the program's thread takes the answer; the reader leaves the device alone
    bool lost = false;
    bool stop = false;
    unsigned long long taken = 0;  // bytes the program has read since the port opened
    int wake[2] = {-1, -1};        // wakes the reader: room in the queue, or stop
    std::atomic<bool> gathering{false};   // the reader lets a streaming device's bytes gather
    std::atomic<bool> holding{false};     // unannounced bytes wait for the event loop's next frame
    // Until then (steady clock, ns) the program talks with the device: what comes is its answer.
    std::atomic<long long> answerUntil{0};
    std::thread reader;
    QSocketNotifier* answerWatch = nullptr;   // the event loop's eye on the device while it holds it
};

struct Rs232 {
    std::map<int, std::unique_ptr<Port>> ports;
    std::atomic<int> lastError{0};   // a worker thread may read and write a port too
    std::shared_ptr<LineStatusBackend> backend;
};

Rs232& R() {
    static Rs232 r;
    return r;
}

int Fail(int code) {
    R().lastError = code;
    return code;
}

Port* Open(int number, int* error) {
    if (number < 1 || number > 1000) {
        *error = Fail(kRS232InvalidPortNum);
        return nullptr;
    }
    auto it = R().ports.find(number);
    if (it == R().ports.end()) {
        *error = Fail(kRS232PortNotOpen);
        return nullptr;
    }
    return it->second.get();
}

bool IsLost(Port& p) {
    std::lock_guard<std::mutex> lock(p.m);
    return p.lost;
}

// Event loop only: the device is gone; the machine's device change goes out once.
void MarkLost(Port& p) {
    {
        std::lock_guard<std::mutex> lock(p.m);
        p.lost = true;
    }
    p.changed.notify_all();
    if (p.lossReported) return;
    p.lossReported = true;
    qWarning("tpxrte: COM%d (%s) went away", p.number, p.device.c_str());
    PostDeviceChange(DBT_DEVICEREMOVECOMPLETE);
}

void WakeReader(Port& p) {
    char b = 1;
    (void)!::write(p.wake[1], &b, 1);
}

using Clock = std::chrono::steady_clock;

long long Nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The program talks with the device or waits for it: what the device answers is read and announced at once,
// however it comes in pieces, for as long as an answer takes to come.
constexpr auto kAnswerWindow = std::chrono::milliseconds(50);

void EndGather(Port& p) {
    p.answerUntil = Nanoseconds(Clock::now() + kAnswerWindow);
    const bool gathering = p.gathering.exchange(false);
    if (gathering || p.holding.load()) WakeReader(p);
}

void Readable(int number);

bool OnEventLoopThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Under p.m: the event loop is to announce what came.
bool Announce(Port& p) {
    const bool post = !p.announcePosted;
    p.announcePosted = true;
    p.holding = false;
    return post;
}

void Post(Port& p) {
    int number = p.number;
    PostToEventLoop([number] { Readable(number); });
}

// The program's thread takes what the device holds while the device is its to read; false when the
// reader thread has it. A full queue goes back to the reader, which waits for room without polling.
// `announce` has the event loop tell the callback, for callers that do not announce themselves.
bool TakeAnswer(Port& p, bool announce) {
    size_t room;
    {
        std::lock_guard<std::mutex> lock(p.m);
        if (!p.programReads || p.lost) return false;
        if (p.reading) return true;   // the reader is finishing a read it began before the hand-over
        room = p.inCapacity - std::min(p.inCapacity, p.inQ.size());
        if (room) p.reading = true;
        else p.programReads = false;
    }
    if (!room) {
        WakeReader(p);
        return false;
    }
    char buf[4096];
    ssize_t n = ::read(p.fd, buf, std::min(sizeof buf, room));
    const bool retry = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(p.m);
        p.reading = false;
        if (retry) return true;
        if (n > 0) {
            p.inQ.append(buf, static_cast<size_t>(n));
            p.unannounced += static_cast<size_t>(n);
        } else {
            p.lost = true;   // 0 = hang-up, EIO = the other end or the device is gone
        }
        if (announce) post = Announce(p);
    }
    p.changed.notify_all();
    if (post) Post(p);
    return true;
}

// Event loop: the device has bytes while the program holds it. The answer goes to the callback at once.
void AnswerCame(int number, QSocketNotifier* watch) {
    auto it = R().ports.find(number);
    if (it == R().ports.end() || it->second->answerWatch != watch) {   // its port was closed elsewhere
        watch->setEnabled(false);
        return;
    }
    Port& p = *it->second;
    if (!TakeAnswer(p, false) || IsLost(p)) {
        p.answerWatch->setEnabled(false);   // the reader has the device again, or there is none
        if (!IsLost(p)) return;
    }
    Readable(number);   // may close the port
}

// The program wrote to the device and its callback waits for the answer: the event loop watches the
// device itself until the answer window closes, and the reader thread stays out of the way.
void HoldDeviceForAnswer(Port& p) {
    if (!p.callback || !OnEventLoopThread()) return;
    bool handOver;
    {
        std::lock_guard<std::mutex> lock(p.m);
        handOver = !p.programReads && !p.lost && p.inQ.size() < p.inCapacity;
        if (handOver) p.programReads = true;
    }
    if (!handOver) return;
    if (!p.answerWatch) {
        p.answerWatch = new QSocketNotifier(p.fd, QSocketNotifier::Read, QCoreApplication::instance());
        const int number = p.number;
        QSocketNotifier* watch = p.answerWatch;
        QObject::connect(p.answerWatch, &QSocketNotifier::activated, p.answerWatch,
                         [number, watch] { AnswerCame(number, watch); });
    }
    p.answerWatch->setEnabled(true);
    WakeReader(p);
}

// A device streams when a read is this large or follows the last one this closely.
constexpr ssize_t kStreamingRead = 256;
constexpr auto kStreamingGap = std::chrono::milliseconds(2);
// After the reader's pause the gap counts from the pause's end, and the read shows a stream's rate: 921,600
// baud brings about 270 bytes, a reply at 115,200 baud about 35, and a reply goes on at once.
constexpr ssize_t kGatheredStream = 64;
// A read returns at most the line discipline's 4 KB however much more the driver holds: a read near that
// size means the device sends faster than the pause lets through, and the next read follows at once. Ten
// times 921,600 baud fills about 2.8 KB in the pause: each read costs a wake-up and a poll, and at 2 ms the
// reader's system calls cost half of what a bare reader spends on the whole stream.
constexpr int kGatherMilliseconds = 3;
constexpr ssize_t kNearlyFullRead = 3584;
// A streaming device's bytes reach the program about every other frame of the display: each batch costs the
// program a wake-up and the display a repaint, and a terminal that repaints every frame for a stream spends
// more on painting than on the bytes.
constexpr int kHoldMilliseconds = 33;

// The reader thread: moves what the device sends into the input queue up to its capacity and
// has the event loop announce it. It never calls the program.
void ReadDevice(Port* p) {
    // A pseudo-terminal holds about 18 KB, 20 ms of a fast stream: a wake-up that queued behind a busy
    // thread (the event loop laying out text, another program on the same cores) for several milliseconds
    // lost bytes. The reader runs for microseconds a wake-up; a short slice lets it preempt.
    RequestThreadSlice(kReaderSliceNanoseconds);
    ::pthread_setname_np(::pthread_self(), ("COM" + std::to_string(p->number) + " reader").c_str());
    std::vector<char> buf(65536);
    Clock::time_point posted{};   // when the last announcement went to the event loop
    Clock::time_point lastRead{};
    Clock::time_point pauseEnd{};   // the end of the pause after the last read; unset when there was none
    bool gathered = false;          // a pause ran its time: the device most likely has bytes, no poll needed
    for (;;) {
        size_t room;
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(p->m);
            if (p->stop || p->lost) return;
            room = p->inCapacity - std::min(p->inCapacity, p->inQ.size());
            if (p->holding) {
                auto due = posted + std::chrono::milliseconds(kHoldMilliseconds);
                timeout = static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1));
            }
            // The program holds the device while it talks with it; once it has been quiet for the answer
            // window, the device is the reader's again.
            if (p->programReads) {
                const long long left = p->answerUntil.load() - Nanoseconds(Clock::now());
                if (left > 0) {
                    room = 0;
                    const int ms = static_cast<int>(left / 1000000 + 1);
                    timeout = timeout < 0 ? ms : std::min(timeout, ms);
                } else {
                    p->programReads = false;
                }
            }
        }
        // A full queue stops reading until the program takes bytes; the device's own buffer holds the rest.
        pollfd fds[2] = {{room ? p->fd : -1, POLLIN, 0}, {p->wake[0], POLLIN, 0}};
        int ready;
        if (gathered && room) {
            // A stream's bytes came during the pause: a poll would only say so.
            fds[0].revents = POLLIN;
            ready = 1;
        } else {
            ready = ::poll(fds, 2, timeout);
        }
        gathered = false;
        if (ready < 0 && errno != EINTR) return;
        bool woken = fds[1].revents & POLLIN;
        if (woken) {
            char drain[64];
            while (::read(p->wake[0], drain, sizeof drain) > 0) {
            }
        }
        // A held announcement goes when its time is up or the program wants the device's bytes now.
        if (p->holding && (ready == 0 || woken)) {
            bool post;
            {
                std::lock_guard<std::mutex> lock(p->m);
                post = p->holding && Announce(*p);
            }
            if (post) {
                posted = Clock::now();
                Post(*p);
            }
        }
        if (!room || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        {
            std::lock_guard<std::mutex> lock(p->m);
            if (p->programReads || p->reading) continue;   // handed over since the poll
            p->reading = true;
        }
        ssize_t n = ::read(p->fd, buf.data(), std::min(buf.size(), room));
        const bool retry = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        const Clock::time_point now = Clock::now();
        const bool prompted = Nanoseconds(now) < p->answerUntil.load();
        // Counted from the read before the pause, a device slower than the pause fills 256 bytes looked like a
        // new reply at every other read, each waking the event loop (921,600 baud cost 6.6 times the bare reader).
        const bool follows = pauseEnd != Clock::time_point{} ? now - pauseEnd < kStreamingGap && n >= kGatheredStream
                                                              : now - lastRead < kStreamingGap;
        const bool streaming = n > 0 && !prompted && (n >= kStreamingRead || follows);
        if (n > 0) {
            lastRead = now;
            pauseEnd = {};
        }
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(p->m);
            p->reading = false;
            if (retry) continue;
            if (n > 0) {
                p->inQ.append(buf.data(), static_cast<size_t>(n));
                p->unannounced += static_cast<size_t>(n);
            } else {
                p->lost = true;   // 0 = hang-up, EIO = the other end or the device is gone
            }
            // A reply, a loss or a filling queue is announced at once; a stream's chunks wait for the next frame.
            const bool hold = streaming && !p->lost && p->inQ.size() * 2 < p->inCapacity &&
                              now - posted < std::chrono::milliseconds(kHoldMilliseconds);
            if (hold && !p->announcePosted) p->holding = true;
            else post = Announce(*p);
        }
        p->changed.notify_all();
        if (post) {
            posted = Clock::now();
            Post(*p);
        }
        // A device that streams: what it sends meanwhile gathers for a moment (the pseudo-terminal or the
        // driver holds more), so that this thread wakes once for several of its writes. A reply after a
        // pause goes on at once, and so does the answer to what the program wrote or waits for.
        if (streaming && n < kNearlyFullRead) {
            p->gathering = true;
            pollfd woken{p->wake[0], POLLIN, 0};
            gathered = ::poll(&woken, 1, kGatherMilliseconds) == 0;
            p->gathering = false;
            pauseEnd = Clock::now();
        }
    }
}

void Readable(int number) {
    int error = 0;
    Port* p = Open(number, &error);
    if (!p) return;
    int events = 0;
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(p->m);
        p->announcePosted = false;
        // The program has taken bytes from the front since they came; what is left of them is news.
        size_t fresh = std::min(p->unannounced, p->inQ.size());
        size_t before = p->inQ.size() - fresh;
        p->unannounced = 0;
        if (fresh > 0) {
            events |= LWRS_RXCHAR;
            if (p->inQ.find(static_cast<char>(p->eventChar), before) != std::string::npos) events |= LWRS_RXFLAG;
            if (p->notifyCount > 0 && before < static_cast<size_t>(p->notifyCount) &&
                p->inQ.size() >= static_cast<size_t>(p->notifyCount))
                events |= LWRS_RECEIVE;
        }
        lost = p->lost;
    }
    events &= p->mask;
    if (lost) {
        MarkLost(*p);
        if (!p->errorReported) {
            p->errorReported = true;
            events |= LWRS_ERR;   // loss is reported whatever the mask
        }
    }
    if (!events || !p->callback) return;
    ComCallbackPtr cb = p->callback;
    void* data = p->callbackData;
    cb(number, events, data);   // may close the port: p is not used afterwards
}

// Waits until bytes wait in the queue or the device is gone, at most `seconds` of engine time.
bool WaitForBytes(Port& p, double seconds) {
    if (!(seconds > 0)) return false;
    EndGather(p);
    double real = seconds;
    // On the test clock a time-out costs no real time beyond a short grace for a device process.
    if (UsingTestClock()) real = std::min(seconds, 0.2);
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(real));
    // While the program holds the device, the waiting thread reads it itself.
    bool came = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(p.m);
            came = !p.inQ.empty() || p.lost;
            if (came || !p.programReads) break;
        }
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{p.fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1000))) > 0) TakeAnswer(p, true);
    }
    if (!came) {
        std::unique_lock<std::mutex> lock(p.m);
        came = p.changed.wait_until(lock, until, [&] { return !p.inQ.empty() || p.lost; });
    }
    if (!came && UsingTestClock()) AdvanceTestClockTo(EngineNow() + seconds);
    return came;
}

// Waits until the device is writable, at most `seconds` of engine time.
bool WaitForRoom(Port& p, double seconds) {
    if (!(seconds > 0)) return false;
    double real = seconds;
    if (UsingTestClock()) real = std::min(seconds, 0.2);
    pollfd pfd{p.fd, POLLOUT, 0};
    int ms = static_cast<int>(std::ceil(real * 1000));
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int rc = ::poll(&pfd, 1, ms);
        if (rc > 0) return true;
        if (rc < 0 && errno == EINTR) {
            int spent = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start).count());
            ms = std::max(0, ms - spent);
            continue;
        }
        if (UsingTestClock()) AdvanceTestClockTo(EngineNow() + seconds);
        return false;
    }
}

double Remaining(double deadline) { return deadline - EngineNow(); }

size_t GetInQLenNow(Port& p) {
    std::lock_guard<std::mutex> lock(p.m);
    return p.inQ.size();
}

}  // namespace
}  // namespace tpx::detail

namespace tpx {
void SetLineStatusBackend(std::shared_ptr<LineStatusBackend> backend) { detail::R().backend = std::move(backend); }

bool LineQuiet(int portNumber) {
    auto it = detail::R().ports.find(portNumber);
    if (it == detail::R().ports.end()) return true;
    detail::Port& p = *it->second;
    // The device first, then the reader: a byte in neither place has reached the program.
    int waiting = 0;
    if (::ioctl(p.fd, FIONREAD, &waiting) != 0 || waiting > 0) return false;
    std::lock_guard<std::mutex> lock(p.m);
    return !p.reading && p.unannounced == 0 && !p.announcePosted;
}

unsigned long long BytesTaken(int portNumber) {
    auto it = detail::R().ports.find(portNumber);
    if (it == detail::R().ports.end()) return 0;
    std::lock_guard<std::mutex> lock(it->second->m);
    return it->second->taken;
}

bool PortFraming(int portNumber, long* baud, int* parity, int* dataBits, int* stopBits) {
    auto it = detail::R().ports.find(portNumber);
    if (it == detail::R().ports.end()) return false;
    const detail::Port& p = *it->second;
    *baud = p.baud;
    *parity = p.parity;
    *dataBits = p.dataBits;
    *stopBits = p.stopBits;
    return true;
}
}  // namespace tpx

using namespace tpx::detail;

extern "C" {

int OpenComConfig(int portNumber, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize) {
    if (portNumber < 1 || portNumber > 1000) return Fail(kRS232InvalidPortNum);
    if (inputQueueSize < 0 || outputQueueSize < 0) return Fail(kRS232InvalidParameter);
    if (R().ports.count(portNumber)) CloseCom(portNumber);
    std::string device;
    std::string name = deviceName ? deviceName : "";
    if (name.empty()) {
        device = tpx::DeviceOfPort(portNumber).value_or("");
    } else if ((name.size() > 3 && strncasecmp(name.c_str(), "COM", 3) == 0)) {
        device = tpx::DeviceOfPort(std::atoi(name.c_str() + 3)).value_or("");
    } else {
        device = name;
    }
    if (device.empty()) return Fail(kRS232CannotOpenPort);
    // One device, one port: TIOCEXCL does not stop a privileged process from opening it twice.
    char* real = ::realpath(device.c_str(), nullptr);
    std::string canonical = real ? real : device;
    std::free(real);
    for (auto& [n, other] : R().ports)
        if (other->device == canonical) return Fail(kRS232CannotOpenPort);
    device = canonical;
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(kRS232CannotOpenPort);
    if (!::isatty(fd) || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return Fail(kRS232CannotOpenPort);
    }
    int err = ApplyLineSettings(fd, baudRate, parity, dataBits, stopBits);
    if (err != 0) {
        ::close(fd);
        return Fail(err == EINVAL ? kRS232InvalidParameter : kRS232UnknownSysError);
    }
    tcflush(fd, TCIOFLUSH);
    EnsureApplication();
    PrepareEventLoopMailbox();
    auto port = std::make_unique<Port>();
    port->number = portNumber;
    port->fd = fd;
    port->device = device;
    port->baud = baudRate;
    port->parity = parity;
    port->dataBits = dataBits;
    port->stopBits = stopBits;
    port->inCapacity = inputQueueSize ? static_cast<size_t>(inputQueueSize) : 512;
    if (::pipe2(port->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return Fail(kRS232UnknownSysError);
    }
    port->reader = std::thread(ReadDevice, port.get());
    R().ports[portNumber] = std::move(port);
    R().lastError = 0;
    return 0;
}

int OpenCom(int portNumber, const char* deviceName) {
    return OpenComConfig(portNumber, deviceName, 9600, NOPARITY, 8, 1, 512, 512);
}

int CloseCom(int portNumber) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    {
        std::lock_guard<std::mutex> lock(p->m);
        p->stop = true;
    }
    WakeReader(*p);
    p->reader.join();
    if (QSocketNotifier* watch = p->answerWatch) {
        // It may be the one whose signal runs this close.
        if (OnEventLoopThread()) {
            watch->setEnabled(false);
            watch->deleteLater();
        } else {
            QMetaObject::invokeMethod(watch, [watch] { delete watch; });
        }
    }
    ::close(p->fd);
    ::close(p->wake[0]);
    ::close(p->wake[1]);
    R().ports.erase(portNumber);   // announcements still on their way find no port
    return 0;
}

int SetComTime(int portNumber, double timeoutSeconds) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    if (timeoutSeconds < 0) return Fail(kRS232InvalidParameter);
    p->timeout = timeoutSeconds;
    return 0;
}

int InstallComCallback(int portNumber, int eventMask, int notifyCount, int eventCharacter,
                       ComCallbackPtr callbackFunction, void* callbackData) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    if (eventMask == 0) {
        p->mask = 0;
        p->callback = nullptr;
        p->callbackData = nullptr;
        return 0;
    }
    if (!callbackFunction || notifyCount < 0 || eventCharacter < 0 || eventCharacter > 255)
        return Fail(kRS232InvalidParameter);
    p->mask = eventMask;
    p->notifyCount = notifyCount;
    p->eventChar = eventCharacter;
    p->callback = callbackFunction;
    p->callbackData = callbackData;
    return 0;
}

int GetInQLen(int portNumber) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    if (GetInQLenNow(*p) == 0) TakeAnswer(*p, true);
    std::lock_guard<std::mutex> lock(p->m);
    return static_cast<int>(p->inQ.size());
}

int GetOutQLen(int portNumber) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    int n = 0;
    if (::ioctl(p->fd, TIOCOUTQ, &n) != 0) return 0;
    return n;
}

static int Read(int portNumber, char* buffer, size_t count, int terminator) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    if (!buffer && count) return Fail(kRS232InvalidParameter);
    size_t got = 0;
    double deadline = EngineNow() + p->timeout;
    R().lastError = 0;
    for (;;) {
        size_t take = 0;
        bool lost = false;
        bool wasFull = false;
        {
            std::lock_guard<std::mutex> lock(p->m);
            wasFull = p->inQ.size() >= p->inCapacity;
            take = std::min(count - got, p->inQ.size());
            if (terminator >= 0) {
                size_t at = p->inQ.find(static_cast<char>(terminator));
                if (at != std::string::npos && at < take) take = at + 1;
            }
            std::memcpy(buffer + got, p->inQ.data(), take);
            p->inQ.erase(0, take);
            p->taken += take;
            lost = p->lost && p->inQ.empty();
        }
        got += take;
        // Only a full queue stops the reader: waking it for every byte taken costs a switch each.
        if (take > 0 && wasFull) WakeReader(*p);
        if (got == count || (terminator >= 0 && got > 0 && buffer[got - 1] == static_cast<char>(terminator))) break;
        if (lost) {
            R().lastError = kRS232PortLost;
            return got ? static_cast<int>(got) : kRS232PortLost;
        }
        if (!WaitForBytes(*p, Remaining(deadline))) {
            R().lastError = kRS232Timeout;
            break;
        }
    }
    if (terminator >= 0 && got > 0 && buffer[got - 1] == static_cast<char>(terminator)) --got;  // not returned
    return static_cast<int>(got);
}

int ComRd(int portNumber, char buffer[], size_t count) { return Read(portNumber, buffer, count, -1); }

int ComRdTerm(int portNumber, char buffer[], size_t count, int terminationByte) {
    return Read(portNumber, buffer, count, terminationByte & 0xFF);
}

int ComWrt(int portNumber, const char buffer[], size_t count) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    if (!buffer && count) return Fail(kRS232InvalidParameter);
    if (IsLost(*p)) return Fail(kRS232PortLost);
    EndGather(*p);
    HoldDeviceForAnswer(*p);
    size_t done = 0;
    double deadline = EngineNow() + p->timeout;
    R().lastError = 0;
    while (done < count) {
        ssize_t n = ::write(p->fd, buffer + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitForRoom(*p, Remaining(deadline))) continue;
            R().lastError = kRS232Timeout;
            break;
        }
        MarkLost(*p);
        R().lastError = kRS232PortLost;
        return done ? static_cast<int>(done) : kRS232PortLost;
    }
    return static_cast<int>(done);
}

int ComRdByte(int portNumber) {
    char b;
    int n = ComRd(portNumber, &b, 1);
    if (n < 0) return n;
    if (n == 0) return R().lastError ? R().lastError.load() : kRS232Timeout;
    return static_cast<unsigned char>(b);
}

int ComWrtByte(int portNumber, int byte) {
    char b = static_cast<char>(byte & 0xFF);
    return ComWrt(portNumber, &b, 1);
}

int FlushInQ(int portNumber) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    tcflush(p->fd, TCIFLUSH);
    {
        std::lock_guard<std::mutex> lock(p->m);
        p->inQ.clear();
        p->unannounced = 0;
    }
    WakeReader(*p);
    return 0;
}

int FlushOutQ(int portNumber) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    tcflush(p->fd, TCOFLUSH);
    return 0;
}

int ComSetEscape(int portNumber, int escapeCode) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    if (escapeCode < SETXOFF || escapeCode > CLRBREAK) return Fail(kRS232InvalidParameter);
    if (R().backend) {
        R().backend->Escape(portNumber, escapeCode);
        return 0;
    }
    int bits = 0, rc = 0;
    switch (escapeCode) {
        case SETRTS: bits = TIOCM_RTS; rc = ::ioctl(p->fd, TIOCMBIS, &bits); break;
        case CLRRTS: bits = TIOCM_RTS; rc = ::ioctl(p->fd, TIOCMBIC, &bits); break;
        case SETDTR: bits = TIOCM_DTR; rc = ::ioctl(p->fd, TIOCMBIS, &bits); break;
        case CLRDTR: bits = TIOCM_DTR; rc = ::ioctl(p->fd, TIOCMBIC, &bits); break;
        case SETBREAK: rc = ::ioctl(p->fd, TIOCSBRK); break;
        case CLRBREAK: rc = ::ioctl(p->fd, TIOCCBRK); break;
        case SETXOFF: rc = tcflow(p->fd, TCOOFF); break;
        case SETXON: rc = tcflow(p->fd, TCOON); break;
        default: break;   // RESETDEV: nothing to do on this system
    }
    return rc == 0 ? 0 : Fail(kRS232UnknownSysError);
}

int GetComLineStatus(int portNumber) {
    int error = 0;
    Port* p = Open(portNumber, &error);
    if (!p) return error;
    if (R().backend) return R().backend->ModemStatus(portNumber);
    int bits = 0;
    if (::ioctl(p->fd, TIOCMGET, &bits) != 0) return Fail(kRS232NoLineStatus);
    return ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
           ((bits & TIOCM_RNG) ? MS_RING_ON : 0) | ((bits & TIOCM_CAR) ? MS_RLSD_ON : 0);
}

int ReturnRS232Err(void) { return R().lastError; }

const char* GetRS232ErrorString(int errorCode) {
    switch (errorCode) {
        case kRS232NoError: return "No error";
        case kRS232UnknownSysError: return "Unknown system error";
        case kRS232InvalidPortNum: return "Invalid port number";
        case kRS232PortNotOpen: return "Port not open";
        case kRS232CannotOpenPort: return "Cannot open port";
        case kRS232InvalidParameter: return "Invalid parameter";
        case kRS232WriteFailure: return "Write failure";
        case kRS232Timeout: return "Timeout";
        case kRS232PortLost: return "Port lost";
        case kRS232NoLineStatus: return "Modem lines not available";
        default: return "Unknown error";
    }
}

}  // extern "C"

namespace tpx::detail {
void CloseAllPorts() {
    std::vector<int> open;
    for (auto& [n, p] : R().ports) open.push_back(n);
    for (int n : open) CloseCom(n);
    R().backend.reset();
    R().lastError = 0;
}
}  // namespace tpx::detail
