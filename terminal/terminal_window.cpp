// Terminal window and macros: shows received bytes in the main panel's text box, sends
// typed keys, the hex input mode, the twelve macros and the terminal timer.
#include "terminal/terminal_window.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "platform/tpxrte/byte_runs.h"
#include "platform/tpxrte/tpxrte.h"
#include "platform/win32/crt_format.h"
#include "terminal/device_modules.h"
#include "terminal/device_text.h"
#include "terminal/dorvex_main.h"
#include "terminal/modem.h"
#include "dorvex_uir.h"
#include "terminal/serial_link.h"

// Nonzero makes a received CR end the line like an LF. Zero makes it a return to the start of the
// last line, which the next text then replaces (see darstellung).
int crcf = 1;
int stz;
// Row i belongs to macro i + 1, the number macrosend takes. The extra last row is edited in the
// macro panel too, but macrosend does not reach it, since it stops at MACRO_COUNT.
char mac_text[MACRO_COUNT + 1][MACRO_TEXT_SIZE];
// The value 1 makes the macro cyclic: once sent, it goes out again at each timer tick. With
// another value it is sent once.
int mac_takt[MACRO_COUNT];
// Start value for the <c> tag. The running value is MacCounterAct, which goes back to this one on
// Shift+Esc and when the macro panel is confirmed.
int mac_counter;
// In milliseconds; set_timer_interval converts it to the seconds the timer control expects.
int timerintervall = 1000;

// Number (1 to MACRO_COUNT) of the macro the timer repeats, or 0 for none.
int cyclic_macro;
int MacCounterAct;
// Set when a CR came while crcf is off. It outlives the call, so a CR at the end of one chunk
// still acts on the text of the next.
int CR_erhalten;
// hex_state is 1 while a first hex digit waits for its partner; hex_first holds that digit as the
// typed character, not as its value.
int hex_eingabe, hex_state, hex_first;
// Handle of the open macro panel, 0 while it is closed.
int macrofen;
int optrel;

namespace {

// Size of the buffer makro_norm fills, terminator included. It gets no size argument, so a caller
// must provide at least this much.
constexpr int MACRO_OUTPUT_SIZE = 260;
// A display line is broken after this many bytes, so that a device that never ends a line costs
// per byte what one that does costs: the text box then never lays out one ever-growing line.
constexpr int DISPLAY_LINE_LIMIT = 4096;
constexpr unsigned char VISIBLE_CR = 0xAC;
constexpr unsigned char VISIBLE_BLANK = 0xB7;
// Scrollback of the terminal window: beyond the upper mark the oldest lines go, down to the
// lower mark, so that a device that talks for days does not fill the memory.
constexpr int SCROLLBACK_UPPER = 2000;
constexpr int SCROLLBACK_LOWER = 1000;

// darstellung adds UTF-8 characters here, not bytes. The count carries over between calls, so a
// line that arrives in many small chunks still breaks at the limit. Code that empties the text box
// must reset it.
int display_column;   // bytes on the terminal's last line

// Index i here, in takt_controls, in mac_text and in mac_takt means the same macro, so the order
// of the entries matters.
const int macro_controls[MACRO_COUNT] = {MACRO_MACRO_1, MACRO_MACRO_2,  MACRO_MACRO_3,  MACRO_MACRO_4,
                                         MACRO_MACRO_5, MACRO_MACRO_6,  MACRO_MACRO_7,  MACRO_MACRO_8,
                                         MACRO_MACRO_9, MACRO_MACRO_10, MACRO_MACRO_11, MACRO_MACRO_12};
const int takt_controls[MACRO_COUNT] = {MACRO_TAKT_1, MACRO_TAKT_2,  MACRO_TAKT_3,  MACRO_TAKT_4,
                                        MACRO_TAKT_5, MACRO_TAKT_6,  MACRO_TAKT_7,  MACRO_TAKT_8,
                                        MACRO_TAKT_9, MACRO_TAKT_10, MACRO_TAKT_11, MACRO_TAKT_12};

void send_escape(char letter) {
    ZeichenSenden(27);
    ZeichenSenden('[');
    ZeichenSenden(letter);
}

// Clears the gathered text after writing it, so that a later flush in the same darstellung call
// does not show it twice.
void append_text(int panel, int control, std::string& pending) {
    if (pending.empty()) return;
    SetCtrlVal(panel, control, pending.c_str());
    pending.clear();
}

// The monitor control panel's view: every byte as two hex digits, a line per STX.
std::string hex_display(const char* bytes, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        // The line break goes in as CR, so darstellung treats it according to crcf like a received
        // one. The bytes 02 41 give a CR and then "02 41 ".
        if (b == 0x02) text += '\r';
        text += win32::FormatA("%02X ", b);
    }
    return text;
}

// The control-character display: every received byte shown, however large the chunk, NUL as CR, and
// CR and blank as visible characters.
std::string byte_display(const char* bytes, int count) {
    std::string text;
    // A CR turns into two bytes, the visible mark and the CR itself, so twice the count is the
    // longest possible result.
    text.reserve(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        char c = bytes[i] == 0 ? '\r' : bytes[i];
        if (c == '\r') {
            text += static_cast<char>(VISIBLE_CR);
            text += '\r';
        } else if (c == ' ') {
            text += static_cast<char>(VISIBLE_BLANK);
        } else {
            text += c;
        }
    }
    return text;
}

// UTF-8 continuation bytes have 10 as their top two bits: 0xA9 & 0xC0 is 0x80, while a lead byte
// such as 0xC3 gives 0xC0.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// UTF-8 characters that open in bytes[0, count).
int characters_in(const char* bytes, size_t count) {
    return static_cast<int>(count - tpx::CountContinuationBytes(bytes, count));
}

void set_timer_interval() {
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_INTERVAL, timerintervall / 1000.0);
}

}  // namespace

// Entry point for received bytes: picks the view, converts to UTF-8, appends through darstellung
// and then trims the box. The hex view wins when optrel and stz are both set. The views work on
// the raw device bytes, so their marks go through the same conversion as the rest.
void TermDarstellung(const char* bytes, int count) {
    if (mainpanel <= 0) return;
    std::string text;
    if (optrel || stz) {
        const std::string shown = optrel ? hex_display(bytes, count) : byte_display(bytes, count);
        text = device_text_to_utf8(shown.data(), shown.size());
    } else {
        // The bytes as they came, NUL as CR (the conversion keeps both): converted without a copy first.
        text = device_text_to_utf8(bytes, static_cast<size_t>(count));
        // darstellung reads up to the first NUL, so one left in the text would cut off everything
        // after it.
        if (std::memchr(text.data(), 0, text.size())) std::replace(text.begin(), text.end(), '\0', '\r');
    }
    darstellung(mainpanel, DX_TERMINAL, text.c_str());
    trim_terminal_scrollback();
}

void trim_terminal_scrollback() {
    int lines = 0;
    GetNumTextBoxLines(mainpanel, DX_TERMINAL, &lines);
    // The gap between the marks keeps deletions rare: at 2001 lines the oldest 1001 go and 1000
    // stay, and nothing more is deleted until the box has grown past 2000 again.
    if (lines > SCROLLBACK_UPPER) DeleteTextBoxLines(mainpanel, DX_TERMINAL, 0, lines - SCROLLBACK_LOWER);
}

// Appends text to a text box under the line rules: LF ends a line, CR does so only with crcf, and
// overlong lines are broken. Column and pending CR are file-wide state, not kept per control.
void darstellung(int panel, int control, const char* text) {
    // Text is gathered and appended in as few calls as the line rules allow.
    std::string pending;
    pending.reserve(std::strlen(text) + 1);
    for (const char* p = text; *p; ++p) {
        if (*p == '\r') {
            if (crcf) {
                pending += '\n';
                display_column = 0;
            } else {
                // The old line stays visible for now. It is deleted only when further text
                // arrives, so a device that rewrites a status line with a bare CR, as in
                // "10%\r20%", does not leave it blank in between.
                append_text(panel, control, pending);
                CR_erhalten = 1;
            }
        } else if (*p == '\n') {
            pending += '\n';
            display_column = 0;
        } else {
            if (CR_erhalten) {
                // The box must hold all gathered text before its lines are counted, or the wrong
                // line would count as the last.
                append_text(panel, control, pending);
                int lines = 0;
                GetNumTextBoxLines(panel, control, &lines);
                if (lines > 0) DeleteTextBoxLine(panel, control, lines - 1);
                CR_erhalten = 0;
                display_column = 0;
            }
            // The bytes up to the next line end go in whole when they cannot reach the limit.
            const size_t run = std::strcspn(p, "\r\n");
            const int characters = characters_in(p, run);
            // From column 4000, a run of 96 characters goes in whole; one of 97 takes the loop
            // below, which breaks the line after the 96th.
            if (display_column + characters <= DISPLAY_LINE_LIMIT) {
                pending.append(p, run);
                display_column += characters;
            } else {
                for (size_t i = 0; i < run; ++i) {
                    // The limit counts characters: a line never breaks inside one.
                    const bool continuation = is_continuation(p[i]);
                    // The break waits for the next character to open, so a line of exactly the
                    // limit gets no empty line after it, and the trailing bytes of the last
                    // character stay with it.
                    if (display_column == DISPLAY_LINE_LIMIT && !continuation) {
                        pending += '\n';
                        display_column = 0;
                    }
                    pending += p[i];
                    if (!continuation) ++display_column;
                }
            }
            // One less than the run, because the loop's own ++p takes the last step. The run is at
            // least 1, since *p is neither CR nor LF here.
            p += run - 1;
        }
    }
    append_text(panel, control, pending);
}

// Turns a key code into bytes for the port or a macro action. Keys without a character send their
// control codes or escape sequences even in hex input mode; only character keys go through
// HexSenden there.
void AnalyseTastencode(int keyCode) {
    // The port belongs to the firmware update while its panel is open.
    if (fw_panel) return;
    int character = keyCode & VAL_ASCII_KEY_MASK;
    int vkey = keyCode & VAL_VKEY_MASK;
    if (character == 0) {
        switch (vkey) {
            case VAL_BACKSPACE_VKEY: ZeichenSenden(8); break;
            case VAL_TAB_VKEY: ZeichenSenden(9); break;
            case VAL_ENTER_VKEY: ZeichenSenden((keyCode & VAL_UNDERLINE_MODIFIER) ? 10 : 13); break;
            case VAL_UP_ARROW_VKEY: send_escape('A'); break;
            case VAL_DOWN_ARROW_VKEY: send_escape('B'); break;
            case VAL_LEFT_ARROW_VKEY: send_escape('D'); break;
            case VAL_RIGHT_ARROW_VKEY: send_escape('C'); break;
            case VAL_HOME_VKEY: send_escape('H'); break;
            case VAL_END_VKEY: send_escape('K'); break;
            // 255 stops the cyclic macro. With Shift held, the block at the end also runs and sets
            // the macro counter back.
            case VAL_ESC_VKEY: macrosend(255); break;
            default: break;
        }
    } else if (hex_eingabe) {
        HexSenden(character, 0);
    } else {
        ZeichenSenden(character);
    }
    if (keyCode & VAL_SHIFT_MODIFIER) {
        // Function key codes lie 256 apart, so the shift turns the distance into an index: F3 is
        // 0x200 above F1, which gives 2 and, plus 1, macro 3.
        if (vkey >= VAL_F1_VKEY && vkey <= VAL_F12_VKEY) macrosend(((vkey - VAL_F1_VKEY) >> 8) + 1);
        else if (vkey == VAL_INSERT_VKEY) SetHexEingabemodus();
        else if (vkey == VAL_ESC_VKEY) MacCounterAct = mac_counter;
    }
}

// A character that is no hex digit counts as 0, so a caller that must reject such input has to
// check first, as HexSenden does.
int HexToChar(int character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return 0;
}

// Gathers two typed digits into one byte: '4' is only shown and kept, then '1' sends 4 * 16 + 1 =
// 65. Other characters are ignored and leave a waiting digit in place. A nonzero reset drops that
// digit and clears the display.
void HexSenden(int character, int reset) {
    if (reset) {
        SetCtrlVal(mainpanel, DX_HEX_AKTIV_2, "");
        hex_state = 0;
        return;
    }
    bool digit = (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f');
    if (!digit) return;
    char shown[3] = {static_cast<char>(std::toupper(hex_state ? hex_first : character)),
                     static_cast<char>(std::toupper(character)), 0};
    if (hex_state == 0) {
        hex_first = character;
        hex_state = 1;
        shown[1] = 0;
        SetCtrlVal(mainpanel, DX_HEX_AKTIV_2, shown);
        return;
    }
    ZeichenSenden(HexToChar(hex_first) * 16 + HexToChar(character));
    SetCtrlVal(mainpanel, DX_HEX_AKTIV_2, shown);
    hex_state = 0;
}

void SetHexEingabemodus() {
    hex_eingabe = !hex_eingabe;
    SetCtrlAttribute(mainpanel, DX_HEX_AKTIV, ATTR_VISIBLE, hex_eingabe);
    SetCtrlAttribute(mainpanel, DX_HEX_AKTIV_2, ATTR_VISIBLE, hex_eingabe);
    // Switching on starts with a fresh pair, so a digit left over from the last time does not join
    // the first one typed now.
    if (hex_eingabe) HexSenden(0, 1);
}

// Expands the tags of a macro into output and returns the length. A tag such as <$00> can put a
// zero byte in the middle, so callers must use the returned length, not strlen. Output beyond
// MACRO_OUTPUT_SIZE - 1 bytes is cut.
int makro_norm(char* output, const char* text) {
    int n = 0;
    auto put = [&](const char* s) {
        for (; *s && n < MACRO_OUTPUT_SIZE - 1; ++s) output[n++] = *s;
    };
    for (const char* p = text; *p && n < MACRO_OUTPUT_SIZE - 1;) {
        if (p[0] == '<' && p[1] && p[2] == '>') {
            int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
            GetSystemDate(&month, &day, &year);
            TPX_GetSystemTime(&hour, &minute, &second);
            switch (p[1]) {
                case 'Y': put(win32::FormatA("%04i", year).c_str()); break;
                case 'M': put(win32::FormatA("%02i", month).c_str()); break;
                case 'D': put(win32::FormatA("%02i", day).c_str()); break;
                case 'h': put(win32::FormatA("%02i", hour).c_str()); break;
                case 'm': put(win32::FormatA("%02i", minute).c_str()); break;
                case 's': put(win32::FormatA("%02i", second).c_str()); break;
                // Each expansion uses up a number, so a cyclic macro with this tag counts on with
                // every repeat.
                case 'c': put(win32::FormatA("%i", MacCounterAct++).c_str()); break;
                case 'e': put("\r"); break;
                case 'n': put("\n"); break;
                // An unknown letter sends nothing: the three characters of the tag are skipped.
                default: break;
            }
            p += 3;
        } else if (p[0] == '<' && p[1] == '$' && p[2] && p[3] && p[4] == '>') {
            // <$0D> gives 0 * 16 + 13, the single byte 13. The loop condition leaves room for this
            // byte and the terminator.
            output[n++] = static_cast<char>(HexToChar(p[2]) * 16 + HexToChar(p[3]));
            p += 5;
        } else {
            // A '<' that opens no complete tag is sent as it stands.
            output[n++] = *p++;
        }
    }
    output[n] = 0;
    return n;
}

// 1 to MACRO_COUNT sends that macro and decides what repeats: a cyclic one takes over from the
// previous, a one-shot ends the repetition. 0 is the timer's call and repeats the current one; 255
// stops it. Other numbers do nothing.
void macrosend(int n) {
    char expanded[MACRO_OUTPUT_SIZE];
    if (n >= 1 && n <= MACRO_COUNT) {
        int length = makro_norm(expanded, mac_text[n - 1]);
        if (isinit) sendstr_onl_n(expanded, static_cast<size_t>(length));
        cyclic_macro = mac_takt[n - 1] == 1 ? n : 0;
    } else if (n == 0) {
        if (cyclic_macro && isinit) {
            int length = makro_norm(expanded, mac_text[cyclic_macro - 1]);
            sendstr_onl_n(expanded, static_cast<size_t>(length));
        }
    } else if (n == 255) {
        cyclic_macro = 0;
    }
}

int cb_termtimer(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    SetCtrlVal(mainpanel, DX_COMM, (isinit && !fw_panel) ? 1 : 0);
    // The firmware update uses the port while its panel is open, so repeats pause then.
    // cyclic_macro is kept, and they go on once the panel is closed.
    if (!fw_panel) macrosend(0);
    if (modembetrieb) modem_zyklus();
    return 0;
}

void start_term() {
    display_column = 0;
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_ENABLED, 1);
    SetMenuBarAttribute(mbt_mbar, MBT_KONFIGUR_STEUER, ATTR_CHECKED, stz);
    macrosend(255);
}

void clr_terminal() {
    DeleteTextBoxLines(mainpanel, DX_TERMINAL, 0, -1);
    display_column = 0;
    SetActiveCtrl(mainpanel, DX_TERMINAL);
}

void mbt_steuer(int menuBar, int menuItem, void*, int) {
    int checked = 0;
    GetMenuBarAttribute(menuBar, menuItem, ATTR_CHECKED, &checked);
    // Affects only bytes shown from now on; text already in the box keeps its form.
    stz = !checked;
    SetMenuBarAttribute(menuBar, menuItem, ATTR_CHECKED, stz);
}

void mbt_crlf(int menuBar, int menuItem, void*, int) {
    int checked = 0;
    GetMenuBarAttribute(menuBar, menuItem, ATTR_CHECKED, &checked);
    crcf = !checked;
    SetMenuBarAttribute(menuBar, menuItem, ATTR_CHECKED, crcf);
}

void mbt_macro(int, int, void*, int) {
    if (macrofen) {
        SetActivePanel(macrofen);
        return;
    }
    macrofen = LoadPanel(0, "dorvex.uir", MACRO);
    if (macrofen < 0) {
        // A failed load returns a negative handle. Back at 0, the next call tries again instead of
        // activating a panel that does not exist.
        macrofen = 0;
        return;
    }
    for (int i = 0; i < MACRO_COUNT; ++i) {
        SetCtrlVal(macrofen, macro_controls[i], mac_text[i]);
        SetCtrlVal(macrofen, takt_controls[i], mac_takt[i]);
    }
    SetCtrlVal(macrofen, MACRO_MACRO_13, mac_text[MACRO_COUNT]);
    SetCtrlVal(macrofen, MACRO_NM_CNT, mac_counter);
    SetCtrlVal(macrofen, MACRO_NM_TIMER, timerintervall);
    DisplayPanel(macrofen);
}

static void read_macro_text(int control, char* target) {
    int length = 0;
    GetCtrlAttribute(macrofen, control, ATTR_STRING_TEXT_LENGTH, &length);
    // Sized from the control's own text, since GetCtrlVal gets no limit and the user may have
    // typed more than a macro row holds. The copy into the row is then cut to MACRO_TEXT_SIZE - 1
    // bytes.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    GetCtrlVal(macrofen, control, text.data());
    std::snprintf(target, MACRO_TEXT_SIZE, "%s", text.c_str());
}

int cb_macro(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Only OK takes over the inputs; MACRO_ENDE discards them with the panel. The values must be
    // read before DiscardPanel, which destroys the controls.
    if (control == MACRO_OK) {
        for (int i = 0; i < MACRO_COUNT; ++i) {
            read_macro_text(macro_controls[i], mac_text[i]);
            GetCtrlVal(panel, takt_controls[i], &mac_takt[i]);
        }
        read_macro_text(MACRO_MACRO_13, mac_text[MACRO_COUNT]);
        GetCtrlVal(panel, MACRO_NM_CNT, &mac_counter);
        MacCounterAct = mac_counter;
        GetCtrlVal(panel, MACRO_NM_TIMER, &timerintervall);
        set_timer_interval();
    }
    if (control == MACRO_OK || control == MACRO_ENDE) {
        DiscardPanel(macrofen);
        macrofen = 0;
    }
    return 0;
}
