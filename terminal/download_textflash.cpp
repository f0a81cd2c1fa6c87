// Text flash download: the image as "dlval" command lines of eight bytes, each answered with
// "OK", with a sector end after every 512 bytes. Each "OK" sends the next command from the
// receive callback; the panel's timer ends a wait that lasts longer than 5 s.
#include <cstdio>

#include "platform/tpxrte/tpxrte.h"
#include "dorvex_uir.h"
#include "terminal/device_modules.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/firmware_panel.h"
#include "terminal/serial_link.h"

int okwaitstat;

namespace {

constexpr double TEXTFLASH_OK_TIMEOUT = 5.0;

int flash_offset;       // offset of the next data line; -1 before DLSTART's answer
bool flash_sector_end;  // the command awaiting its answer is a sector end
bool flash_running;
double flash_waiting_since;

void sendcom(const char* text) { sendstr_onl(text); }

void FlashFinish(bool answered) {
    flash_running = false;
    SetCtrlAttribute(fw_panel, UPDATE_TIMEOUT_TIMER, ATTR_ENABLED, 0);
    if (answered) sendcom("DLSECEND\r");
    else fw_show(" - Flash canceled - Timeout\r\n");
    SetCtrlAttribute(fw_panel, UPDATE_FORTSCHRITT, ATTR_VISIBLE, 0);
}

// The command after an answered one.
void FlashNext() {
    flash_waiting_since = Timer();
    if (!flash_sector_end && flash_offset > 0 && flash_offset % 512 == 0) {
        flash_sector_end = true;
        sendcom("DLSECEND\r");
        return;
    }
    flash_sector_end = false;
    if (flash_offset < 0) flash_offset = 0;
    if (flash_offset >= pglen) {
        FlashFinish(true);
        return;
    }
    char line[64];
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = flash_offset + i < pglen ? pgdata[flash_offset + i] : 0xFF;
    std::snprintf(line, sizeof line, "dlval %05X %02X %02X %02X %02X %02X %02X %02X %02X\r", flash_offset, b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7]);
    // The line goes out first: the progress bar is drawn while the wire carries it, not before.
    sendcom(line);
    fw_show_progress(flash_offset, flash_offset == 0 || flash_offset + 8 >= pglen);
    flash_offset += 8;
}

// The "OK" recogniser: O, later K, later a carriage return; a further O starts over.
void FW_COM_Callback_Func1(int port) {
    while (GetInQLen(port) > 0) {
        int byte = ComRdByte(port);
        if (byte < 0) return;
        if (byte == 'O') okwaitstat = 1;
        else if (byte == 'K' && okwaitstat == 1) okwaitstat = 2;
        else if (byte == '\r' && okwaitstat == 2) okwaitstat = 3;
        if (okwaitstat == 3) {
            okwaitstat = 0;
            if (flash_running) FlashNext();
        }
    }
}

void TextflashTick() {
    if (flash_running && Timer() - flash_waiting_since > TEXTFLASH_OK_TIMEOUT) FlashFinish(false);
}

void TextflashStop() {
    flash_running = false;
    download_release_port();
}

}  // namespace

void fw_flash() {
    download_take_port(&textflash_protocol);
    okwaitstat = 0;
    Delay(1.0);
    SetCtrlAttribute(fw_panel, UPDATE_FORTSCHRITT, ATTR_MAX_VALUE, pglen > 0 ? pglen : 1);
    SetCtrlAttribute(fw_panel, UPDATE_FORTSCHRITT, ATTR_VISIBLE, 1);
    flash_offset = -1;
    flash_sector_end = false;
    flash_running = true;
    flash_waiting_since = Timer();
    SetCtrlAttribute(fw_panel, UPDATE_TIMEOUT_TIMER, ATTR_ENABLED, 1);
    sendcom("DLSTART\r");
    if (!isinit) FlashFinish(false);
}

bool fw_flash_running() { return flash_running; }

const download_protocol textflash_protocol = {"textflash", fw_flash, FW_COM_Callback_Func1, TextflashTick,
                                              TextflashStop};
