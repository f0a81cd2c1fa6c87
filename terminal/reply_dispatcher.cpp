// Reply dispatcher: every byte of the main port passes through comcb, which feeds the
// recordings, the device modules' reply tables, the directory browser and the display.
#include "terminal/reply_dispatcher.h"

#include <cctype>
#include <cstring>

#include "platform/tpxrte/tpxrte.h"
#include "terminal/device_modules.h"
#include "terminal/directory_browser.h"
#include "terminal/dwn5570_panel.h"
#include "terminal/rzt_panel.h"
#include "terminal/modem.h"
#include "terminal/recordings.h"
#include "terminal/serial_link.h"
#include "terminal/terminal_window.h"

// kdo gets a blank appended to a line of full length, hence the extra bytes.
static char no_argument[] = "NO";

char kdo[RS232_LINE_SIZE + 2];
int argc;
// A handler for a line without arguments reads the last line's arguments; before any line there are none,
// so every entry starts as an absent argument rather than a null pointer.
char* argv[RS232_MAX_ARGS] = {
    no_argument, no_argument, no_argument, no_argument, no_argument, no_argument, no_argument,
    no_argument, no_argument, no_argument, no_argument, no_argument, no_argument, no_argument,
    no_argument, no_argument, no_argument, no_argument, no_argument, no_argument,
};
static_assert(RS232_MAX_ARGS == 20, "argv starts with one absent argument per entry");
char typestr[RS232_LINE_SIZE + 2];

char rs232_line[RS232_LINE_SIZE];
int rs232_linepos;

// Everything the input queue can hold, and a NUL behind it.
static char rx_buffer[RX_QUEUE_SIZE + 1];
// The same with secrets masked, for the recordings and the display.
static char rx_shown[RX_QUEUE_SIZE + 1];

reply_slot rs232_order[RS232_SLOTS] = {
    {&nir, nir_menu},
    {&pga, pga_menu},
    {&dwn, dwn_menu},
    {&rzt, rzt_menu},
    {&rztval, rzt2210_menu},
    {&modembetrieb, dwn5570_menu},
    {&dwn5570, dwn5570fkt_menu},
};

void comcb(int port, int eventMask, void* callbackData) {
    int waiting = GetInQLen(comport);
    if (waiting > 0) {
        if (waiting > RX_QUEUE_SIZE) waiting = RX_QUEUE_SIZE;
        int got = ComRd(comport, rx_buffer, static_cast<size_t>(waiting));
        if (got > 0) got = modem_mask_pin(rx_buffer, got);
        if (got > 0) {
            rx_buffer[got] = 0;
            // The gas meter's PIN and the load limiter's Bluetooth password reach their panels,
            // but neither the recordings nor the display.
            const char* shown = rx_buffer;
            int shownCount = got;
            if (dwn5570 || rzt) {
                std::memcpy(rx_shown, rx_buffer, static_cast<size_t>(got));
                if (dwn5570) shownCount = dwn5570_mask_pin(rx_shown, shownCount);
                if (rzt) shownCount = rzt_mask_password(rx_shown, shownCount);
                rx_shown[shownCount] = 0;
                shown = rx_shown;
            }
            aufz_handle(shown, shownCount);
            if (log_aufz) log_handle(shown);
            rs232_handle(rx_buffer);
            dir_handle(rx_buffer);
            // While the log recording runs the terminal shows its entries instead.
            if (!log_aufz) TermDarstellung(shown, shownCount);
        }
    }
    // The device went away: what it sent is shown, then the link closes cleanly.
    if (eventMask & LWRS_ERR) stopkomm();
}

// Every byte in the range a reply line keeps.
static bool printable(const unsigned char* bytes, size_t count) {
    bool all = true;
    for (size_t i = 0; i < count; ++i) all &= static_cast<unsigned char>(bytes[i] - 0x20) < 0x60;
    return all;
}

void rs232_handle(const char* text) {
    // The position lives in a register while bytes go in: a store to the line could change a global as far as
    // the compiler knows, so the global would be read again for every byte.
    int pos = rs232_linepos;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        if (*p == '\r') {
            rs232_linepos = pos;
            rs232_line[rs232_linepos] = 0;
            for (const reply_slot& slot : rs232_order) {
                if (*slot.active == 0) continue;
                // Every module sees the line as received, not as an earlier module left it.
                // The line and its NUL only: a dispatch reads no further, and a streaming device's short
                // lines each paid for a 4 KB copy.
                char line[RS232_LINE_SIZE + 2];
                std::memcpy(line, rs232_line, static_cast<size_t>(rs232_linepos) + 1);
                rs232_kdo(line, slot.table);
            }
            rs232_linepos = 0;
            pos = 0;
            ++p;
            continue;
        }
        if (*p < 0x20 || *p > 0x7F) {   // not kept: the LF after a CR, control characters
            ++p;
            continue;
        }
        // The bytes up to the line's end go in as one piece when all are kept and the line does not wrap.
        const auto* end = reinterpret_cast<const unsigned char*>(strchrnul(reinterpret_cast<const char*>(p), '\r'));
        const size_t run = static_cast<size_t>(end - p);
        if (static_cast<size_t>(pos) + run < RS232_LINE_SIZE && printable(p, run)) {
            std::memcpy(rs232_line + pos, p, run);
            pos += static_cast<int>(run);
        } else {
            for (; p != end; ++p) {
                if (*p < 0x20 || *p > 0x7F) continue;
                rs232_line[pos] = static_cast<char>(*p);
                pos = (pos + 1) % RS232_LINE_SIZE;
            }
        }
        p = end;
    }
    rs232_linepos = pos;
}

void rs232_kdo(char* line, const menu_entry* table) {
    if (line[0] == 0) return;
    if (line[0] == '#') std::memmove(line, line + 1, std::strlen(line));
    std::strcpy(kdo, line);

    char* blank = std::strchr(kdo, ' ');
    if (!blank) {
        std::strcat(kdo, " ");
        std::strcat(line, " ");
        argc = 0;
    } else {
        size_t cut = static_cast<size_t>(blank - kdo) + 1;
        argc = get_argumentanzahl(blank);
        line[cut] = 0;
    }
    for (char* p = line; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));

    // A row matches when the line is its keyword's first word and a blank.
    for (const menu_entry* row = table; row->kind != MENU_END; ++row) {
        if (!row->keyword) continue;
        size_t len = std::strcspn(row->keyword, " ");
        if (len > RS232_LINE_SIZE) len = RS232_LINE_SIZE;
        if (std::strncmp(line, row->keyword, len) == 0 && line[len] == ' ' && line[len + 1] == 0 && row->handler) {
            row->handler();
            return;
        }
    }
}

int get_argumentanzahl(char* p) {
    for (char*& a : argv) a = no_argument;
    typestr[0] = 0;
    int count = 0;
    while (*p && count < RS232_MAX_ARGS) {
        if (*p != ' ') {
            ++p;
            continue;
        }
        while (*p == ' ') *p++ = 0;
        argv[count] = p;
        if (count == 1) std::strcpy(typestr, p);
        if (*p) ++count;
    }
    return count;
}
