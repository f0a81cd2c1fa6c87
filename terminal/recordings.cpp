// Recordings: the text recording writes received bytes unchanged; the log recording cuts
// the stream at CR and writes each line with time of day, pause, duration and checksum mark.
#include "terminal/recordings.h"

#include "terminal/device_text.h"

#include <cstdio>
#include <string>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "platform/win32/crt_format.h"
#include "terminal/dorvex_main.h"
#include "terminal/terminal_window.h"
#include "terminal/tools.h"

// Writes what the link receives to two independent files. Both recordings are started and stopped
// by the same functions, which reach their globals through a small record of pointers. Raw bytes
// go straight to the text file, while the log collects characters in log_line until a CR, then
// builds an entry that goes to the file and to the terminal window. A write error stops the
// recording concerned.
int txt_aufz, log_aufz;
char txt_aufz_fname[260], log_aufz_fname[260];
int txt_aufz_fhandle = -1, log_aufz_fhandle = -1;
// The position stays below LOG_LINE_SIZE, so the two extra bytes leave room for the CR and the
// closing 0.
char log_line[LOG_LINE_SIZE + 2];
int log_linepos;
double log_t_first, log_t_last;

namespace {

// Holds pointers to the globals, so a copy of the record still changes the real state.
struct recording {
    int* running;
    char* fname;
    int* fhandle;
    int menuItem;
    int panelText;
};

recording text_recording() { return {&txt_aufz, txt_aufz_fname, &txt_aufz_fhandle, MBT_UEBERTRAGUNG_AUFZ, DX_TXT_AKTIV}; }
recording log_recording() { return {&log_aufz, log_aufz_fname, &log_aufz_fhandle, MBT_HARDWARE_LOGAUFZ, DX_LOG_AKTIV}; }

void show_recording_state(const recording& r, int on) {
    // Menu and window are updated only if they exist; the recording state itself does not depend
    // on them.
    if (mbt_mbar > 0) SetMenuBarAttribute(mbt_mbar, r.menuItem, ATTR_CHECKED, on);
    if (mainpanel > 0) SetCtrlAttribute(mainpanel, r.panelText, ATTR_VISIBLE, on);
}

void stop_recording(const recording& r) {
    show_recording_state(r, 0);
    *r.running = 0;
    if (*r.fhandle >= 0) TPX_CloseFile(*r.fhandle);
    *r.fhandle = -1;
}

void toggle_recording(const recording& r) {
    if (*r.running) {
        stop_recording(r);
        return;
    }
    char path[MAX_PATHNAME_LEN] = "";
    // Cancelling the dialog leaves the recording off.
    if (FileSelectPopup("", "*.*", "", "", VAL_SAVE_BUTTON, 0, 0, 1, 1, path) == VAL_NO_FILE_SELECTED) return;
    // Binary mode keeps CR and LF exactly as received; an existing file is emptied.
    int handle = TPX_OpenFile(path, VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_BINARY);
    if (handle < 0) {
        MyMessagePopup("Fehler", "Die Datei %s kann nicht angelegt werden.", path);
        return;
    }
    std::snprintf(r.fname, 260, "%s", path);
    *r.fhandle = handle;
    *r.running = 1;
    // Only the log has line state; a partial line from an earlier recording must not lead the new
    // file.
    if (r.running == &log_aufz) {
        log_linepos = 0;
        log_t_last = 0;
    }
    show_recording_state(r, 1);
}

// A full disk or a vanished medium ends the recording at once instead of dropping data unseen.
bool write_recording(const recording& r, const char* bytes, size_t count) {
    if (count == 0 || TPX_WriteFile(*r.fhandle, bytes, count) == static_cast<int>(count)) return true;
    std::string name = r.fname;
    // Stopped before the message appears, so the recording is already off while it is open.
    stop_recording(r);
    MyMessagePopup("Fehler", "Die Datei %s kann nicht geschrieben werden.\nDie Aufzeichnung wurde beendet.",
                   name.c_str());
    return false;
}

// Sum of the line's bytes but its last two, as two hex digits, against those two.
const char* checksum_mark(const unsigned char* line, int length) {
    unsigned sum = 0;
    // For "AB83" the sum is 0x41 + 0x42 = 0x83, which matches the last two characters. The
    // comparison needs upper-case digits, and the caller must pass more than two characters.
    for (int i = 0; i < length - 2; ++i) sum += line[i];
    std::string expected = win32::FormatA("%02X", sum & 0xFF);
    bool ok = expected[0] == static_cast<char>(line[length - 2]) && expected[1] == static_cast<char>(line[length - 1]);
    return ok ? "[  OK  ] " : "[FEHLER] ";
}

std::string log_entry() {
    TPXAbsoluteTime now{};
    GetCurrentTPXAbsoluteTime(&now);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekDay = 0;
    double fraction = 0;
    TPXAbsoluteTimeToLocalCalendar(now, &year, &month, &day, &hour, &minute, &second, &fraction, &weekDay);

    // An empty line had no first character to set the start time, so it is taken here.
    if (log_linepos == 0) log_t_first = Timer();
    // Pause runs from the previous line's CR to this line's first character, duration from there
    // to this CR. With a CR at 10.0, a first character at 12.5 and a CR at 12.7 they are 2.5 and
    // 0.2.
    double pause = log_t_first - log_t_last;
    log_t_last = Timer();
    // Makes the duration of an empty line exactly 0.
    if (log_linepos == 0) log_t_first = log_t_last;
    double duration = log_t_last - log_t_first;

    std::string entry = win32::FormatA("[%02d:%02d:%02d] [Pause: %6.3f] [Dauer: %6.3f] ", hour, minute, second, pause,
                                       duration);
    const auto* line = reinterpret_cast<const unsigned char*>(log_line);
    if (log_linepos > 2) entry += checksum_mark(line, log_linepos);
    // One more than the line's length, to include the CR that log_handle stored behind it.
    entry.append(log_line, static_cast<size_t>(log_linepos) + 1);
    return entry;
}

}  // namespace

void txt_aufzeichnung() { toggle_recording(text_recording()); }
void log_aufzeichnung() { toggle_recording(log_recording()); }

void aufz_handle(const char* bytes, int count) {
    if (!txt_aufz || count <= 0) return;
    write_recording(text_recording(), bytes, static_cast<size_t>(count));
}

void log_handle(const char* text) {
    // log_aufz is tested for each character, so the loop also ends when the recording is switched
    // off within a text.
    for (const char* p = text; *p && log_aufz; ++p) {
        if (*p != '\r') {
            if (log_linepos == 0) log_t_first = Timer();
            log_line[log_linepos] = *p;
            log_linepos = (log_linepos + 1) % LOG_LINE_SIZE;
            continue;
        }
        log_line[log_linepos] = '\r';
        log_line[log_linepos + 1] = 0;
        std::string entry = log_entry();
        // Reset before writing, so the early return leaves no old line behind. A line without its
        // CR stays in log_line until a later call completes it.
        log_linepos = 0;
        if (!write_recording(log_recording(), entry.data(), entry.size())) return;
        if (mainpanel > 0) {
            // The entry ends with the device's CR, which ends its line in the terminal too.
            std::string shown = device_text_to_utf8(entry.data(), entry.size());
            if (!shown.empty() && shown.back() == '\r') shown.back() = '\n';
            SetCtrlVal(mainpanel, DX_TERMINAL, shown.c_str());
            trim_terminal_scrollback();
        }
    }
}

void recordings_stop_all() {
    if (txt_aufz) stop_recording(text_recording());
    if (log_aufz) stop_recording(log_recording());
}
