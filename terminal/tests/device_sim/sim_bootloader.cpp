// The device's own boot loader as the update through it expects: a prompt '>' after the reset
// command, four identification bytes after '<', page frames with a checksum byte, then the
// EEPROM bytes. What the device does where the terminal leaves it open:
// - after the identification bytes it sends '!' at once: ready for page 0;
// - FF FF where a page number is due ends the flash part; it answers ')' and, when no FF FF
//   follows within 100 ms, '!': ready for EEPROM byte 0;
// - fill bytes are frame bytes like any other; a frame they complete gets '@' or '!' by its sum;
// - after an EEPROM error, 0x01 bytes where a frame would start are resynchronisation: the
//   first is answered with '!', all are dropped (EEPROM addresses 0x100-0x1FF then collide);
// - after the final FF FF of the EEPROM part it starts the application and stays silent.
// Commands: extvers "<reply>" | id "<4 bytes>" | prompt on|off (answer the reset command)
//           | fault nak <n> | fault eenak <n> (pages, EEPROM bytes refused) | fault drop <n> | fault corrupt <n> (bytes of the next frames)
//           | fault reset <page> | fault silence <page>|on|off | dump flash|eeprom <file>
#include <chrono>
#include <cstdlib>
#include <string>

#include "sim_protocol.h"

namespace {

enum class BootState { Line, Prompt, Frame, EepromOffer, Eeprom, Application };

struct BootLoader {
    BootState state = BootState::Line;
    std::string line;
    std::string extvers;
    std::string id = std::string("\x42\x6D\x64\x53", 4);   // ATmega16, 16k, 1024 words, 128-byte pages
    std::string frame;
    std::string flash = std::string(262144, '\xFF');
    std::string eeprom = std::string(4096, '\xFF');
    int naks = 0, eepromNaks = 0, drops = 0, corrupts = 0;
    long resetAtPage = -1;
    long silentFromPage = -1;
    bool prompt = true;
    bool silent = false;
    bool resync = false;
    std::chrono::steady_clock::time_point offered;
};

BootLoader g_boot;

size_t BootPageLength() {
    switch (static_cast<unsigned char>(g_boot.id[3])) {
        case 0x51: return 32;
        case 0x52: return 64;
        case 0x53: return 128;
        case 0x54: return 256;
        case 0x56: return 512;
        case 0x57: return 1024;
        case 0x58: return 2048;
        default: return 0;
    }
}

void BootAnswer(const std::string& bytes) {
    if (!g_boot.silent) SimSend(bytes);
}

unsigned BootSum(const std::string& bytes, size_t from, size_t count) {
    unsigned sum = 0;
    for (size_t i = from; i < from + count; ++i) sum += static_cast<unsigned char>(bytes[i]);
    return sum & 0xFF;
}

void BootLineByte(char c) {
    if (c != '\r') {
        if (c != '\n' && g_boot.line.size() < 256) g_boot.line += c;
        return;
    }
    if (g_boot.line == "extvers" && !g_boot.extvers.empty()) BootAnswer(g_boot.extvers);
    else if (g_boot.line == "isp" && g_boot.prompt) {
        g_boot.state = BootState::Prompt;
        BootAnswer(">");
    }
    g_boot.line.clear();
}

void BootFrameByte(char c) {
    g_boot.frame += c;
    if (g_boot.frame.size() == 2 && g_boot.frame == "\xFF\xFF") {
        g_boot.frame.clear();
        g_boot.state = BootState::EepromOffer;
        g_boot.offered = std::chrono::steady_clock::now();
        BootAnswer(")");
        return;
    }
    const size_t pagelen = BootPageLength();
    if (g_boot.frame.size() < pagelen + 3) return;
    const long page = (static_cast<unsigned char>(g_boot.frame[0]) << 8) | static_cast<unsigned char>(g_boot.frame[1]);
    if (page == g_boot.silentFromPage) g_boot.silent = true;
    if (page == g_boot.resetAtPage) {
        g_boot.resetAtPage = -1;
        g_boot.frame.clear();
        g_boot.state = BootState::Prompt;
        BootAnswer(">");
        return;
    }
    bool good = BootSum(g_boot.frame, 2, pagelen) == static_cast<unsigned char>(g_boot.frame[pagelen + 2]) &&
                (page + 1) * pagelen <= g_boot.flash.size();
    if (g_boot.naks > 0) {
        --g_boot.naks;
        good = false;
    }
    if (good) g_boot.flash.replace(static_cast<size_t>(page) * pagelen, pagelen, g_boot.frame, 2, pagelen);
    g_boot.frame.clear();
    BootAnswer(good ? "!" : "@");
}

void BootEepromByte(char c) {
    if (g_boot.resync && g_boot.frame.empty() && c == '\x01') {
        g_boot.resync = false;
        BootAnswer("!");
        return;
    }
    if (g_boot.frame.empty() && c == '\x01') return;
    g_boot.frame += c;
    if (g_boot.frame == "\xFF\xFF") {
        g_boot.frame.clear();
        g_boot.state = BootState::Application;
        return;
    }
    if (g_boot.frame.size() < 4) return;
    const size_t address = (static_cast<unsigned char>(g_boot.frame[0]) << 8) | static_cast<unsigned char>(g_boot.frame[1]);
    bool good = BootSum(g_boot.frame, 0, 3) == static_cast<unsigned char>(g_boot.frame[3]) && address < g_boot.eeprom.size();
    if (g_boot.eepromNaks > 0) {
        --g_boot.eepromNaks;
        good = false;
    }
    if (good) g_boot.eeprom[address] = g_boot.frame[2];
    g_boot.frame.clear();
    g_boot.resync = !good;
    BootAnswer(good ? "!" : "@");
}

void BootReceive(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        const bool inFrame = g_boot.state == BootState::Frame || g_boot.state == BootState::Eeprom;
        if (inFrame && g_boot.drops > 0) {
            --g_boot.drops;
            continue;
        }
        if (inFrame && g_boot.corrupts > 0) {
            --g_boot.corrupts;
            c = static_cast<char>(c ^ 0x10);
        }
        switch (g_boot.state) {
            case BootState::Line: BootLineByte(c); break;
            case BootState::Prompt:
                if (c == '<') {
                    g_boot.state = BootState::Frame;
                    g_boot.frame.clear();
                    BootAnswer(g_boot.id + "!");
                }
                break;
            case BootState::Frame: BootFrameByte(c); break;
            case BootState::EepromOffer:
                g_boot.frame += c;
                if (g_boot.frame.size() == 2) {
                    g_boot.frame.clear();
                    g_boot.state = BootState::Application;   // FF FF: no EEPROM data
                }
                break;
            case BootState::Eeprom: BootEepromByte(c); break;
            case BootState::Application: break;
        }
    }
}

void BootTick() {
    if (g_boot.state != BootState::EepromOffer || !g_boot.frame.empty()) return;
    if (std::chrono::steady_clock::now() - g_boot.offered < std::chrono::milliseconds(100)) return;
    g_boot.state = BootState::Eeprom;
    BootAnswer("!");
}

bool ReadQuotedWord(std::istringstream& words, std::string& out) {
    std::string rest;
    std::getline(words, rest);
    size_t open = rest.find('"'), close = rest.rfind('"');
    if (open == std::string::npos || close == open) return false;
    out.clear();
    for (size_t i = open + 1; i < close; ++i) {
        if (rest[i] == '\\' && i + 3 < close + 1 && rest[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(rest.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (rest[i] == '\\' && i + 1 < close && rest[i + 1] == 'r') {
            out += '\r';
            ++i;
        } else {
            out += rest[i];
        }
    }
    return true;
}

void BootRestart() { g_boot = BootLoader{}; }

bool BootCommand(const std::string& cmd, std::istringstream& words) {
    if (cmd == "prompt") {
        std::string onOff;
        words >> onOff;
        g_boot.prompt = onOff == "on";
        return true;
    }
    if (cmd == "extvers") return ReadQuotedWord(words, g_boot.extvers);
    if (cmd == "id") return ReadQuotedWord(words, g_boot.id) && g_boot.id.size() == 4;
    if (cmd == "dump") {
        std::string what, path;
        words >> what >> path;
        if (what == "flash") return SimDump(path, g_boot.flash);
        if (what == "eeprom") return SimDump(path, g_boot.eeprom);
        return false;
    }
    if (cmd != "fault") return false;
    std::string kind;
    words >> kind;
    if (kind == "nak") words >> g_boot.naks;
    else if (kind == "eenak") words >> g_boot.eepromNaks;
    else if (kind == "drop") words >> g_boot.drops;
    else if (kind == "corrupt") words >> g_boot.corrupts;
    else if (kind == "reset") words >> g_boot.resetAtPage;
    else if (kind == "silence") {
        std::string when;
        words >> when;
        if (when == "on" || when == "off") g_boot.silent = when == "on";
        else g_boot.silentFromPage = std::atol(when.c_str());
    } else return false;
    return true;
}

}  // namespace

const SimProtocol sim_bootloader = {"bootloader", BootRestart, BootReceive, BootTick, BootCommand};
