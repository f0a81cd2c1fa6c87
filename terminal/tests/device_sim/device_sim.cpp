// Device simulator: a measuring device on the master side of a pseudo-terminal.
// Answers CR-terminated command lines from a reply script, records every byte it
// receives, and takes commands on stdin to send, stay silent, drop replies, slow down,
// spray garbage or flood the line. Each stdin command is acknowledged on stdout.
//
//   device_sim --link <symlink to create for the slave> [--record <file>] [--script <file>]
//              [--protocol <boot loader>] [--baud <bytes paced as at N baud>]
//
// Script lines:   reply "<received line>" "<bytes to send>"   ('*' at the end of the line
//                 pattern matches any rest);  '#' starts a comment.
// Quoted texts take \r \n \t \\ \" and \xHH.
//
// Stdin commands: send "<bytes>" | garbage <n> | mute on|off | drop <n> | slow <us per byte>
//                 | flood <seconds> "<line>" | stream <bytes per second> <seconds> "<line>" | quit
//                 | protocol <boot loader>, and then that protocol's own commands
//                 | baud <N> (a wire at N baud both ways; 0 ends it) | count (bytes in and out since the last count)
//                 | sync (takes in what waits on the line, then answers "sync <bytes in> <bytes out>" in all)
//                 | framing (answers "framing <baud> <data bits><parity><stop bits>", as the terminal set the line)
// In a streamed line "{n}" stands for the line's number, eight digits from 00000000.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim_protocol.h"

namespace {

struct ReplyRule {
    std::string pattern;
    bool prefix = false;
    std::string reply;
};

int g_master = -1;
int g_slaveKeep = -1;
int g_record = -1;
std::string g_link;
std::vector<ReplyRule> g_rules;
bool g_mute = false;
int g_dropCount = 0;
long g_slowMicros = 0;
std::string g_line;
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// Reads one quoted text with escapes from the stream position; nullopt when malformed.
std::optional<std::string> ParseQuoted(const std::string& text, size_t& pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    ++pos;
    std::string out;
    while (pos < text.size() && text[pos] != '"') {
        char c = text[pos++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size()) return std::nullopt;
        char e = text[pos++];
        switch (e) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case 'x': {
                if (pos + 2 > text.size()) return std::nullopt;
                out += static_cast<char>(std::stoi(text.substr(pos, 2), nullptr, 16));
                pos += 2;
                break;
            }
            default: out += e; break;
        }
    }
    if (pos >= text.size()) return std::nullopt;
    ++pos;
    return out;
}

bool LoadScript(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "device_sim: cannot read script " << path << "\n";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line[pos] == '#') continue;
        if (line.compare(pos, 5, "reply") != 0) {
            std::cerr << "device_sim: " << path << ":" << number << ": unknown statement\n";
            return false;
        }
        pos += 5;
        auto pattern = ParseQuoted(line, pos);
        auto reply = ParseQuoted(line, pos);
        if (!pattern || !reply) {
            std::cerr << "device_sim: " << path << ":" << number << ": bad quoting\n";
            return false;
        }
        ReplyRule rule;
        rule.reply = *reply;
        if (!pattern->empty() && pattern->back() == '*') {
            rule.prefix = true;
            pattern->pop_back();
        }
        rule.pattern = *pattern;
        g_rules.push_back(rule);
    }
    return true;
}

// Writes everything, waiting for room in the pty; false when the other side is gone.
bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(g_master, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{g_master, POLLOUT, 0};
        poll(&p, 1, 100);
        if (g_stop) return false;
    }
    return true;
}

// A wire at a baud rate: each direction is busy for ten bits a byte, so that bytes reach the
// other side no faster than a serial line carries them.
double g_byteSeconds = 0;
std::chrono::steady_clock::time_point g_wireOut, g_wireIn;
unsigned long long g_bytesIn = 0, g_bytesOut = 0;
unsigned long long g_totalIn = 0, g_totalOut = 0;

void WaitForWire(std::chrono::steady_clock::time_point& wire, size_t size) {
    if (g_byteSeconds <= 0) return;
    auto now = std::chrono::steady_clock::now();
    if (wire < now) wire = now;
    wire += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(g_byteSeconds * static_cast<double>(size)));
    while (std::chrono::steady_clock::now() < wire) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(wire - std::chrono::steady_clock::now());
        if (left.count() > 80) usleep(static_cast<useconds_t>(left.count() - 60));
    }
}

bool SendBytes(const std::string& bytes) {
    g_bytesOut += bytes.size();
    g_totalOut += bytes.size();
    if (g_byteSeconds > 0) {
        WaitForWire(g_wireOut, bytes.size());
        return WriteAll(bytes.data(), bytes.size());
    }
    if (g_slowMicros <= 0) return WriteAll(bytes.data(), bytes.size());
    for (char c : bytes) {
        if (!WriteAll(&c, 1)) return false;
        usleep(static_cast<useconds_t>(g_slowMicros));
    }
    return true;
}

void Record(const char* data, size_t size) {
    if (g_record < 0) return;
    while (size > 0) {
        ssize_t n = write(g_record, data, size);
        if (n <= 0) {
            if (errno == EINTR) continue;
            std::cerr << "device_sim: recording failed: " << std::strerror(errno) << "\n";
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void AnswerLine(const std::string& line) {
    for (const ReplyRule& rule : g_rules) {
        bool match = rule.prefix ? line.compare(0, rule.pattern.size(), rule.pattern) == 0
                                 : line == rule.pattern;
        if (!match) continue;
        if (g_mute) return;
        if (g_dropCount > 0) {
            --g_dropCount;
            return;
        }
        SendBytes(rule.reply);
        return;
    }
}

const SimProtocol* g_protocol = nullptr;

bool SelectProtocol(const std::string& name) {
    for (const SimProtocol* p : {&sim_bootloader, &sim_textflash, &sim_c51, &sim_isp, &sim_meter})
        if (p->name == name) g_protocol = p;
    if (g_protocol) g_protocol->restart();
    return g_protocol != nullptr;
}

void OnReceived(const char* data, size_t size) {
    Record(data, size);
    g_bytesIn += size;
    g_totalIn += size;
    WaitForWire(g_wireIn, size);
    if (g_protocol) {
        g_protocol->receive(data, size);
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\r') {
            AnswerLine(g_line);
            g_line.clear();
        } else if (c != '\n') {
            g_line += c;
        }
    }
}

void DrainMaster() {
    char buf[4096];
    for (;;) {
        ssize_t n = read(g_master, buf, sizeof buf);
        if (n > 0) {
            OnReceived(buf, static_cast<size_t>(n));
            continue;
        }
        return;
    }
}

// Sends the line over and over for the given time; returns the bytes sent.
unsigned long long Flood(double seconds, const std::string& line) {
    unsigned long long sent = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string block;
    while (block.size() < 4096) block += line;
    while (!g_stop && std::chrono::steady_clock::now() < end) {
        ssize_t n = write(g_master, block.data(), block.size());
        if (n > 0) {
            sent += static_cast<unsigned long long>(n);
            // Keep whole lines on the wire: finish the part of the block that was cut.
            size_t rest = block.size() - static_cast<size_t>(n);
            if (rest > 0 && WriteAll(block.data() + n, rest)) sent += rest;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p{g_master, POLLOUT, 0};
        poll(&p, 1, 50);
        DrainMaster();
    }
    return sent;
}

// The text of streamed line n.
std::string StreamLine(const std::string& pattern, unsigned long long n) {
    size_t at = pattern.find("{n}");
    if (at == std::string::npos) return pattern;
    char digits[24];
    std::snprintf(digits, sizeof digits, "%08llu", n % 100000000ULL);
    return pattern.substr(0, at) + digits + pattern.substr(at + 3);
}

struct StreamCount {
    unsigned long long offered = 0, accepted = 0;
};

// Sends at a fixed byte rate, as a device on a wire does, and never waits for the receiver:
// what the pseudo-terminal does not take at once is lost. Counts what the kernel accepted.
StreamCount Stream(double rate, double seconds, const std::string& pattern) {
    StreamCount count;
    std::string upcoming;
    unsigned long long lineNumber = 0;
    // The stream ends with a whole line.
    const double lineLength = static_cast<double>(StreamLine(pattern, 0).size());
    const auto total = static_cast<unsigned long long>(std::ceil(rate * seconds / lineLength) * lineLength);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (g_stop) break;
        auto due = elapsed >= seconds ? total - count.offered
                                      : std::min(total, static_cast<unsigned long long>(rate * elapsed)) - count.offered;
        while (due > 0) {
            while (upcoming.size() < due && upcoming.size() < 65536) upcoming += StreamLine(pattern, lineNumber++);
            size_t n = static_cast<size_t>(std::min<unsigned long long>(due, upcoming.size()));
            ssize_t took = write(g_master, upcoming.data(), n);
            if (took > 0) count.accepted += static_cast<unsigned long long>(took);
            count.offered += n;
            due -= n;
            upcoming.erase(0, n);
        }
        if (elapsed >= seconds) break;
        DrainMaster();
        usleep(1000);
    }
    return count;
}

// The kernel's struct termios2, whose speeds are plain numbers (asm/termbits.h cannot be
// included beside termios.h).
struct SimTermios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

// What the terminal set on its end of the line: "framing <baud> <data bits><parity><stop bits>".
std::string Framing() {
    termios t{};
    SimTermios2 t2{};
    if (tcgetattr(g_slaveKeep, &t) != 0 || ioctl(g_slaveKeep, _IOR('T', 0x2A, SimTermios2), &t2) != 0)
        return "error framing";
    static const char kBits[] = {'5', '6', '7', '8'};
    char parity = 'N';
    if (t.c_cflag & PARENB) parity = (t.c_cflag & CMSPAR) ? ((t.c_cflag & PARODD) ? 'M' : 'S') : ((t.c_cflag & PARODD) ? 'O' : 'E');
    std::string framing = "framing " + std::to_string(t2.c_ospeed) + " ";
    framing += kBits[(t.c_cflag & CSIZE) == CS5 ? 0 : (t.c_cflag & CSIZE) == CS6 ? 1 : (t.c_cflag & CSIZE) == CS7 ? 2 : 3];
    framing += parity;
    framing += (t.c_cflag & CSTOPB) ? '2' : '1';
    return framing;
}

void Reply(const std::string& text) {
    std::cout << text << "\n" << std::flush;
}

bool RunCommand(const std::string& line) {
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    if (cmd.empty()) return true;
    if (cmd == "quit") return false;
    if (cmd == "send") {
        size_t pos = 4;
        auto bytes = ParseQuoted(line, pos);
        if (!bytes) {
            Reply("error send");
            return true;
        }
        SendBytes(*bytes);
    } else if (cmd == "garbage") {
        int n = 0;
        words >> n;
        std::string bytes;
        unsigned state = 12345;
        for (int i = 0; i < n; ++i) {
            state = state * 1103515245u + 12345u;
            unsigned char b = static_cast<unsigned char>(state >> 16);
            if (b == '\r') b = 0x8D;  // garbage must not complete lines by itself
            bytes += static_cast<char>(b);
        }
        SendBytes(bytes);
    } else if (cmd == "mute") {
        std::string onOff;
        words >> onOff;
        g_mute = onOff == "on";
    } else if (cmd == "drop") {
        words >> g_dropCount;
    } else if (cmd == "slow") {
        words >> g_slowMicros;
    } else if (cmd == "flood") {
        double seconds = 0;
        words >> seconds;
        size_t pos = line.find('"');
        auto text = pos == std::string::npos ? std::nullopt : ParseQuoted(line, pos);
        if (!text || text->empty()) {
            Reply("error flood");
            return true;
        }
        unsigned long long sent = Flood(seconds, *text);
        Reply("flooded " + std::to_string(sent));
        return true;
    } else if (cmd == "stream") {
        double rate = 0, seconds = 0;
        words >> rate >> seconds;
        size_t pos = line.find('"');
        auto text = pos == std::string::npos ? std::nullopt : ParseQuoted(line, pos);
        if (!text || text->empty() || !(rate > 0)) {
            Reply("error stream");
            return true;
        }
        StreamCount count = Stream(rate, seconds, *text);
        Reply("streamed " + std::to_string(count.offered) + " " + std::to_string(count.accepted));
        return true;
    } else if (cmd == "baud") {
        double baud = 0;
        words >> baud;
        g_byteSeconds = baud > 0 ? 10.0 / baud : 0;
    } else if (cmd == "count") {
        Reply("count " + std::to_string(g_bytesIn) + " " + std::to_string(g_bytesOut));
        g_bytesIn = g_bytesOut = 0;
        return true;
    } else if (cmd == "sync") {
        DrainMaster();
        Reply("sync " + std::to_string(g_totalIn) + " " + std::to_string(g_totalOut));
        return true;
    } else if (cmd == "framing") {
        Reply(Framing());
        return true;
    } else if (cmd == "protocol") {
        std::string name;
        words >> name;
        if (!SelectProtocol(name)) {
            Reply("error protocol");
            return true;
        }
    } else if (!g_protocol || !g_protocol->command(cmd, words)) {
        Reply("error " + cmd);
        return true;
    }
    Reply("ok " + cmd);
    return true;
}

bool OpenPty() {
    g_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (g_master < 0 || grantpt(g_master) != 0 || unlockpt(g_master) != 0) {
        std::cerr << "device_sim: no pseudo-terminal: " << std::strerror(errno) << "\n";
        return false;
    }
    const char* slave = ptsname(g_master);
    if (!slave) return false;
    // Holding the slave open keeps the master readable while the terminal has the port closed.
    g_slaveKeep = open(slave, O_RDWR | O_NOCTTY);
    if (g_slaveKeep < 0) return false;
    termios tio{};
    tcgetattr(g_slaveKeep, &tio);
    cfmakeraw(&tio);
    tcsetattr(g_slaveKeep, TCSANOW, &tio);
    fcntl(g_master, F_SETFL, fcntl(g_master, F_GETFL) | O_NONBLOCK);
    unlink(g_link.c_str());
    if (symlink(slave, g_link.c_str()) != 0) {
        std::cerr << "device_sim: cannot link " << g_link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

}  // namespace

bool SimSend(const std::string& bytes) { return SendBytes(bytes); }

std::optional<std::string> SimParseQuoted(const std::string& text, size_t& pos) { return ParseQuoted(text, pos); }

bool SimDump(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int main(int argc, char** argv) {
    std::string script;
    std::string record;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--link") g_link = argv[i + 1];
        else if (opt == "--record") record = argv[i + 1];
        else if (opt == "--script") script = argv[i + 1];
        else if (opt == "--protocol") {
            if (!SelectProtocol(argv[i + 1])) {
                std::cerr << "device_sim: unknown protocol " << argv[i + 1] << "\n";
                return 2;
            }
        } else if (opt == "--baud") g_byteSeconds = 10.0 / std::max(1.0, std::atof(argv[i + 1]));
        else {
            std::cerr << "device_sim: unknown option " << opt << "\n";
            return 2;
        }
    }
    if (g_link.empty()) {
        std::cerr << "usage: device_sim --link <path> [--record <file>] [--script <file>]\n";
        return 2;
    }
    if (!script.empty() && !LoadScript(script)) return 2;
    if (!record.empty()) {
        g_record = open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (g_record < 0) {
            std::cerr << "device_sim: cannot record to " << record << "\n";
            return 2;
        }
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);
    if (!OpenPty()) return 1;
    Reply("ready");

    std::string pending;
    bool running = true;
    while (running && !g_stop) {
        pollfd fds[2] = {{g_master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int n = poll(fds, 2, g_protocol ? 5 : 200);
        if (n < 0 && errno != EINTR) break;
        if (g_protocol) g_protocol->tick();
        if (fds[0].revents & POLLIN) DrainMaster();
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[1024];
            ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
            if (got <= 0) break;  // the test that drives us is gone
            pending.append(buf, static_cast<size_t>(got));
            size_t eol;
            while (running && (eol = pending.find('\n')) != std::string::npos) {
                std::string cmd = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                running = RunCommand(cmd);
            }
        }
    }
    // Unplugged: the port leaves the namespace with us.
    unlink(g_link.c_str());
    return 0;
}
