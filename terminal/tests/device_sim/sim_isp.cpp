// An AVR910 in-system programmer with a chip on its socket. What it does where the terminal
// leaves it open: every command is answered as the command set says (one carriage return for
// "A", "c", "C" and "m"); "C" stores the high byte and then advances the word address; "m"
// writes the page buffer, which wraps at the page size, to the page of the current address.
// Commands: chip atmega16|atmega8|unknown | fault enter (the chip refuses programming mode)
//           | dump flash <file>
#include <string>

#include "sim_protocol.h"

namespace {

struct IspChip {
    std::string signature = std::string("\x03\x94\x1E", 3);   // sent low byte first
    size_t pageWords = 64;
    std::string flash = std::string(16384, '\xFF');
    std::string page = std::string(128, '\xFF');
    unsigned fuses[4] = {0xE1, 0x99, 0xFF, 0xFC};           // low, high, extended, lock
    unsigned address = 0;                                    // word address
    bool refuseEnter = false;
    std::string pending;                                     // a command waiting for its operands
};

IspChip g_isp;

void IspCommand(const std::string& cmd) {
    const char c = cmd[0];
    const auto operand = [&](size_t i) { return static_cast<unsigned char>(cmd[i]); };
    switch (c) {
        case 0x1B: SimSend("\r"); break;
        case 'p': SimSend("S"); break;
        case 'P': SimSend(g_isp.refuseEnter ? "@" : "\r"); break;
        case 's': SimSend(g_isp.signature); break;
        case 'F': SimSend(std::string(1, static_cast<char>(g_isp.fuses[0]))); break;
        case 'N': SimSend(std::string(1, static_cast<char>(g_isp.fuses[1]))); break;
        case 'Q': SimSend(std::string(1, static_cast<char>(g_isp.fuses[2]))); break;
        case 'r': SimSend(std::string(1, static_cast<char>(g_isp.fuses[3]))); break;
        case 'A': g_isp.address = operand(1) << 8 | operand(2); SimSend("\r"); break;
        case 'c': g_isp.page[(g_isp.address % g_isp.pageWords) * 2] = cmd[1]; SimSend("\r"); break;
        case 'C':
            g_isp.page[(g_isp.address % g_isp.pageWords) * 2 + 1] = cmd[1];
            ++g_isp.address;
            SimSend("\r");
            break;
        case 'm': {
            const size_t base = (g_isp.address / g_isp.pageWords) * g_isp.pageWords * 2;
            if (base + g_isp.page.size() <= g_isp.flash.size()) g_isp.flash.replace(base, g_isp.page.size(), g_isp.page);
            g_isp.page.assign(g_isp.pageWords * 2, '\xFF');
            SimSend("\r");
            break;
        }
        case 'e': g_isp.flash.assign(g_isp.flash.size(), '\xFF'); break;
        case 'l': g_isp.fuses[3] = operand(1); break;
        default: break;
    }
}

size_t IspOperands(char c) {
    if (c == 'A') return 2;
    if (c == 'c' || c == 'C' || c == 'l') return 1;
    return 0;
}

void IspReceive(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        g_isp.pending += data[i];
        if (g_isp.pending.size() < 1 + IspOperands(g_isp.pending[0])) continue;
        IspCommand(g_isp.pending);
        g_isp.pending.clear();
    }
}

void IspTick() {}
void IspRestart() { g_isp = IspChip{}; }

bool IspSimCommand(const std::string& cmd, std::istringstream& words) {
    std::string arg, path;
    words >> arg;
    if (cmd == "chip") {
        if (arg == "atmega16") g_isp.signature = std::string("\x03\x94\x1E", 3), g_isp.pageWords = 64;
        else if (arg == "atmega8") g_isp.signature = std::string("\x07\x93\x1E", 3), g_isp.pageWords = 32;
        else if (arg == "unknown") g_isp.signature = std::string("\x01\x02\x1E", 3);
        else return false;
        g_isp.flash.assign(arg == "atmega8" ? 8192 : 16384, '\xFF');
        g_isp.page.assign(g_isp.pageWords * 2, '\xFF');
        return true;
    }
    if (cmd == "fault" && arg == "enter") {
        g_isp.refuseEnter = true;
        return true;
    }
    if (cmd == "dump" && arg == "flash") {
        words >> path;
        return SimDump(path, g_isp.flash);
    }
    return false;
}

}  // namespace

const SimProtocol sim_isp = {"isp", IspRestart, IspReceive, IspTick, IspSimCommand};
