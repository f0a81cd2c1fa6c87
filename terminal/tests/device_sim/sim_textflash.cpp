// A device that takes its firmware as "dlval" text lines: it answers "OK" and a carriage
// return to every line it understood, keeps the bytes, and ignores what it does not know.
// Commands: fault silence on|off | dump flash <file>
#include <cstdio>
#include <string>

#include "sim_protocol.h"

namespace {

struct TextFlash {
    std::string line;
    std::string flash = std::string(262144, '\xFF');
    bool silent = false;
};

TextFlash g_text;

void TextAnswer() {
    if (!g_text.silent) SimSend("OK\r");
}

void TextLine(const std::string& line) {
    if (line == "DLSTART" || line == "DLSECEND") {
        TextAnswer();
        return;
    }
    unsigned offset = 0, b[8];
    if (std::sscanf(line.c_str(), "dlval %5X %2X %2X %2X %2X %2X %2X %2X %2X", &offset, &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7]) != 9 ||
        offset + 8 > g_text.flash.size())
        return;
    for (int i = 0; i < 8; ++i) g_text.flash[offset + i] = static_cast<char>(b[i]);
    TextAnswer();
}

void TextReceive(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\r') {
            if (g_text.line.size() < 256) g_text.line += data[i];
            continue;
        }
        TextLine(g_text.line);
        g_text.line.clear();
    }
}

void TextTick() {}
void TextRestart() { g_text = TextFlash{}; }

bool TextCommand(const std::string& cmd, std::istringstream& words) {
    std::string arg, path;
    words >> arg;
    if (cmd == "dump" && arg == "flash") {
        words >> path;
        return SimDump(path, g_text.flash);
    }
    if (cmd == "fault" && arg == "silence") {
        words >> path;
        g_text.silent = path == "on";
        return true;
    }
    return false;
}

}  // namespace

const SimProtocol sim_textflash = {"textflash", TextRestart, TextReceive, TextTick, TextCommand};
