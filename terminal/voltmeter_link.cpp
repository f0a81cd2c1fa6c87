// Reference voltmeter: HM8012 at 4800 8N1 asked with "S?", MXD-4660A at 9600 7N2 with RTS
// cleared asked with "D"; each answers CR-terminated lines that are read into MXD_val.
#include "terminal/voltmeter_link.h"

#include <cstdlib>
#include <cstring>

#include "platform/tpxrte/tpxrte.h"
#include "terminal/device_modules.h"
#include "terminal/serial_link.h"

int mxd_com;
int vm_typ;
int MXDisopen;
double MXD_val;
double MXD_val_abs;

namespace {

constexpr int MXD_QUEUE_SIZE = 512;
constexpr int MXD_MAX_WORDS = 20;

struct meter_line {
    char text[MXD_LINE_SIZE];
    int pos;
};
meter_line hm_line, mxd_line;
char hm_rx[MXD_LINE_SIZE], mxd_rx[MXD_LINE_SIZE];
int mxd_port_open;   // the port number and the meter type the link opened
bool mxd_hm_open;

// The words of one meter line, split in place; the reply dispatcher's arguments stay untouched.
struct meter_words {
    int count;
    const char* word[MXD_MAX_WORDS];
};

meter_words split_meter_line(char* line) {
    meter_words w{};
    char* p = line;
    while (w.count < MXD_MAX_WORDS) {
        while (*p == ' ') *p++ = '\0';
        if (!*p) break;
        w.word[w.count++] = p;
        while (*p && *p != ' ') ++p;
    }
    return w;
}

bool meter_word_is(const meter_words& w, int index, const char* text) {
    return index < w.count && std::strcmp(w.word[index], text) == 0;
}

// HM8012: "<value> V"; other units are other measuring functions.
void hm_evaluate(char* line) {
    meter_words w = split_meter_line(line);
    if (meter_word_is(w, 1, "V")) MXD_val = std::atof(w.word[0]);
}

// MXD-4660A: "DC <value> <unit>"; other first words are other measuring functions.
void mxd_evaluate(char* line) {
    meter_words w = split_meter_line(line);
    if (meter_word_is(w, 0, "DC") && w.count > 1) MXD_val = std::atof(w.word[1]);
}

void meter_handle(meter_line& line, const char* bytes, void (*evaluate)(char*)) {
    if (!pga) return;   // the reading belongs to the PGA308 panel
    for (const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes); *b; ++b) {
        if (*b == '\r') {
            line.text[line.pos] = '\0';
            evaluate(line.text);
            line.pos = 0;
        } else if (*b >= 0x20) {
            line.text[line.pos] = static_cast<char>(*b);
            line.pos = (line.pos + 1) % MXD_LINE_SIZE;
        }
    }
}

void meter_receive(int port, char* rx, void (*handle)(const char*)) {
    int waiting;
    while ((waiting = GetInQLen(port)) > 0) {
        int n = ComRd(port, rx, static_cast<size_t>(waiting < MXD_LINE_SIZE ? waiting : MXD_LINE_SIZE - 1));
        if (n <= 0) return;
        rx[n] = '\0';
        handle(rx);
    }
}

bool meter_is_hm8012() { return vm_typ == 0; }

// The device's link was opened on the meter's port since (which closed the meter's): the port
// is the device's now, and the meter link must neither ask on it nor close it.
bool meter_port_taken() { return isinit && mxd_port_open == comport; }

}  // namespace

void startkomm_MXD() {
    stopkomm_MXD();   // a second start, or another port, leaves nothing open behind
    MXDisopen = 0;
    const bool hm = meter_is_hm8012();
    // The device's own port is never taken over: opening it again would close it.
    bool opened = !(isinit && mxd_com == comport) &&
                  OpenComConfig(mxd_com, "", hm ? 4800 : 9600, NOPARITY, hm ? 8 : 7, hm ? 1 : 2, MXD_QUEUE_SIZE,
                                MXD_QUEUE_SIZE) == 0;
    if (!opened) {
        MessagePopup("Warnung", hm ? "Die Schnittstelle HM8012 konnte nicht geöffnet werden !\r COM wechseln und danach neu verbinden!"
                                   : "Die Schnittstelle MXD konnte nicht geöffnet werden !\r COM wechseln und danach neu verbinden!");
        return;
    }
    mxd_port_open = mxd_com;
    mxd_hm_open = hm;
    InstallComCallback(mxd_com, LWRS_RXFLAG, 0, '\r', hm ? comHMcb : comMXDcb, nullptr);
    FlushInQ(mxd_com);
    MXDisopen = 1;
    if (!hm) ComSetEscape(mxd_com, CLRRTS);
}

void stopkomm_MXD() {
    if (MXDisopen != 1) return;
    if (!meter_port_taken()) {
        InstallComCallback(mxd_port_open, 0, 0, 0, nullptr, nullptr);
        FlushInQ(mxd_port_open);
        CloseCom(mxd_port_open);
    }
    MXDisopen = 0;
}

void getinfo_MXD() {
    if (MXDisopen != 1 || meter_port_taken()) return;
    if (mxd_hm_open) ComWrt(mxd_port_open, "S?\r", 3);
    else ComWrt(mxd_port_open, "D", 1);
}

void comHMcb(int port, int, void*) { meter_receive(port, hm_rx, HM_handle); }
void comMXDcb(int port, int, void*) { meter_receive(port, mxd_rx, MXD_handle); }

void HM_handle(const char* bytes) { meter_handle(hm_line, bytes, hm_evaluate); }
void MXD_handle(const char* bytes) { meter_handle(mxd_line, bytes, mxd_evaluate); }

void voltmeter_reset() {
    stopkomm_MXD();
    MXDisopen = 0;
    MXD_val = MXD_val_abs = 0;
    hm_line.pos = mxd_line.pos = 0;
}
