// An 8051-family serial boot loader that takes Intel-hex command records. What the device does
// where the terminal leaves it open:
// - the autobaud "U" is echoed; other text outside records (the reset command) is ignored;
// - a read record (type 05) is answered with its value as two hexadecimal digits and a ".";
//   erase, blank check, data and write records with a bare "."; every answer ends with CR;
// - a record with a bad checksum is answered with the error letter "X" and nothing else;
// - the final record 03 03 01 00 00 starts the application and gets no answer.
// Commands: fault corrupt <n> [after <k>] (the next n records, or those after k good ones,
// arrive damaged) | dump flash <file>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_protocol.h"

namespace {

struct C51Loader {
    std::string line;
    std::string flash = std::string(65536, '\xFF');
    int corrupts = 0;
    int goodBeforeCorrupts = 0;
};

C51Loader g_c51;

int C51HexByte(const std::string& s, size_t at) {
    unsigned value = 0;
    if (at + 2 > s.size() || std::sscanf(s.substr(at, 2).c_str(), "%2X", &value) != 1) return -1;
    return static_cast<int>(value);
}

// The value a read record asks for: version, manufacturer and device bytes, boot vector, status.
int C51ReadValue(int a, int b) {
    if (a == 0x0F) return 0x2A;
    if (a == 0x07 && b == 0x00) return 0x58;
    if (a == 0x00) return 0xD7 + b;
    if (a == 0x0B) return 0x7F;
    if (a == 0x0E) return 0x10;
    if (a == 0x07) return 0xFC + b;
    return 0xFF;
}

void C51Record(const std::string& record) {
    std::vector<int> bytes;
    for (size_t at = 1; at + 1 < record.size(); at += 2) bytes.push_back(C51HexByte(record, at));
    unsigned sum = 0;
    bool good = bytes.size() >= 5 && static_cast<size_t>(bytes[0]) + 5 == bytes.size();
    for (int b : bytes) {
        if (b < 0) good = false;
        sum += static_cast<unsigned>(b);
    }
    if (g_c51.goodBeforeCorrupts > 0) {
        --g_c51.goodBeforeCorrupts;
    } else if (g_c51.corrupts > 0) {
        --g_c51.corrupts;
        good = false;
    }
    if (!good || (sum & 0xFF) != 0) {
        SimSend("X\r");
        return;
    }
    const int type = bytes[3];
    const unsigned address = static_cast<unsigned>(bytes[1] << 8 | bytes[2]);
    char answer[16];
    if (type == 0x05) {
        std::snprintf(answer, sizeof answer, "%02X.\r", C51ReadValue(bytes[4], bytes[5]));
        SimSend(answer);
        return;
    }
    if (type == 0x03 && bytes[4] == 0x03) return;   // start the application
    if (type == 0x00)
        for (int i = 0; i < bytes[0] && address + i < g_c51.flash.size(); ++i)
            g_c51.flash[address + i] = static_cast<char>(bytes[4 + i]);
    if (type == 0x03 && bytes[4] == 0x07) g_c51.flash.assign(65536, '\xFF');
    SimSend(".\r");
}

void C51Receive(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == 'U' && g_c51.line.empty()) {
            SimSend("U");
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!g_c51.line.empty() && g_c51.line[0] == ':') C51Record(g_c51.line);
            g_c51.line.clear();
            continue;
        }
        if (g_c51.line.size() < 600) g_c51.line += c;
    }
}

void C51Tick() {}
void C51Restart() { g_c51 = C51Loader{}; }

bool C51Command(const std::string& cmd, std::istringstream& words) {
    std::string arg, path;
    words >> arg;
    if (cmd == "dump" && arg == "flash") {
        words >> path;
        return SimDump(path, g_c51.flash);
    }
    if (cmd == "fault" && arg == "corrupt") {
        std::string after;
        words >> g_c51.corrupts >> after;
        if (after == "after") words >> g_c51.goodBeforeCorrupts;
        return true;
    }
    return false;
}

}  // namespace

const SimProtocol sim_c51 = {"8051", C51Restart, C51Receive, C51Tick, C51Command};
