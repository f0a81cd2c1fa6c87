// Receive path of dorvex with the display on: the device simulator streams at a fixed byte rate
// and never waits, as a device on a wire does, so a receiver that falls behind loses bytes. The
// kernel's count of what it accepted is compared with what the terminal received, dispatched and
// showed. Peer: a bare termios reader of the same stream, in a process of its own.
// Target: ten times the byte rate of 921,600 baud (921,600 B/s) losing no more than the peer, at a
// median CPU per byte at most 3x the peer's; with both recordings on, 921,600 baud with both files exact.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/device_sim_client.h"
#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/dorvex_main.h"
#include "terminal/recordings.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"
#include "terminal/terminal_window.h"

namespace fs = std::filesystem;

namespace {

constexpr double BAUD_RATE_BYTES = 921600.0 / 10.0;       // 8N1: ten bits a byte
constexpr double TARGET_RATE = 10.0 * BAUD_RATE_BYTES;    // 921,600 B/s
constexpr double STREAM_SECONDS = 2.0;
constexpr double FLOOD_SECONDS = 2.0;
// The judged rate alternates the two sides: the peer's CPU per byte swings with how the machine schedules it.
constexpr int SAMPLES = 5;
constexpr double SAMPLE_SECONDS = 2.0;
constexpr size_t FLOOD_LINE_LENGTH = 17;   // "VAL 12345 67890" CR LF
constexpr double CPU_TARGET = 3.0;   // CPU per received byte against the bare reader's
const double LOWER_RATES[] = {BAUD_RATE_BYTES, 3.0 * BAUD_RATE_BYTES};
// A reply line with its number, so that a lost or damaged byte shows as a gap.
const char* const LINE_PATTERN = "VAL {n} 67890\r\n";
constexpr size_t LINE_LENGTH = 20;   // "VAL 00000000 67890" CR LF
// A device that never ends a line.
const char* const ENDLESS_PATTERN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
constexpr size_t DISPLAY_LINE = 4096;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

using Sim = DeviceSimClient;

std::string StreamCommand(double rate, double seconds, const char* pattern) {
    std::string quoted;
    for (const char* p = pattern; *p; ++p) quoted += *p == '\r' ? "\\r" : *p == '\n' ? "\\n" : std::string(1, *p);
    char head[64];
    std::snprintf(head, sizeof head, "stream %.0f %.3f ", rate, seconds);
    return head + ("\"" + quoted + "\"");
}

// As fast as the line takes it: the simulator waits for room.
std::string FloodCommand() {
    char command[64];
    std::snprintf(command, sizeof command, "flood %.3f \"VAL 12345 67890\\r\\n\"", FLOOD_SECONDS);
    return command;
}

struct Figures {
    unsigned long long offered = 0, accepted = 0, received = 0;
    unsigned long long dispatched = 0;   // complete reply lines that reached the reply table
    unsigned long long shown = 0;        // bytes in the terminal box at the end, checked exact
    bool display = false;                // ours: the terminal box was checked
    bool inOrder = true, shownExact = true;
    double seconds = 0, cpu = 0;
    long peakKb = 0;
    unsigned long long Lost() const { return offered > received ? offered - received : 0; }
};

// The simulator's report: what it offered and what the kernel accepted of it.
void TakeAnswer(const std::string& answer, Figures& f) {
    unsigned long long a = 0, b = 0;
    if (std::sscanf(answer.c_str(), "streamed %llu %llu", &a, &b) == 2) {
        f.offered = a;
        f.accepted = b;
    } else if (std::sscanf(answer.c_str(), "flooded %llu", &a) == 1) {
        f.offered = f.accepted = a;
    }
}

// ---- the peer: a bare termios reader in a child process ----------------------------------------

// The peer's side of one run, in the child: its own simulator, a raw non-blocking reader.
Figures PeerRead(const fs::path& link, const std::string& command) {
    Figures f;
    Sim sim;
    if (!sim.Start(link)) return f;
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B921600);
    tcsetattr(fd, TCSANOW, &tio);
    double cpu0 = CpuSeconds(), t0 = Now();
    sim.Tell(command);
    std::vector<char> buf(65536);
    bool done = false;
    double drainEnd = 0;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {sim.out, POLLIN, 0}};
        poll(p, done ? 1 : 2, 20);
        if (p[0].revents & POLLIN) {
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n > 0) f.received += static_cast<unsigned long long>(n);
        }
        if (!done && (p[1].revents & POLLIN)) {
            std::string answer = sim.ReadLine();
            done = true;
            drainEnd = Now() + 2.0;
            TakeAnswer(answer, f);
        }
        if (done && (f.received >= f.accepted || Now() > drainEnd)) break;
    }
    f.seconds = Now() - t0;
    f.cpu = CpuSeconds() - cpu0;
    close(fd);
    return f;
}

bool ReadWhole(int fd, void* data, size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The peer lives in a process forked before this one starts Qt and runs one stream per request, so that its
// runs can alternate with ours in time.
class PeerProcess {
public:
    void Start(const fs::path& link) {
        int requests[2], reports[2];
        if (pipe(requests) != 0 || pipe(reports) != 0) std::exit(2);
        pid_ = fork();
        if (pid_ == 0) {
            close(requests[1]);
            close(reports[0]);
            Serve(link, requests[0], reports[1]);
            _exit(0);
        }
        close(requests[0]);
        close(reports[1]);
        requests_ = requests[1];
        reports_ = reports[0];
    }
    Figures Run(const std::string& command) {
        const size_t size = command.size();
        Figures f;
        bool sent = write(requests_, &size, sizeof size) == static_cast<ssize_t>(sizeof size) &&
                    write(requests_, command.data(), size) == static_cast<ssize_t>(size);
        if (!sent || !ReadWhole(reports_, &f, sizeof f) || f.offered == 0) {
            std::fprintf(stderr, "the peer failed: %s\n", command.c_str());
            std::exit(2);
        }
        return f;
    }
    ~PeerProcess() {
        if (pid_ <= 0) return;
        close(requests_);
        close(reports_);
        waitpid(pid_, nullptr, 0);
    }

private:
    static void Serve(const fs::path& link, int requests, int reports) {
        size_t size = 0;
        while (ReadWhole(requests, &size, sizeof size)) {
            std::string command(size, '\0');
            if (!ReadWhole(requests, command.data(), size)) return;
            Figures f = PeerRead(link, command);
            f.peakKb = StatusKb("VmHWM:");
            if (write(reports, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) return;
        }
    }
    pid_t pid_ = -1;
    int requests_ = -1, reports_ = -1;
};

// ---- ours: dorvex with its window, its reply dispatcher and its terminal display -----------------

unsigned long long lines_seen = 0;
long long last_number = -1;
bool lines_in_order = true;

void OnVal() {
    long long n = std::atoll(argv[0]);
    if (argc != 2 || std::strlen(argv[0]) != 8 || n != last_number + 1 || std::strcmp(argv[1], "67890") != 0)
        lines_in_order = false;
    last_number = n;
    ++lines_seen;
}
const menu_entry bench_table[] = {{1, OnVal, "VAL "}, {MENU_END, nullptr, nullptr}};
int bench_active = 1;

std::string BoxText() {
    return tpx::ShownText(mainpanel, DX_TERMINAL);
}

std::string EngineText() {
    int length = 0;
    GetCtrlAttribute(mainpanel, DX_TERMINAL, ATTR_STRING_TEXT_LENGTH, &length);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetCtrlVal(mainpanel, DX_TERMINAL, text.data());
    text.resize(static_cast<size_t>(length));
    return text;
}

// The box holds the newest received lines, consecutive and whole, the last one the last received.
bool LinesShownExact(const std::string& text, unsigned long long lines) {
    if (lines == 0) return text.empty();
    size_t at = 0;
    long long expect = -1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;   // the line feed after each CR
        if (line.size() != 18 || line.compare(0, 4, "VAL ") != 0 || line.compare(12, 6, " 67890") != 0) return false;
        long long n = std::atoll(line.c_str() + 4);
        if (expect >= 0 && n != expect) return false;
        expect = n + 1;
    }
    return expect == static_cast<long long>(lines);
}

// The box holds the newest received bytes in lines of 4,096, the breaks where the stream put them.
bool EndlessShownExact(const std::string& text, unsigned long long received) {
    std::string joined;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end != text.size() && end - at != DISPLAY_LINE) return false;
        joined.append(text, at, end - at);
        at = end + 1;
    }
    if (joined.size() > received) return false;
    const size_t period = std::strlen(ENDLESS_PATTERN);
    unsigned long long first = received - joined.size();
    if (first % DISPLAY_LINE != 0 && first != 0) return false;
    for (size_t i = 0; i < joined.size(); ++i)
        if (joined[i] != ENDLESS_PATTERN[(first + i) % period]) return false;
    return true;
}

enum class Stream { Lines, Endless, Flood };

// Everything the device sent has been dispatched (reply lines) or shown (no line end).
bool Drained(Stream kind, unsigned long long accepted) {
    if (kind == Stream::Lines) return lines_seen * LINE_LENGTH >= accepted;
    if (kind == Stream::Flood) return lines_seen * FLOOD_LINE_LENGTH >= accepted;
    int length = 0, lines = 0;
    GetCtrlAttribute(mainpanel, DX_TERMINAL, ATTR_STRING_TEXT_LENGTH, &length);
    GetNumTextBoxLines(mainpanel, DX_TERMINAL, &lines);
    return static_cast<unsigned long long>(length - std::max(0, lines - 1)) >= accepted;
}

Figures OurRun(Sim& sim, const std::string& command, Stream kind) {
    clr_terminal();
    ProcessSystemEvents();
    lines_seen = 0;
    last_number = -1;
    lines_in_order = true;
    rs232_linepos = 0;

    Figures f;
    std::string answer;
    QSocketNotifier fromSim(sim.out, QSocketNotifier::Read);
    QObject::connect(&fromSim, &QSocketNotifier::activated, [&] {
        fromSim.setEnabled(false);
        answer = sim.ReadLine();
    });
    double cpu0 = CpuSeconds(), t0 = Now();
    sim.Tell(command);
    while (answer.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    TakeAnswer(answer, f);
    // Wakes the loop for the drain's end; started only now, so that the stream is not billed 50 wake-ups a
    // second of the bench's own.
    QTimer tick;
    tick.start(20);
    double drainEnd = Now() + 2.0;
    while (!Drained(kind, f.accepted) && Now() < drainEnd) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    f.seconds = Now() - t0;
    f.cpu = CpuSeconds() - cpu0;
    // Bytes leave the port's queue only through the program's reads.
    int left = GetInQLen(comport);
    f.received = f.accepted - static_cast<unsigned long long>(std::max(0, left));
    f.dispatched = lines_seen;
    f.inOrder = lines_in_order;

    // What the window shows after the next frame, and the engine's own text: the same, and exact.
    std::string shown = BoxText();
    f.display = true;
    f.shown = shown.size();
    f.shownExact = shown == EngineText();
    // What the device could not send leaves gaps in its pattern that no receiver can close.
    if (kind == Stream::Lines && f.Lost() == 0) f.shownExact = f.shownExact && LinesShownExact(shown, lines_seen);
    if (kind == Stream::Endless && f.Lost() == 0) f.shownExact = f.shownExact && EndlessShownExact(shown, f.received);
    f.peakKb = StatusKb("VmHWM:");
    return f;
}

// ---- ours with both recordings on: the raw file and the line log beside the dispatch --------------

// The stream as the device sent it: numbered lines from 0.
std::string ExpectedLines(unsigned long long lines) {
    std::string text;
    char line[48];
    for (unsigned long long n = 0; n < lines; ++n) {
        std::snprintf(line, sizeof line, "VAL %08llu 67890\r\n", n);
        text += line;
    }
    return text;
}

// The log holds one entry per line, each "[time] [Pause] [Dauer] [mark] " and the line; the lines
// joined give the stream back (the LF after a CR opens the next entry's line).
bool LogHoldsTheStream(const std::string& log, const std::string& stream) {
    std::string joined;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\r', at);
        if (end == std::string::npos) return false;
        size_t mark = log.find("] ", log.find("[Dauer:", at));
        mark = log.find("] ", mark + 2);   // the checksum mark's end
        if (mark == std::string::npos || mark > end) return false;
        joined.append(log, mark + 2, end + 1 - (mark + 2));
        at = end + 1;
    }
    return joined + "\n" == stream;
}

struct RecordedFigures {
    Figures run;
    bool rawExact = false, logExact = false;
};

RecordedFigures RecordedRun(Sim& sim, double rate, const fs::path& folder) {
    const std::string raw = (folder / "raw.txt").string(), log = (folder / "log.txt").string();
    std::string answer;
    tpx::SetPopupHandler([&answer](const tpx::PopupRequest& r) {
        return r.kind == tpx::PopupKind::FileSelect ? tpx::PopupAnswer{VAL_NEW_FILE_SELECTED, answer} : tpx::PopupAnswer{};
    });
    answer = raw;
    txt_aufzeichnung();
    answer = log;
    log_aufzeichnung();
    tpx::SetPopupHandler(nullptr);
    RecordedFigures r;
    r.run = OurRun(sim, StreamCommand(rate, STREAM_SECONDS, LINE_PATTERN), Stream::Lines);
    recordings_stop_all();
    const std::string stream = ExpectedLines(r.run.dispatched);
    std::ifstream rawIn(raw, std::ios::binary), logIn(log, std::ios::binary);
    std::string rawText((std::istreambuf_iterator<char>(rawIn)), {}), logText((std::istreambuf_iterator<char>(logIn)), {});
    r.rawExact = rawText == stream && rawText.size() == r.run.received;
    r.logExact = LogHoldsTheStream(logText, stream);
    r.run.display = false;   // the terminal shows log entries, not the stream
    r.run.shownExact = true;
    return r;
}

double CpuSecondsPerMb(const Figures& f) { return f.received ? f.cpu / (f.received / 1e6) : 0; }

void PrintRow(const char* who, const char* kind, double rate, const Figures& f, bool lines) {
    std::printf("%-5s %-12s %9.0f %11llu %11llu %11llu %8llu %9llu %-5s %9llu %-5s %6.1f %8.3f %8ld\n", who, kind, rate,
                f.offered, f.accepted, f.received, f.Lost(), f.dispatched, lines ? (f.inOrder ? "ok" : "GAP") : "-",
                f.shown, f.display ? (f.shownExact ? "exact" : "WRONG") : "-", 100.0 * f.cpu / f.seconds,
                CpuSecondsPerMb(f), f.peakKb / 1024);
}

// Every byte the kernel took reached the terminal and is shown as the engine holds it; lines whole and in
// order unless the device lost bytes on the way.
bool Whole(const Figures& f, bool lines) {
    return f.offered > 0 && f.received == f.accepted &&
           (!lines || f.Lost() > 0 || (f.inOrder && f.dispatched * LINE_LENGTH == f.received)) && f.shownExact;
}

// ... and what the device offered was lost no more than the peer lost of the same stream.
bool NoWorseThanPeer(const Figures& f, const Figures& peer, bool lines) {
    return Whole(f, lines) && f.Lost() <= peer.Lost();
}

// Over the alternating samples: each of ours whole, and no more lost in all than the peer lost in all.
bool SamplesNoWorseThanPeer(const std::vector<Figures>& ours, const std::vector<Figures>& peer) {
    unsigned long long oursLost = 0, peerLost = 0;
    for (const Figures& f : ours) {
        if (!Whole(f, true)) return false;
        oursLost += f.Lost();
    }
    for (const Figures& f : peer) peerLost += f.Lost();
    return oursLost <= peerLost;
}

struct Spread {
    double median = 0, low = 0, high = 0;
    size_t medianSample = 0;   // the sample at the median (the count is odd)
};

Spread CpuPerMbSpread(const std::vector<Figures>& samples) {
    std::vector<size_t> order(samples.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return CpuSecondsPerMb(samples[a]) < CpuSecondsPerMb(samples[b]); });
    Spread s;
    s.medianSample = order[order.size() / 2];
    s.median = CpuSecondsPerMb(samples[s.medianSample]);
    s.low = CpuSecondsPerMb(samples[order.front()]);
    s.high = CpuSecondsPerMb(samples[order.back()]);
    return s;
}

}  // namespace

const char HELP[] =
    "dorvex_rx_bench: dorvex's receive path with the display on, against a flooding device simulator.\n"
    "  ours: the terminal reading, dispatching and showing the stream; peer: a bare termios reader of the same\n"
    "        stream in a process of its own.\n"
    "  work: numbered lines at 92,160 and 276,480 B/s, then five samples a side at 921,600 B/s, the sides\n"
    "        alternating; a stream without line ends, a flood as fast as the device can send, and both\n"
    "        recordings on at 921,600 baud. About 45 s.\n"
    "  targets: at 921,600 B/s no more bytes lost than the peer lost, lines whole and in order, the box exact;\n"
    "           the median of our samples' CPU per received byte at most 3x the median of the peer's.\n"
    "           Exits 1 on a miss.\n"
    "  --ours-only SECONDS: only ours, numbered lines at 921,600 B/s for that long (for a profiler);\n"
    "        no CPU target, exits 1 when a byte is lost or the box is wrong.\n";

int main(int argc, char** argv) {
    double oursOnly = 0;
    if (argc == 3 && std::strcmp(argv[1], "--ours-only") == 0) {
        oursOnly = std::atof(argv[2]);
        if (!(oursOnly > 0 && oursOnly <= 600)) {
            std::fputs(HELP, stderr);
            return 2;
        }
    } else if (argc > 1) {
        std::fputs(HELP, std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    fs::path dir = fs::temp_directory_path() / ("dorvex_rx_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "ports");
    fs::current_path(dir);
    setenv("DORVEX_PORTS", (dir / "ports").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    PeerProcess peer;   // forked before this process starts Qt
    if (!oursOnly) peer.Start(dir / "ports" / "com8");

    Sim sim;
    if (!sim.Start(dir / "ports" / "com7")) {
        std::fprintf(stderr, "device simulator did not start\n");
        return 2;
    }
    std::ofstream(dir / "dorvex.ini") << "[INTERFACE]\nport = 7\nbaud = 921600\n";
    tpx::SetSerialDeviceRoots({});
    char name[] = "dorvex";
    char* args[] = {name, nullptr};
    if (dorvex_start(1, args) != 0 || !isinit) {
        std::fprintf(stderr, "dorvex did not open COM7\n");
        return 2;
    }
    rs232_order[0] = {&bench_active, bench_table};
    long rssStart = StatusKb("VmRSS:");
    if (oursOnly) {
        Figures f = OurRun(sim, StreamCommand(TARGET_RATE, oursOnly, LINE_PATTERN), Stream::Lines);
        PrintRow("ours", "lines", TARGET_RATE, f, true);
        pgende();
        DiscardPanel(mainpanel);
        fs::current_path("/");
        fs::remove_all(dir);
        return Whole(f, true) && f.Lost() == 0 ? 0 : 1;
    }

    std::vector<Figures> peerLines, ours;
    for (double rate : LOWER_RATES) {
        const std::string command = StreamCommand(rate, STREAM_SECONDS, LINE_PATTERN);
        peerLines.push_back(peer.Run(command));
        ours.push_back(OurRun(sim, command, Stream::Lines));
    }
    std::vector<Figures> peerSamples, oursSamples;
    for (int i = 0; i < SAMPLES; ++i) {
        const std::string command = StreamCommand(TARGET_RATE, SAMPLE_SECONDS, LINE_PATTERN);
        peerSamples.push_back(peer.Run(command));
        oursSamples.push_back(OurRun(sim, command, Stream::Lines));
    }
    const std::string endless = StreamCommand(TARGET_RATE, STREAM_SECONDS, ENDLESS_PATTERN);
    Figures peerEndless = peer.Run(endless);
    Figures oursEndless = OurRun(sim, endless, Stream::Endless);
    Figures peerFlood = peer.Run(FloodCommand());
    Figures oursFlood = OurRun(sim, FloodCommand(), Stream::Flood);
    RecordedFigures recorded = RecordedRun(sim, BAUD_RATE_BYTES, dir);
    long rssEnd = StatusKb("VmRSS:");

    const Spread oursSpread = CpuPerMbSpread(oursSamples), peerSpread = CpuPerMbSpread(peerSamples);
    // The median samples stand for the judged rate where one run is compared.
    const Figures& oursAtTarget = oursSamples[oursSpread.medianSample];
    const Figures& peerAtTarget = peerSamples[peerSpread.medianSample];

    std::printf("dorvex receive path with the display on: the device streams at a fixed rate and never waits "
                "(%.0f s a run, %.0f s a sample)\n",
                STREAM_SECONDS, SAMPLE_SECONDS);
    std::printf("%-5s %-12s %9s %11s %11s %11s %8s %9s %-5s %9s %-5s %6s %8s %8s\n", "who", "stream", "B/s", "offered B",
                "accepted B", "received B", "lost B", "lines", "order", "shown B", "box", "CPU %", "CPU s/MB",
                "peak MB");
    for (size_t i = 0; i < ours.size(); ++i) {
        PrintRow("ours", "lines", LOWER_RATES[i], ours[i], true);
        PrintRow("peer", "lines", LOWER_RATES[i], peerLines[i], false);
    }
    for (int i = 0; i < SAMPLES; ++i) {
        const std::string kind = "lines " + std::to_string(i + 1) + "/" + std::to_string(SAMPLES);
        PrintRow("peer", kind.c_str(), TARGET_RATE, peerSamples[i], false);
        PrintRow("ours", kind.c_str(), TARGET_RATE, oursSamples[i], true);
    }
    PrintRow("ours", "no line end", TARGET_RATE, oursEndless, false);
    PrintRow("peer", "no line end", TARGET_RATE, peerEndless, false);
    PrintRow("ours", "as fast", oursFlood.received / oursFlood.seconds, oursFlood, false);
    PrintRow("ours", "recording", BAUD_RATE_BYTES, recorded.run, true);
    PrintRow("peer", "as fast", peerFlood.received / peerFlood.seconds, peerFlood, false);

    // Growth over ten times the volume, and the CPU a byte costs against the peer's.
    const double oursGrowth = (oursSpread.median * oursAtTarget.received) / (CpuSecondsPerMb(ours.front()) * ours.front().received);
    const double peerGrowth = (peerSpread.median * peerAtTarget.received) / (CpuSecondsPerMb(peerLines.front()) * peerLines.front().received);
    const double volume = static_cast<double>(oursAtTarget.received) / static_cast<double>(ours.front().received);
    std::printf("growth (the median samples): ours %.1fx the volume costs %.2fx the CPU time (%.2fx per byte); peer %.2fx\n",
                volume, oursGrowth, oursGrowth / volume, peerGrowth);
    const double cpuRatio = oursSpread.median / peerSpread.median;
    double pairLow = 1e9, pairHigh = 0;
    for (int i = 0; i < SAMPLES; ++i) {
        const double r = CpuSecondsPerMb(oursSamples[i]) / CpuSecondsPerMb(peerSamples[i]);
        pairLow = std::min(pairLow, r);
        pairHigh = std::max(pairHigh, r);
    }
    std::printf("CPU per byte at %.0f B/s, %d samples a side: ours median %.3f s/MB (%.3f-%.3f), peer median %.3f s/MB "
                "(%.3f-%.3f); ratio of the medians %.2f (single pairs %.2f-%.2f)\n",
                TARGET_RATE, SAMPLES, oursSpread.median, oursSpread.low, oursSpread.high, peerSpread.median,
                peerSpread.low, peerSpread.high, cpuRatio, pairLow, pairHigh);
    std::printf("per byte, no line end against lines at %.0f B/s: %.2fx\n", TARGET_RATE,
                CpuSecondsPerMb(oursEndless) / oursSpread.median);
    double oursMax = oursFlood.received / oursFlood.seconds, peerMax = peerFlood.received / peerFlood.seconds;
    bool floodSame = oursFlood.received == oursFlood.accepted && peerFlood.received == peerFlood.accepted;
    std::printf("highest rate (the device waits for room, %.0f s): ours %.0f B/s (%.1fx 921,600 baud), peer %.0f B/s, "
                "ratio %.3f%s\n",
                FLOOD_SECONDS, oursMax, oursMax / BAUD_RATE_BYTES, peerMax, oursMax / peerMax,
                floodSame ? "" : " (a side lost bytes)");
    std::printf("memory: ours %ld MB resident after start, %ld MB after the runs, peak %ld MB; peer peak %ld MB\n",
                rssStart / 1024, rssEnd / 1024, oursFlood.peakKb / 1024, peerFlood.peakKb / 1024);

    std::printf("both recordings on at %.0f B/s (921,600 baud): %.3f s/MB against %.3f s/MB without (%.2fx); "
                "raw file %s, log file %s\n",
                BAUD_RATE_BYTES, CpuSecondsPerMb(recorded.run), CpuSecondsPerMb(ours.front()),
                CpuSecondsPerMb(recorded.run) / CpuSecondsPerMb(ours.front()), recorded.rawExact ? "exact" : "WRONG",
                recorded.logExact ? "exact" : "WRONG");

    // A busy machine makes any reader lose bytes: ours is judged against the peer's loss in the same run.
    unsigned long long oursLost = 0, peerLost = 0;
    for (int i = 0; i < SAMPLES; ++i) {
        oursLost += oursSamples[i].Lost();
        peerLost += peerSamples[i].Lost();
    }
    bool linesMet = SamplesNoWorseThanPeer(oursSamples, peerSamples) && NoWorseThanPeer(oursEndless, peerEndless, false);
    bool floodMet = oursFlood.received == oursFlood.accepted || peerFlood.received != peerFlood.accepted;
    bool recordedMet = NoWorseThanPeer(recorded.run, peerLines.front(), true) &&
                       (recorded.run.Lost() > 0 || (recorded.rawExact && recorded.logExact));
    bool cpuMet = cpuRatio <= CPU_TARGET;
    std::printf("target: %.0f B/s (10x 921,600 baud) with the display on, losing no more than the peer: %s "
                "(ours lost %llu B over the samples, the peer %llu B)\n",
                TARGET_RATE, linesMet && floodMet && recordedMet ? "met" : "MISSED", oursLost, peerLost);
    std::printf("target: median CPU per received byte at most %.0fx the peer's median: %.2fx, %s\n", CPU_TARGET,
                cpuRatio, cpuMet ? "met" : "MISSED");
    bool met = linesMet && floodMet && recordedMet && cpuMet;
    pgende();
    DiscardPanel(mainpanel);
    mainpanel = 0;
    fs::current_path("/");
    fs::remove_all(dir);
    return met ? 0 : 1;
}
