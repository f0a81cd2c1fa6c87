// Text flash download: the image as "dlval" command lines of eight bytes, each answered with
// "OK", with a sector end after every 512 bytes.
#include <cstdio>
#include <unistd.h>

#include "platform/tpxrte/tpxrte.h"
#include "dorvex_uir.h"
#include "terminal/device_modules.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/serial_link.h"

int okwaitstat;

namespace {

constexpr double TEXTFLASH_OK_TIMEOUT = 5.0;

void FW_COM_Callback_Func1(int port) {
    while (GetInQLen(port) > 0) {
        int byte = ComRdByte(port);
        if (byte < 0) return;
        if (byte == 'O') okwaitstat = 1;
        else if (byte == 'K' && okwaitstat == 1) okwaitstat = 2;
        else if (byte == '\r' && okwaitstat == 2) okwaitstat = 3;
    }
}

void sendcom(const char* text) { sendstr_onl(text); }

// Waits for "OK" while the engine's events go on; false after the time-out on the engine
// clock, when the panel closed meanwhile or when the port is not open.
bool ok_wait() {
    const double start = Timer();
    while (okwaitstat != 3) {
        if (!isinit || !fw_panel || active_download != &textflash_protocol) return false;
        if (Timer() - start > TEXTFLASH_OK_TIMEOUT) return false;
        ProcessSystemEvents();
        if (okwaitstat != 3) usleep(200);
    }
    okwaitstat = 0;
    return true;
}

void TextflashTick() {}
void TextflashStop() { download_release_port(); }

}  // namespace

void fw_flash() {
    download_take_port(&textflash_protocol);
    okwaitstat = 0;
    Delay(1.0);
    const int panel = fw_panel;
    SetCtrlAttribute(panel, UPDATE_FORTSCHRITT, ATTR_MAX_VALUE, pglen > 0 ? pglen : 1);
    SetCtrlAttribute(panel, UPDATE_FORTSCHRITT, ATTR_VISIBLE, 1);
    sendcom("DLSTART\r");
    bool answered = ok_wait();
    for (int offset = 0; answered && offset < pglen; offset += 8) {
        SetCtrlVal(panel, UPDATE_FORTSCHRITT, offset);
        char line[64];
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = offset + i < pglen ? pgdata[offset + i] : 0xFF;
        std::snprintf(line, sizeof line, "dlval %05X %02X %02X %02X %02X %02X %02X %02X %02X\r", offset, b[0], b[1],
                      b[2], b[3], b[4], b[5], b[6], b[7]);
        sendcom(line);
        answered = ok_wait();
        if (answered && (offset + 8) % 512 == 0) {
            sendcom("DLSECEND\r");
            answered = ok_wait();
        }
    }
    if (!fw_panel) return;   // closed while waiting
    if (!answered) {
        fw_show(" - Flash canceled - Timeout\r\n");
    } else {
        sendcom("DLSECEND\r");
    }
    SetCtrlAttribute(panel, UPDATE_FORTSCHRITT, ATTR_VISIBLE, 0);
}

const download_protocol textflash_protocol = {"textflash", fw_flash, FW_COM_Callback_Func1, TextflashTick,
                                              TextflashStop};
