// Device update through the device's own boot loader: the optional class check against the
// board's version reply, identification, page frames with their checksum, fill bytes after a
// silence, and the EEPROM bytes when the boot loader asks for them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tpxrte/tpxrte.h"
#include "dorvex_uir.h"
#include "terminal/device_modules.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/firmware_panel.h"
#include "terminal/serial_link.h"
#include "terminal/terminal_window.h"

// Drives the device's boot loader as a state machine in dlstatus, moved on by one received byte at
// a time. fw_download takes the port and starts either the class check (negative states) or the
// wait for '>' (0); states 1 to 4 read the identification, 5 sends pages, 6 and 7 close the flash
// part, 8 sends EEPROM bytes and 10 is the end. Bytes arrive through FW_COM_Callback_Func and
// HandleByte, silence through fw_timeout_timer. The firmware image must be loaded beforehand, and
// the next page goes out only after the last one was answered.
int dlstatus;
// Bytes per flash page, or -1 while the page code is unknown; it is a divisor, so it is tested for
// being positive before use.
int Pagelen = -1;
// Value 1 makes the end of an EEPROM transfer close the panel.
int updatemodus;
// Classes read from the board's version reply; -1 means not read.
int dev_hwc = -1, dev_swc = -1;

namespace {

unsigned char DeviceID, FlashSize, BootSize, PageSize;
// aktpage is the next page to send, so the page awaiting its answer is aktpage - 1. ende turns 1
// once a page reached past the image end.
int aktpage, ende;
// Ticks since the last arming, the port that fill bytes go to, and the number of fill bytes sent
// since the last page.
int TimeOut, TimeOutPort, TimeOutBytes;
// Index of the next EEPROM frame, already one past the frame that awaits its answer.
unsigned eezeiger;
int eefehlerzaehler;
char extvers_buf[256];
int extvers_len;

// The limit is passed on tick 21, since a count of 20 still waits.
constexpr int BOOTLOADER_TIMEOUT_TICKS = 20;
// Counted over the whole EEPROM transfer, not per byte; only state 7 resets the counter.
constexpr int BOOTLOADER_EEPROM_RETRIES = 10;

// The reset command lives in the slot behind the regular macros, the same one the 8051 download
// sends.
char* ResetCommand() { return mac_text[MACRO_COUNT]; }

void SendReset() {
    if (!isinit) return;
    sendstr_onl(ResetCommand());
    sendstr_onl("\r");
}

void EnableUpdateTimeout(int on) { SetCtrlAttribute(fw_panel, UPDATE_TIMEOUT_TIMER, ATTR_ENABLED, on); }

// Ends a transfer that cannot go on: the reason on the panel, START usable again.
void Cancel(const char* reason) {
    EnableUpdateTimeout(0);
    fw_show("%s", reason);
    SetCtrlAttribute(fw_panel, UPDATE_START, ATTR_DIMMED, 0);
    // Back to waiting for '>', so a boot loader that announces itself again is answered.
    dlstatus = 0;
}

struct CodeName {
    int code;
    const char* name;
    // Filled in for kPages only; the other tables leave it 0.
    int pagelen = 0;
};

// A code has meaning only within its own table: 0x67 is 1k in kFlash but CORTEX M3 in kBoot. The
// position in the identification therefore decides which table is searched.
const CodeName kDevices[] = {
    {0x41, "ATmega8"},   {0x42, "ATmega16"},  {0x43, "ATmega64"},   {0x44, "ATmega128"},
    {0x45, "ATmega32"},  {0x46, "ATmega162"}, {0x47, "ATmega169"},  {0x48, "ATmega8515"},
    {0x49, "ATmega8535"}, {0x4A, "ATmega163"}, {0x4B, "ATmega323"}, {0x4C, "ATmega48"},
    {0x4D, "ATmega88"},  {0x4E, "ATmega168"}, {0x4F, "Tiny2313"},   {0x50, "Tiny13"},
    {0x80, "ATmega165"}, {0x81, "ATmega3250"}, {0x82, "ATmega6450"}, {0x83, "ATmega3290"},
    {0x84, "ATmega6490"}, {0x85, "ATmega406"}, {0x86, "ATmega640"}, {0x87, "ATmega1280/1281"},
    {0x88, "ATmega2560/2561"}, {0x89, "AT90CAN128"}, {0x90, "ATmega325"}, {0xE0, "Cortex M3"},
};
const CodeName kFlash[] = {{0x67, "1k"},  {0x68, "2k"},   {0x69, "4k"},  {0x6C, "8k"},
                           {0x6D, "16k"}, {0x6E, "32k"},  {0x6F, "65k"}, {0x70, "128k"},
                           {0x71, "256k"}, {0x72, "40k"}, {0x73, "512k"}};
const CodeName kBoot[] = {{0x61, "128 words"},  {0x62, "256 words"},  {0x63, "512 words"},
                          {0x64, "1024 words"}, {0x65, "2048 words"}, {0x66, "4096 words"},
                          {0x67, "CORTEX M3"}};
const CodeName kPages[] = {{0x51, "32 Byte", 32},   {0x52, "64 Byte", 64},     {0x53, "128 Byte", 128},
                           {0x54, "256 Byte", 256}, {0x56, "512 Byte", 512},   {0x57, "1024 Byte", 1024},
                           {0x58, "2048 Byte", 2048}};

template <size_t N>
const CodeName* Lookup(const CodeName (&table)[N], int code) {
    for (const CodeName& row : table)
        if (row.code == code) return &row;
    return nullptr;
}

template <size_t N>
const char* NameOf(const CodeName (&table)[N], int code) {
    const CodeName* row = Lookup(table, code);
    return row ? row->name : "Unknown";
}

void chip_info(int device, int flash, int boot, int page) {
    const CodeName* pageRow = Lookup(kPages, page);
    // An unknown page code gives -1, on which state 4 cancels before any page is sent.
    Pagelen = pageRow ? pageRow->pagelen : -1;
    char text[512];
    std::snprintf(text, sizeof text, "Chip:%s\r\nFlash:%s\r\nBoot:%s\r\nPage:%s\r\n\r\nBlocks: %u", NameOf(kDevices, device),
                  NameOf(kFlash, flash), NameOf(kBoot, boot), pageRow ? pageRow->name : "Unknown",
                  Pagelen > 0 ? static_cast<unsigned>(pglen / Pagelen + 1) : 0u);
    SetCtrlVal(fw_panel, UPDATE_INFO, text);
}

// Sends page p in one write; 1 when it reached past the image end, -1 when the write fell short.
int seite_programmieren(int port, int page) {
    // Frame layout: page number high byte, low byte, Pagelen data bytes, checksum, hence Pagelen +
    // 3. The checksum covers the data only, not the page number.
    std::string frame;
    frame.reserve(static_cast<size_t>(Pagelen) + 3);
    frame += static_cast<char>(page >> 8);
    frame += static_cast<char>(page & 0xFF);
    unsigned sum = 0;
    const int first = page * Pagelen;
    for (int i = 0; i < Pagelen; ++i) {
        int address = first + i;
        // Bytes behind the image go out as 0xFF, the erased value; the second test keeps the index
        // inside pgdata.
        unsigned char byte = address < pglen && address < PGDATA_SIZE ? pgdata[address] : 0xFF;
        frame += static_cast<char>(byte);
        sum += byte;
    }
    // Only the low eight bits are sent: 128 bytes of 0xFF add up to 0x7F80, so the checksum is
    // 0x80.
    frame += static_cast<char>(sum & 0xFF);
    const int last = first + Pagelen - 1;
    const bool sent = ComWrt(port, frame.data(), frame.size()) == static_cast<int>(frame.size());
    fw_show_progress(last, page == 0 || last > pglen);
    // Tested before the image end, so a last page that was not fully written does not count as
    // finished.
    if (!sent) return -1;
    // With pglen 1000 and 128-byte pages, page 7 ends at 1023 and is the last. With pglen 1024 it
    // is not, and page 8 follows, filled with 0xFF.
    return last > pglen ? 1 : 0;
}

void ArmTimeout(int port) {
    TimeOut = 0;
    TimeOutBytes = 0;
    // The timer callback is given no port, so it is kept here for the fill bytes.
    TimeOutPort = port;
    EnableUpdateTimeout(1);
}

// Sends a page and keeps its result; false when the update had to stop.
bool SendPage(int port, int page) {
    // Arming also clears TimeOutBytes, so the next '!' counts again as the answer to this page.
    ArmTimeout(port);
    int result = seite_programmieren(port, page);
    if (result < 0) {
        Cancel(" - Update canceled - Write error\r\n");
        return false;
    }
    ende = result;
    return true;
}

void SendEepromFrame(int port) {
    // The closing frame at index eelen carries the erased value, also past a full buffer.
    unsigned char data = eezeiger < static_cast<unsigned>(EEDATA_SIZE) ? eedata[eezeiger] : 0xFF;
    unsigned char frame[4] = {static_cast<unsigned char>(eezeiger >> 8), static_cast<unsigned char>(eezeiger & 0xFF),
                              data, 0};
    // Here the checksum includes the index: index 300 with data 0x10 goes out as 01 2C 10 3D.
    frame[3] = static_cast<unsigned char>(frame[0] + frame[1] + frame[2]);
    if (ComWrt(port, reinterpret_cast<char*>(frame), 4) != 4) {
        Cancel(" - Update canceled - Write error\r\n");
        return;
    }
    fw_show("EE %u ", eezeiger);
    ++eezeiger;
    SetCtrlVal(fw_panel, UPDATE_FORTSCHRITT, static_cast<int>(eezeiger));
}

void EndOk(int port, bool close) {
    ComWrt(port, "\xFF\xFF", 2);
    fw_show("\r\nEnd OK\r\n");
    if (close) fw_stop();
}

// State 8 on '!': the next EEPROM frame (indices 0 to eelen), or the end once every one went.
void EepromNext(int port) {
    // The closing frame at eelen is sent too: with eelen 4, frames 0 to 4 go out and the next '!'
    // ends the transfer. State 10 has no handler, so later bytes are ignored.
    if (eezeiger > eelen) {
        dlstatus = 10;
        EndOk(port, updatemodus == 1);
        return;
    }
    if (eezeiger > 0) fw_show("-OK\r\n");
    SendEepromFrame(port);
}

void EepromError(int port) {
    ++eefehlerzaehler;
    // Past the corrections the transfer waits where it is: the user ends it with the panel's Ende.
    if (eefehlerzaehler > BOOTLOADER_EEPROM_RETRIES) {
        fw_show("-Error\r\nUpdate End! Please check connection and restart the Update!");
        return;
    }
    fw_show("Korr ");
    // No frame has been sent yet, so there is nothing to repeat.
    if (eezeiger == 0) return;
    // Goes back ten frames: after frame 25 the index is 26 and sending resumes at 16. Below that
    // it restarts at 0, as the unsigned subtraction would wrap.
    eezeiger = eezeiger > 10 ? eezeiger - 10 : 0;
    FlushInQ(port);
    FlushOutQ(port);
    // Sends up to four 0x01 bytes, 0.3 seconds apart, and no more once something arrives. One byte
    // of that reply is then read away, so HandleByte does not take it for the answer to a frame.
    for (int i = 0; i < 4; ++i) {
        if (GetInQLen(port) == 0) {
            ComWrtByte(port, 0x01);
            Delay(0.3);
            fw_show(".");
        }
    }
    if (GetInQLen(port) > 0) ComRdByte(port);
    EepromNext(port);
}

// The version reply: collected until a carriage return ends a text that holds "EXTVER".
void ClassCheck(int port, int byte) {
    if (dlstatus == -1) {
        extvers_len = 0;
        dev_hwc = dev_swc = -1;
        dlstatus = -2;
    }
    // Keeps the last place for the terminator; bytes beyond that are dropped.
    if (extvers_len < static_cast<int>(sizeof extvers_buf) - 1) extvers_buf[extvers_len++] = static_cast<char>(byte);
    extvers_buf[extvers_len] = 0;
    if (byte != '\r' || !std::strstr(extvers_buf, "EXTVER")) return;
    // Stopped before the popups below, so no time-out question comes up while the user is
    // answering them.
    EnableUpdateTimeout(0);
    int words = 0;
    for (int k = 0; k < extvers_len - 1; ++k) {
        // A word starts where a blank is followed by a non-blank, so text before the first blank
        // is not counted: in "a b c", b is word 1 and c is word 2. Runs of blanks count once.
        if (extvers_buf[k] != ' ' || extvers_buf[k + 1] == ' ') continue;
        ++words;
        if (words == 8) {
            if (dev_hwc == -1) dev_hwc = std::atoi(extvers_buf + k);
            fw_show("HW-Class der Baugruppe: %u\r\n", dev_hwc);
        } else if (words == 9) {
            dev_swc = std::atoi(extvers_buf + k);
            fw_show("SW-Class der Baugruppe: %u\r\n", dev_swc);
            dlstatus = -3;
        }
    }
    // A different hardware class ends the attempt without a choice, while a different software
    // class may be overridden. HandleByte has no case for -3, so whatever arrives afterwards is
    // ignored.
    if (dev_hwc != static_cast<int>(pg_info_hwc)) {
        MessagePopup("Firmwareupdate",
                     "Die Hardware-Klasse der Baugruppe stimmt nicht mit der geladenen Datei überein. "
                     "Ein Update ist nicht möglich.");
        dlstatus = -3;
        return;
    }
    if (dev_swc != static_cast<int>(pg_info_swc) &&
        !ConfirmPopup("Firmwareupdate",
                      "Die Software-Klasse der Baugruppe stimmt nicht mit der geladenen Datei überein. "
                      "Soll das Update trotzdem durchgeführt werden?")) {
        dlstatus = -3;
        return;
    }
    // Set before the reset goes out, so the '>' that follows is already awaited.
    dlstatus = 0;
    (void)port;
    SendReset();
}

// One received byte; states that pass the byte on handle it again at once.
void HandleByte(int port, int byte) {
    switch (dlstatus) {
        case -1:
        case -2: ClassCheck(port, byte); return;
        case 0:
            if (byte != '>') return;
            // Drops whatever is still queued behind the '>', so it is not read as identification
            // bytes.
            FlushInQ(port);
            ComWrtByte(port, '<');
            SetCtrlAttribute(fw_panel, UPDATE_FORTSCHRITT, ATTR_VISIBLE, 1);
            dlstatus = 1;
            return;
        case 1:
            // A second '>' means the boot loader has started over; it cannot be a device code from
            // the table, as those begin at 0x41.
            if (byte == '>') {
                fw_show("INIT-RESTART\r\n");
                dlstatus = 0;
                return;
            }
            DeviceID = static_cast<unsigned char>(byte);
            dlstatus = 2;
            return;
        case 2: FlashSize = static_cast<unsigned char>(byte); dlstatus = 3; return;
        case 3: BootSize = static_cast<unsigned char>(byte); dlstatus = 4; return;
        case 4:
            PageSize = static_cast<unsigned char>(byte);
            chip_info(DeviceID, FlashSize, BootSize, PageSize);
            SetCtrlAttribute(fw_panel, UPDATE_START, ATTR_DIMMED, 1);
            if (Pagelen <= 0) {
                Cancel(" - Update canceled - Unknown page size\r\n");
                return;
            }
            // The progress value is the last address of a page, which may lie behind the image:
            // pglen 1000 with 128-byte pages reaches 1023, within the maximum of 1130.
            SetCtrlAttribute(fw_panel, UPDATE_FORTSCHRITT, ATTR_MAX_VALUE, pglen + Pagelen + 2);
            dlstatus = 5;
            return;
        case 5:
            // An answer counts as acceptance only if no fill bytes were sent, because these made
            // up part of the page.
            if (byte == '!' && TimeOutBytes == 0) {
                EnableUpdateTimeout(0);
                if (aktpage > 0) fw_show("-OK\r\n");
                if (ende == 1) {
                    dlstatus = 6;
                    // The same '!' is handed on, since state 6 needs it to send the end mark and
                    // no further page will prompt another.
                    HandleByte(port, byte);
                    return;
                }
                fw_show("Page %u ", aktpage);
                if (SendPage(port, aktpage)) ++aktpage;
                return;
            }
            // A refused page goes again as often as the boot loader refuses it: each try shows, and the
            // panel's Ende stops it; a boot loader that falls silent ends in the time-out.
            if ((byte == '@' && aktpage > 0) || TimeOutBytes > 0) {
                // After fill bytes every answer leads here, even '!', as the page may have been
                // completed with 0xFF instead of its data. The page is sent again and aktpage
                // stays as it is.
                EnableUpdateTimeout(0);
                fw_show("-Error\r\n");
                Delay(0.5);
                fw_show("Page %u ", aktpage - 1);
                SendPage(port, aktpage - 1);
            }
            return;
        case 6:
            if (byte != '!') return;
            ComWrt(port, "\xFF\xFF", 2);
            dlstatus = 7;
            return;
        case 7:
            if (byte == '>') {
                fw_show("\r\nEnd OK\r\n");
                fw_stop();
                return;
            }
            if (byte != ')') return;
            int eepd = 0;
            GetCtrlVal(fw_panel, UPDATE_EEPD, &eepd);
            // The ')' offers the EEPROM part; without EEPROM data, or with the panel's switch off,
            // the update ends here.
            if (eelen == 0 || !eepd) {
                EndOk(port, true);
                return;
            }
            eezeiger = 0;
            eefehlerzaehler = 0;
            SetCtrlAttribute(fw_panel, UPDATE_FORTSCHRITT, ATTR_MAX_VALUE, static_cast<int>(eelen));
            SetCtrlVal(fw_panel, UPDATE_FORTSCHRITT, 0);
            dlstatus = 8;
            return;
    }
    // Stands outside the switch because a case label after state 7 would jump over the
    // initialisation of eepd, which C++ does not allow.
    if (dlstatus == 8) {
        if (byte == '@') EepromError(port);
        else if (byte == '!') EepromNext(port);
    }
}

void FW_COM_Callback_Func(int port) {
    // fw_stop may close the panel inside a byte: nothing is handled after that.
    while (fw_panel && active_download == &bootloader_protocol && GetInQLen(port) > 0) {
        int byte = ComRdByte(port);
        if (byte < 0) return;
        HandleByte(port, byte);
    }
}

void BootloaderStop() { download_release_port(); }

}  // namespace

void fw_download() {
    // The default is written into the macro slot itself, so it also applies to later resets.
    if (ResetCommand()[0] == 0) std::snprintf(ResetCommand(), MACRO_TEXT_SIZE, "isp");
    // 0x20 appears in none of the code tables, so a value not yet received would show as
    // "Unknown".
    DeviceID = FlashSize = BootSize = PageSize = 0x20;
    aktpage = ende = TimeOutBytes = 0;
    download_take_port(&bootloader_protocol);
    // An image without a class has nothing to compare, so the version query is skipped and the
    // reset goes out at once.
    if (pg_info_class == 0) {
        dlstatus = 0;
        fw_show("RESET Kommando: \"%s\"\r\n", ResetCommand());
        SendReset();
        return;
    }
    dlstatus = -1;
    if (isinit) {
        TimeOut = 0;
        sendstr_onl("extvers\r");
        EnableUpdateTimeout(1);
    }
}

void fw_timeout_timer() {
    ++TimeOut;
    if (dlstatus < 0) {
        if (TimeOut <= BOOTLOADER_TIMEOUT_TICKS) return;
        // Count and timer are cleared before the question, so it is not asked twice. After a yes
        // the timer stays off until SendPage arms it.
        TimeOut = 0;
        EnableUpdateTimeout(0);
        if (ConfirmPopup("Firmwareupdate",
                         "Die Hardware-Klasse der Baugruppe konnte nicht ermittelt werden. "
                         "Soll das Update trotzdem durchgeführt werden?")) {
            dlstatus = 0;
            SendReset();
        }
        return;
    }
    if (TimeOut <= BOOTLOADER_TIMEOUT_TICKS) return;
    // A boot loader still waiting for lost bytes of a page gets one 0xFF per tick until the frame
    // is complete and it answers; HandleByte then repeats the page. After more than Pagelen bytes
    // without an answer, the 129th for 128-byte pages, the update is cancelled.
    ComWrtByte(TimeOutPort, 0xFF);
    ++TimeOutBytes;
    if (TimeOutBytes > Pagelen) Cancel(" - Update canceled - Timeout\r\n");
}

const download_protocol bootloader_protocol = {"bootloader", fw_download, FW_COM_Callback_Func, fw_timeout_timer,
                                               BootloaderStop};
