// A bench voltmeter on the line: the HM8012 answers "S?" and a CR, the MXD-4660A answers the
// single byte "D"; both with the reading they were given.
// Commands: reading "<bytes>" (what every request is answered with; empty answers nothing)
#include <string>

#include "sim_protocol.h"

namespace {

struct Meter {
    std::string reading;
    std::string line;
};

Meter g_meter;

void MeterRestart() { g_meter = Meter{}; }

void MeterAnswer() {
    if (!g_meter.reading.empty()) SimSend(g_meter.reading);
}

void MeterReceive(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == 'D' && g_meter.line.empty()) {
            MeterAnswer();
        } else if (c == '\r') {
            if (g_meter.line == "S?") MeterAnswer();
            g_meter.line.clear();
        } else {
            g_meter.line += c;
        }
    }
}

void MeterTick() {}

bool MeterCommand(const std::string& cmd, std::istringstream& words) {
    if (cmd == "reading") {
        std::string rest;
        std::getline(words, rest);
        size_t pos = 0;
        auto text = SimParseQuoted(rest, pos);
        if (!text) return false;
        g_meter.reading = *text;
        return true;
    }
    return false;
}

}  // namespace

const SimProtocol sim_meter = {"meter", MeterRestart, MeterReceive, MeterTick, MeterCommand};
