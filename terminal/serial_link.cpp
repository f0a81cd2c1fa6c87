// Serial link: opens and closes the main port, sends command lines, bytes and raw text,
// fills the baud ring and shows one selectable control per port of the machine.
#include "terminal/serial_link.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tpxrte/tpxrte.h"
#include "platform/win32/crt_format.h"
#include "terminal/dorvex_main.h"
#include "dorvex_uir.h"
#include "terminal/reply_dispatcher.h"

// Keeps one main port and a list of the ports found, each with a radio button on the main panel. A
// scan removes the buttons, marks every entry missing, refreshes or adds what it finds and builds
// the buttons again, which may also reopen or close the link. The send functions do nothing while
// isinit is 0, and a failed write closes the link. comport keeps its number after closing, so that
// the same port can be opened again.
int comport = 1;
int baudrate = 9600;
char baudrates[256];
int searchmod;
int usetestodus = 1;

int isinit;
int aktcomisopen;
// Taken from comport during a rebuild while the link is open, so that a port that vanished can be
// reopened when it returns.
int last_used_com;

namespace {

ListType comports;

constexpr int PORT_CONTROL_TOP = 30;
constexpr int PORT_CONTROL_STEP = 24;
constexpr int PORT_CONTROL_FROM_RIGHT = 256;
constexpr int QUEUE_SIZE = 512;

// Looks at the port number alone, so a search key needs no other field set; the same order serves
// searching and sorting.
int ComparePort(const void* a, const void* b) {
    return IntCompare(&static_cast<const comport_item*>(a)->port, &static_cast<const comport_item*>(b)->port);
}

// Writes a whole line; a short write means the device is gone, so the link closes.
void write_or_close(const char* bytes, size_t count) {
    int written = ComWrt(comport, bytes, count);
    // The signed comparison also catches negative error codes from ComWrt.
    if (written < static_cast<int>(count)) stopkomm();
}

// Entries are never deleted here, only set to missing until the scan finds them again. The control
// handle is reset as well, because the discarded button's number must not be used any more. List
// positions count from 1.
void remove_controls_mark_missing() {
    if (!comports) comports = ListCreate(sizeof(comport_item));
    for (size_t i = 1; i <= ListNumItems(comports); ++i) {
        comport_item item;
        ListGetItem(comports, &item, static_cast<long>(i));
        if (item.control > 0) DiscardCtrl(mainpanel, item.control);
        item.state = -1;
        item.control = -1;
        ListReplaceItem(comports, &item, static_cast<long>(i));
    }
}

void add_or_refresh(int port, const char* label, int initial) {
    comport_item key{};
    key.port = port;
    size_t at = ListFindItem(comports, &key, FRONT_OF_LIST, ComparePort);
    if (at == 0) {
        comport_item item{};
        item.port = port;
        item.control = -1;
        std::snprintf(item.label, sizeof item.label, "%s", label);
        // A port found in the start scan counts as present, while one that first shows up in a
        // rescan gets 1 and a red label. The next scan that finds it sets 0, so the red lasts for
        // one scan only.
        item.state = initial ? 0 : 1;
        ListInsertItem(comports, &item, END_OF_LIST);
        return;
    }
    comport_item item;
    ListGetItem(comports, &item, static_cast<long>(at));
    item.state = 0;   // keeps the label it was first found with
    ListReplaceItem(comports, &item, static_cast<long>(at));
}

// Port probing: opening and closing each other port once, as the scan always did. The
// result is not shown.
void probe(int port) {
    // The selected port is left out because this program may have it open itself.
    if (!usetestodus || port == comport) return;
    if (OpenComConfig(port, "", 9600, NOPARITY, 8, 1, QUEUE_SIZE, QUEUE_SIZE) == 0) CloseCom(port);
}

// A friendly name carries its port as " (COMn)"; the label puts the port first.
void device_setup_scan(int initial) {
    for (const tpx::PortEntry& entry : tpx::ListPorts()) {
        const std::string& name = entry.friendlyName;
        size_t com = name.find("(COM");
        if (com == std::string::npos) continue;
        // For "USB Serial Port (COM3)", the number is read after the four characters "(COM" and
        // gives 3. Dropping the last seven characters leaves "USB Serial Port", so the label
        // becomes "(COM3) USB Serial Port". Names over 38 characters are cut to 35 plus three
        // dots.
        int port = std::atoi(name.c_str() + com + 4);
        if (port == 0) continue;
        std::string shown = name.size() > 7 ? name.substr(0, name.size() - 7) : std::string();
        if (shown.size() > 38) shown = shown.substr(0, 35) + "...";
        std::string label = win32::FormatA("(COM%i) %s", port, shown.c_str());
        add_or_refresh(port, label.c_str(), initial);
        probe(port);
    }
}

// Takes the number from the port entry itself, so ports whose friendly name lacks "(COMn)" are
// listed too.
void device_map_scan(int initial) {
    for (const tpx::PortEntry& entry : tpx::ListPorts()) {
        std::string portName = "COM" + std::to_string(entry.number);
        int port = std::atoi(portName.c_str() + 3);
        std::string label = win32::FormatA("%s %s", portName.c_str(), entry.deviceMapName.c_str());
        add_or_refresh(port, label.c_str(), initial);
        probe(port);
    }
}

int set_ctrl(const comport_item& item, int top, int left) {
    int control = NewCtrl(mainpanel, CTRL_ROUND_RADIO_BUTTON, item.label, top, left);
    if (control < 0) return control;
    SetCtrlAttribute(mainpanel, control, ATTR_WIDTH, 15);
    SetCtrlAttribute(mainpanel, control, ATTR_HEIGHT, 15);
    SetCtrlAttribute(mainpanel, control, ATTR_LABEL_POINT_SIZE, 10);
    InstallCtrlCallback(mainpanel, control, cb_comsel, nullptr);
    SetCtrlAttribute(mainpanel, control, ATTR_DIMMED, item.dimmed);
    if (item.state == 1) SetCtrlAttribute(mainpanel, control, ATTR_LABEL_COLOR, VAL_RED);
    // Comes after the item's own dimming, so a missing port is always greyed out and cannot be
    // chosen.
    if (item.state == -1) {
        SetCtrlAttribute(mainpanel, control, ATTR_LABEL_ITALIC, 1);
        SetCtrlAttribute(mainpanel, control, ATTR_DIMMED, 1);
    }
    AddCtrlToSplitter(mainpanel, DX_VSPLITTER, control, VAL_MOVE_WITH_SPLITTER, 0, 0);
    return control;
}

bool entry_present(int port, comport_item* found = nullptr) {
    for (size_t i = 1; i <= ListNumItems(comports); ++i) {
        comport_item item;
        ListGetItem(comports, &item, static_cast<long>(i));
        if (item.port != port) continue;
        if (found) *found = item;
        // The list also holds vanished ports, so finding the number is not enough; the state must
        // be 0 or 1.
        return item.state >= 0;
    }
    return false;
}

void set_port_control(int port, int on) {
    for (size_t i = 1; i <= ListNumItems(comports); ++i) {
        comport_item item;
        ListGetItem(comports, &item, static_cast<long>(i));
        if (item.port == port && item.control > 0) SetCtrlVal(mainpanel, item.control, on);
    }
}

void rebuild_controls() {
    // Must be noted before the end of this function, where stopkomm may clear isinit.
    if (isinit) last_used_com = comport;
    ListQuickSort(comports, ComparePort);

    int width = 0;
    GetPanelAttribute(mainpanel, ATTR_WIDTH, &width);
    int top = PORT_CONTROL_TOP;
    for (size_t i = 1; i <= ListNumItems(comports); ++i, top += PORT_CONTROL_STEP) {
        comport_item item;
        ListGetItem(comports, &item, static_cast<long>(i));
        item.control = set_ctrl(item, top, width - PORT_CONTROL_FROM_RIGHT);
        ListReplaceItem(comports, &item, static_cast<long>(i));
        SetCtrlVal(mainpanel, item.control, (item.port == comport && item.state >= 0) ? 1 : 0);
    }

    bool opened = false;
    // Example: COM5 is open and gets unplugged. The rescan stores 5 in last_used_com, finds the
    // entry missing and closes the link. When COM5 is back, the following scan finds isinit at 0
    // and the entry present, and opens it again.
    if (!isinit && entry_present(last_used_com)) {
        ProcessSystemEvents();
        startkomm(last_used_com);
        set_port_control(last_used_com, 1);
        opened = isinit != 0;
    }
    // An open port that is still present stays open; one that vanished is closed.
    if (!opened && comport > 0 && !(isinit && entry_present(comport))) stopkomm();
}

}  // namespace

void comports_init() { comports = ListCreate(sizeof(comport_item)); }

void comports_free() {
    if (comports) ListDispose(comports);
    comports = nullptr;
}

int comports_count() { return comports ? static_cast<int>(ListNumItems(comports)) : 0; }

// The result points to one static copy that the next call overwrites, and changes to it do not
// reach the list. An index outside the list gives a null pointer.
comport_item* comports_item(int index) {
    static comport_item item;
    if (!comports || ListGetItem(comports, &item, index) == 0) return nullptr;
    return &item;
}

// An open link must be closed with stopkomm first, since comport is overwritten here and stopkomm
// closes whichever port it names. The baud rate comes from the ring, not from the caller. If
// opening fails, comport still holds the new number but aktcomisopen stays 0.
void startkomm(int port) {
    comport = port;
    GetCtrlVal(mainpanel, DX_BAUD, &baudrate);
    aktcomisopen = 0;
    if (OpenComConfig(comport, "", baudrate, NOPARITY, 8, 1, RX_QUEUE_SIZE, QUEUE_SIZE) != 0) {
        SetCtrlVal(mainpanel, DX_COMM, 0);
        MessagePopup("Warnung", "Die Schnittstelle konnte nicht geöffnet werden !\r COM wechseln und danach neu verbinden!");
        return;
    }
    // The timeout is in seconds: 1 ms, so that a transfer cannot hold up the event loop for long.
    SetComTime(comport, 0.001);
    InstallComCallback(comport, LWRS_RXCHAR, 0, '\r', comcb, nullptr);
    isinit = 1;
    aktcomisopen = 1;
}

void stopkomm() {
    if (isinit != 1) return;
    // The callback is removed before the port closes, so that comcb is not called for a port being
    // shut down. The isinit test above makes repeated calls harmless.
    InstallComCallback(comport, 0, 0, 0, nullptr, nullptr);
    FlushInQ(comport);
    CloseCom(comport);
    isinit = 0;
    aktcomisopen = 0;
}

void sendstr(const char* text) {
    if (!isinit || comport == 0) return;
    // A null text still sends an empty line, that is CR and LF.
    std::string line = text ? text : "";
    line += "\r\n";
    write_or_close(line.data(), line.size());
}

void sendstr_fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is formatted before the link is tested, so the arguments must match the format even
    // when nothing is sent.
    std::string line = win32::VFormatA(format, args);
    va_end(args);
    if (!isinit || comport == 0) return;
    line += "\r\n";
    write_or_close(line.data(), line.size());
}

void sendstr_onl(const char* text) {
    if (text) sendstr_onl_n(text, std::strlen(text));
}

void sendstr_onl_n(const char* bytes, size_t count) {
    if (!isinit || comport == 0 || count == 0) return;
    write_or_close(bytes, count);
}

void ZeichenSenden(int byte) {
    if (!isinit) return;
    if (ComWrtByte(comport, byte) <= 0) stopkomm();
}

void set_baud() {
    if (baudrates[0] == 0) std::strcpy(baudrates, "9600");
    ClearListCtrl(mainpanel, DX_BAUD);
    char entry[68];
    int len = 0;
    auto append = [&]() {
        entry[len] = 0;
        InsertListItem(mainpanel, DX_BAUD, -1, entry, std::atoi(entry));
        len = 0;
    };
    // With "9600,19200", the comma adds 9600 to the ring, the pointer steps on to the "1" and the
    // second entry collects from there; the end of the text adds 19200. A separator at the very
    // end adds no empty entry. Entries are cut at 67 characters to leave room for the NUL.
    for (const char* p = baudrates; *p; ++p) {
        if (*p == ',' || *p == ';') {
            append();
            // The character after a separator always opens the next entry.
            if (p[1] == 0) break;
            ++p;
        }
        if (len < static_cast<int>(sizeof entry) - 1) entry[len++] = *p;
    }
    if (len > 0) append();
    int index = -1;
    // A rate that is not in the list leaves the ring's selection alone.
    if (GetIndexFromValue(mainpanel, DX_BAUD, &index, baudrate) >= 0 && index >= 0) SetCtrlIndex(mainpanel, DX_BAUD, index);
}

int setBaud(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    GetCtrlVal(panel, control, &baudrate);
    SetActiveCtrl(mainpanel, DX_TERMINAL);
    // The new rate takes effect only on opening, so an open port is closed and reopened; stopkomm
    // leaves comport unchanged for this.
    if (aktcomisopen == 1) {
        stopkomm();
        startkomm(comport);
    }
    return 0;
}

int suche_com(int panel, int flag, int initial) {
    SetWaitCursor(1);
    remove_controls_mark_missing();
    if (searchmod == 0) device_setup_scan(initial);
    else device_map_scan(initial);
    // Needs the finished scan: it decides from the entries' states which buttons to show as
    // missing and whether the link stays open.
    rebuild_controls();
    SetWaitCursor(0);
    return 0;
}

int cb_comsel(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    // Closes the old port before startkomm changes comport. Committing a button that is now off
    // therefore just disconnects, and the loop switches the others off as a radio group.
    stopkomm();
    for (size_t i = 1; i <= ListNumItems(comports); ++i) {
        comport_item item;
        ListGetItem(comports, &item, static_cast<long>(i));
        if (item.control <= 0) continue;
        if (item.control == control && on) {
            startkomm(item.port);
            SetCtrlVal(panel, item.control, 1);
        } else {
            SetCtrlVal(panel, item.control, 0);
        }
    }
    return 0;
}

int GeraeteCallback(int panel, int message, unsigned int* wParam, unsigned int* lParam, void*) {
    // Values above 32000 include the Windows arrival and removal events, 0x8000 and 0x8004. The
    // last argument 0 marks the scan as a rescan, so new ports turn red.
    if (wParam && (*wParam > 32000 || *wParam == DBT_DEVNODES_CHANGED)) suche_com(mainpanel, 0, 0);
    return 0;
}
