// 8051 boot-loader download: the image, stamped in the 8051 form and kept as "CRC_<name>",
// goes to the controller's serial boot loader as Intel-hex command records, one step per
// answer line that holds a ".".
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tpxrte/tpxrte.h"
#include "dorvex_uir.h"
#include "terminal/device_modules.h"
#include "terminal/dorvex_main.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"
#include "terminal/terminal_window.h"
#include "terminal/tools.h"

int fw_c51;
int dlstep;
int parameter;

namespace {

int progzeiger;
int dl_block;
char dl_line[4096];
int dl_linepos;

constexpr int C51_IMAGE_LIMIT = 65536;

// Block lines not yet in the text box: an append per record slows a fast download noticeably,
// so the panel's frame timer and every other text bring them in.
std::string c51_progress;

void C51ShowProgress() {
    if (c51_progress.empty() || !fw_c51) return;
    SetCtrlValStr(fw_c51, UPDATE_C51_TEXT, 0, "%s", c51_progress.c_str());
    c51_progress.clear();
}

// The boot loader's texts end their lines with CR alone; the text box starts a line at LF, so
// each CR gets one.
std::string C51Lines(const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    std::string shown;
    for (const char* c = text; *c; ++c) {
        shown += *c;
        if (*c == '\r' && c[1] != '\n') shown += '\n';
    }
    return shown;
}

void C51Show(const char* format, ...) {
    if (!fw_c51) return;
    va_list args;
    va_start(args, format);
    std::string shown = C51Lines(format, args);
    va_end(args);
    C51ShowProgress();
    SetCtrlValStr(fw_c51, UPDATE_C51_TEXT, 0, "%s", shown.c_str());
}

void C51QueueProgress(const char* format, ...) {
    if (!fw_c51) return;
    va_list args;
    va_start(args, format);
    c51_progress += C51Lines(format, args);
    va_end(args);
}

void send_dlstr(int type, unsigned address, const unsigned char* data, int count) {
    std::string record;
    record.reserve(static_cast<size_t>(count) * 2 + 13);
    AppendHexRecord(record, type, address, data, count);
    sendstr_onl_n(record.data(), record.size());
}

void Command(int type, std::initializer_list<unsigned char> data) {
    std::vector<unsigned char> bytes(data);
    send_dlstr(type, 0, bytes.data(), static_cast<int>(bytes.size()));
}

void programmierung() {
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = progzeiger + i < pglen ? pgdata[progzeiger + i] : 0xFF;
    send_dlstr(0x00, static_cast<unsigned>(progzeiger), bytes, 16);
    progzeiger += 16;
}

// The query steps 10 to 120: the record's two data bytes and the text shown with the answer.
struct C51Query {
    int step;
    unsigned char a, b;
    const char* shown;
};
const C51Query kQueries[] = {
    {10, 0x0F, 0x00, "DLVERS=%02X\r"}, {20, 0x07, 0x00, "DLID=%02X "},    {30, 0x00, 0x00, "%02X "},
    {40, 0x00, 0x01, "%02X "},         {50, 0x00, 0x02, "%02X "},         {60, 0x00, 0x03, "%02X\r"},
    {70, 0x0B, 0x00, "HWBYTE=%02X\r"}, {80, 0x0E, 0x00, "BOOTID=%02X"},   {90, 0x0E, 0x00, "%02X\r"},
    {100, 0x07, 0x02, "SBV=%02X\r"},   {110, 0x07, 0x01, "BSB=%02X\r"},   {120, 0x07, 0x01, "EXTR=%02X\r"},
};

// One step of a send or show state; wait steps (odd) do nothing until an answer moves them on.
void dl_takt() {
    for (const C51Query& q : kQueries) {
        if (dlstep == q.step) {
            Command(0x05, {q.a, q.b});
            dlstep = q.step + 1;
            return;
        }
        if (dlstep == q.step + 2) {
            C51Show(q.shown, parameter);
            dlstep = q.step + 10;
            return;
        }
    }
    switch (dlstep) {
        case 130: C51Show("ERASE...\r"); Command(0x03, {0x07}); dlstep = 131; return;
        case 132: C51Show("ERASE OK\r"); dlstep = 140; return;
        case 140:
            C51Show("Check ERASE...\r");
            Command(0x04, {0x00, 0x00, static_cast<unsigned char>(pglen >> 8), static_cast<unsigned char>(pglen & 0xFF),
                           0x01});
            dlstep = 141;
            return;
        case 142:
            C51Show("Check ERASE OK\r");
            progzeiger = 0;
            dl_block = 0;
            dlstep = 150;
            return;
        case 150:
            programmierung();
            ++dl_block;
            C51QueueProgress("Block=%u von %u\r", dl_block, pglen / 16 + 1);
            dlstep = 151;
            return;
        case 152: dlstep = progzeiger < pglen ? 150 : 160; return;
        case 160: Command(0x03, {0x06, 0x00, 0x00}); dlstep = 161; return;
        case 162: C51Show("BSB=%02X\r", parameter); dlstep = 180; return;
        case 180: Command(0x03, {0x03, 0x01, 0x00, 0x00}); dlstep = 0; return;
        default: return;
    }
}

// Runs the steps until the download waits for an answer or ends.
void fw_c51_programm_steps() {
    while (dlstep != 0 && dlstep % 2 == 0) dl_takt();
}

void interpret_cmd(const char* line) {
    const char* dot = std::strchr(line, '.');
    if (!dot || dlstep % 2 == 0) return;
    ++dlstep;
    // The value stands in the two characters before the first '.'; without them it reads 0.
    parameter = 0;
    if (dot - line >= 2) {
        char digits[3] = {dot[-2], dot[-1], 0};
        parameter = static_cast<int>(std::strtol(digits, nullptr, 16));
    }
    fw_c51_programm_steps();
}

void comcb_dl(int port) {
    while (GetInQLen(port) > 0) {
        int byte = ComRdByte(port);
        if (byte < 0) return;
        if (byte == '\r') {
            dl_line[dl_linepos] = 0;
            dl_linepos = 0;
            interpret_cmd(dl_line);
            if (!fw_c51) return;
        } else if (byte >= 0x20 && byte <= 0x7F) {
            dl_line[dl_linepos] = static_cast<char>(byte);
            dl_linepos = (dl_linepos + 1) % static_cast<int>(sizeof dl_line - 1);
        }
    }
}

void C51Tick() {}
void C51Stop() { download_release_port(); }

void getdatname(const char* path, char* name) { SplitPath(path, nullptr, nullptr, name); }

}  // namespace

void fw_c51_start() {
    if (!fw_c51) {
        int panel = LoadPanel(0, "dorvex.uir", UPDATE_C51);
        if (panel < 0) return;
        fw_c51 = panel;
        DisplayPanel(panel);
    } else {
        SetActivePanel(fw_c51);
    }
    fw_text_panel = fw_c51;
    fw_text_control = UPDATE_C51_TEXT;
    C51ShowProgress();
    updatemodus = 0;
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_ENABLED, 0);
    dl_linepos = 0;
    download_take_port(&c51_protocol);
}

void fw_c51_stop() {
    if (active_download) active_download->stop();
    else download_release_port();
    if (fw_c51) DiscardPanel(fw_c51);
    c51_progress.clear();
    if (fw_text_panel == fw_c51) fw_text_panel = 0;
    fw_c51 = 0;
    dlstep = 0;
    SetActivePanel(mainpanel);
    SetActiveCtrl(mainpanel, DX_TERMINAL);
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_ENABLED, 1);
}

void FW8051DL(const char* name) {
    char path[MAX_PATHNAME_LEN] = "";
    if (!name || !name[0]) {
        if (FileSelectPopup("", "*.hex", "Firmware", "Firmware programmieren", VAL_LOAD_BUTTON, 0, 0, 1, 0, path) <= 0)
            return;
        std::snprintf(avr_file, sizeof avr_file, "%s", path);
    } else {
        std::snprintf(path, sizeof path, "%s", name);
    }
    char fileName[MAX_PATHNAME_LEN] = "";
    getdatname(path, fileName);
    char copy[MAX_PATHNAME_LEN + 8];
    std::snprintf(copy, sizeof copy, "CRC_%s", fileName);

    // An image that did not load, or one the boot loader's 16-bit length cannot hold, stops
    // here: the erase would otherwise leave the chip empty.
    int loaded = load_pg_file(path);
    if (loaded == 0) {
        C51Show("File:\"%s\" not found\r", path);
        return;
    }
    if (loaded < 0) return;
    if (pglen == 0) {
        C51Show("File empty\r");
        return;
    }
    if (pglen + 2 > C51_IMAGE_LIMIT) {
        C51Show("File:\"%s\" larger than 64 KiB\r", path);
        return;
    }
    save_pglen_crc51();
    save_pg_file_as_hex(copy);

    if (isinit) {
        sendstr_onl("\r");
        sendstr_onl(mac_text[MACRO_COUNT]);
        sendstr_onl("\r");
    }
    Delay(1.0);
    sendstr_onl("U");
    Delay(0.5);
    sendstr_onl("U");
    dlstep = 10;
    fw_c51_programm_steps();
}

void fw51_start() {
    fw_c51_start();
    FW8051DL("");
}

void fw51_update() {
    fw_c51_start();
    FW8051DL(avr_file);
}

int UPDATE_C51_CBF_CB(int, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT && control == UPDATE_C51_ENDE) fw_c51_stop();
    else if (event == EVENT_TIMER_TICK && control == UPDATE_C51_PROGRESS_TIMER) C51ShowProgress();
    return 0;
}

const download_protocol c51_protocol = {"8051", fw51_start, comcb_dl, C51Tick, C51Stop};
