// Receive path of dorvex under a flooding device: the device simulator sends reply lines as
// fast as the pseudo-terminal takes them for 10 s; the terminal's receive callback, reply
// dispatcher and terminal window must keep up with 921,600 baud (92,160 bytes/s) without
// losing a byte. Peer: a bare termios reader of the same line, with no program behind it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tpxrte/tpxrte.h"
#include "terminal/dorvex_main.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr double FLOOD_SECONDS = 10.0;
constexpr double REQUIRED_BYTES_PER_SECOND = 921600.0 / 10.0;   // 8N1: ten bits a byte
const char* const LINE = "VAL 12345 67890\r\n";

long long lines_seen = 0;
long long lines_damaged = 0;

void OnVal() {
    ++lines_seen;
    if (argc != 2 || std::strcmp(argv[0], "12345") != 0 || std::strcmp(argv[1], "67890") != 0) ++lines_damaged;
}
const menu_entry bench_table[] = {{1, OnVal, "VAL "}, {MENU_END, nullptr, nullptr}};
int bench_active = 1;

struct Sim {
    pid_t pid = -1;
    int in = -1, out = -1;

    bool Start(const fs::path& link) {
        int toSim[2], fromSim[2];
        if (pipe(toSim) || pipe(fromSim)) return false;
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, toSim[0], 0);
        posix_spawn_file_actions_adddup2(&a, fromSim[1], 1);
        posix_spawn_file_actions_addclose(&a, toSim[1]);
        posix_spawn_file_actions_addclose(&a, fromSim[0]);
        std::string l = link.string();
        char* args[] = {const_cast<char*>(DEVICE_SIM), const_cast<char*>("--link"), l.data(), nullptr};
        int rc = posix_spawn(&pid, DEVICE_SIM, &a, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&a);
        close(toSim[0]);
        close(fromSim[1]);
        in = toSim[1];
        out = fromSim[0];
        return rc == 0 && ReadLine(true) == "ready";
    }
    void Tell(const std::string& command) {
        std::string text = command + "\n";
        if (write(in, text.data(), text.size()) < 0) std::perror("device_sim");
    }
    // One line of the simulator's answers; with wait false, empty when none is complete yet.
    std::string ReadLine(bool wait) {
        std::string line;
        for (;;) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, wait || !line.empty() ? 1000 : 0) <= 0) {
                if (!wait && line.empty()) return {};
                continue;
            }
            char c;
            if (read(out, &c, 1) != 1) return line;
            if (c == '\n') return line;
            line += c;
        }
    }
    ~Sim() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
    unsigned long long sent = 0;
    unsigned long long received = 0;
    double seconds = 0;
    double cpu = 0;
};

void Print(const char* who, const Figures& f, long long damaged) {
    double rate = f.received / f.seconds;
    std::printf("%-28s sent %11llu B  received %11llu B  lost %lld B  damaged lines %lld\n", who, f.sent,
                f.received, static_cast<long long>(f.sent) - static_cast<long long>(f.received), damaged);
    std::printf("%-28s %.0f B/s = %.1f x 921600 baud, CPU %.1f %% of one core\n", "", rate,
                rate / REQUIRED_BYTES_PER_SECOND, 100.0 * f.cpu / f.seconds);
}

Figures RunDorvex(const fs::path& dir) {
    Figures f;
    Sim sim;
    if (!sim.Start(dir / "ports" / "com7")) {
        std::fprintf(stderr, "device simulator did not start\n");
        std::exit(2);
    }
    std::ofstream(dir / "dorvex.ini") << "[INTERFACE]\nport = 7\nbaud = 921600\n";
    char name[] = "dorvex";
    char* args[] = {name, nullptr};
    if (dorvex_start(1, args) != 0 || !isinit) {
        std::fprintf(stderr, "dorvex did not open COM7\n");
        std::exit(2);
    }
    rs232_order[0] = {&bench_active, bench_table};

    double cpu0 = CpuSeconds(), t0 = Now();
    sim.Tell("flood " + std::to_string(FLOOD_SECONDS) + " \"VAL 12345 67890\\r\\n\"");
    std::string report;
    while ((report = sim.ReadLine(false)).empty()) ProcessSystemEvents();
    f.sent = std::strtoull(report.c_str() + 8, nullptr, 10);
    // What is still in the line drains; nothing more comes.
    const size_t lineLength = std::strlen(LINE);
    double drainEnd = Now() + 5.0;
    while (static_cast<unsigned long long>(lines_seen) * lineLength < f.sent && Now() < drainEnd) ProcessSystemEvents();
    f.seconds = Now() - t0;
    f.cpu = CpuSeconds() - cpu0;
    f.received = static_cast<unsigned long long>(lines_seen) * lineLength;
    pgende();
    DiscardPanel(mainpanel);
    mainpanel = 0;
    return f;
}

Figures RunPeer(const fs::path& dir) {
    Figures f;
    Sim sim;
    if (!sim.Start(dir / "ports" / "com8")) std::exit(2);
    int fd = open((dir / "ports" / "com8").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B921600);
    tcsetattr(fd, TCSANOW, &tio);
    double cpu0 = CpuSeconds(), t0 = Now();
    sim.Tell("flood " + std::to_string(FLOOD_SECONDS) + " \"VAL 12345 67890\\r\\n\"");
    std::string report;
    char buf[4096];
    auto drain = [&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) f.received += static_cast<unsigned long long>(n);
        }
    };
    while ((report = sim.ReadLine(false)).empty()) drain();
    f.sent = std::strtoull(report.c_str() + 8, nullptr, 10);
    double drainEnd = Now() + 5.0;
    while (f.received < f.sent && Now() < drainEnd) drain();
    f.seconds = Now() - t0;
    f.cpu = CpuSeconds() - cpu0;
    close(fd);
    return f;
}

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("dorvex_rx_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "ports");
    fs::current_path(dir);
    setenv("DORVEX_PORTS", (dir / "ports").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tpx::SetSerialDeviceRoots({});

    Figures ours = RunDorvex(dir);
    Figures peer = RunPeer(dir);

    std::printf("dorvex receive path, %.0f s flood of \"VAL 12345 67890\" CR LF over a pseudo-terminal\n",
                FLOOD_SECONDS);
    Print("dorvex (comcb+dispatch+term)", ours, lines_damaged);
    Print("peer: bare termios reader", peer, 0);
    bool kept_up = ours.received == ours.sent && lines_damaged == 0 &&
                   ours.received / ours.seconds >= REQUIRED_BYTES_PER_SECOND;
    std::printf("result: %s\n", kept_up ? "keeps up with 921600 baud, no byte lost" : "FAILED");
    fs::current_path("/");
    fs::remove_all(dir);
    return kept_up ? 0 : 1;
}
