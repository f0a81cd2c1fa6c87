// Gas flow meter DWN-5570: the live poll, the consumption listing with its day labels, the
// spreadsheet export and the GSM settings.
#include "terminal/dwn5570_panel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "platform/win32/code_page.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/reply_arguments.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/secret_mask.h"
#include "terminal/serial_link.h"
#include "terminal/spreadsheet_writer.h"

// Keeps one consumption record in step with the meter and the panel. Replies reach the handlers
// through dwn5570fkt_menu; they read argc and argv and store the values in verbrauch. Live values
// and GSM settings refresh the panel at once, while the values of a listing only fill the record
// until ENDSHOW arrives. A timer tick asks for the live values; the buttons ask for the listing,
// send the GSM settings or write the record to a spreadsheet. The handle dwn5570 ties these paths
// together, with 0 meaning that the panel is closed.
verbrauch_record verbrauch;

namespace {

// Lives as long as the program, so it is reset when the panel opens and on every masking call made
// while the panel is closed.
secret_mask gas_pin_reply{"GSMPIN "};

// The position in this table is the number of days before the reading's date: entry 0 gets the
// date itself, entry 9 the ninth day before.
const int gas_tag_controls[] = {DWN5570_TAG_1, DWN5570_TAG_2, DWN5570_TAG_3, DWN5570_TAG_4, DWN5570_TAG_5,
                                DWN5570_TAG_6, DWN5570_TAG_7, DWN5570_TAG_8, DWN5570_TAG_9, DWN5570_TAG_10};

// A whole decimal number, or false.
bool gas_parse_int(const char* text, int* value) {
    // For "7x" the scan stops at the x, for an empty text at its start, and both are refused. A
    // number too large for long comes back as the limit of long, which the range test catches
    // before the cast.
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || v < -1000000 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

// Cuts a text that is too long and ends the field with a zero in either case, so size must be that
// of the whole field.
void gas_copy_text(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

// The measured values a poll brings; everything else on the panel keeps what it shows, so
// that a GSM setting being edited is not reset by the next poll.
void gas_show_measured() {
    if (!dwn5570) return;
    const struct { int control; double value; } shown[] = {
        {DWN5570_PU, verbrauch.pu}, {DWN5570_PD, verbrauch.pd}, {DWN5570_TU, verbrauch.tu},
        {DWN5570_TD, verbrauch.td}, {DWN5570_QN, verbrauch.qn}, {DWN5570_P3, verbrauch.p3},
        {DWN5570_WEG, verbrauch.weg},
    };
    // The active control is left out, so a poll does not overwrite the field the user is in.
    int active = GetActiveCtrl(dwn5570);
    for (const auto& s : shown)
        if (s.control != active) SetCtrlVal(dwn5570, s.control, s.value);
}

void dwn5570_version() { SetCtrlVal(dwn5570, DWN5570_VERSION, getallarg(1)); }

void dwn5570_mval() {
    // All seven values or none: a shorter reply leaves the record and the panel as they were.
    if (argc < 7) return;
    // The order is that of the values in the reply; changing it would put readings into the wrong
    // fields.
    double* fields[] = {&verbrauch.pu, &verbrauch.pd, &verbrauch.tu, &verbrauch.td,
                        &verbrauch.qn, &verbrauch.p3, &verbrauch.weg};
    for (int i = 0; i < 7; ++i) *fields[i] = std::atof(argv[i]);
    gas_show_measured();
}

void dwn5570_startshow() {}

void dwn5570_verbr_all() {
    if (argc >= 1) verbrauch.gesamt = std::atof(argv[0]);
}
void dwn5570_verbr_jahr() {
    if (argc >= 1) verbrauch.jahr = std::atof(argv[0]);
}
void dwn5570_verbr_ljahr() {
    if (argc >= 1) verbrauch.vorjahr = std::atof(argv[0]);
}

// "<index> <value>" into one of the record's series.
void gas_indexed(double* series, int count) {
    int index = 0;
    // The count is tested before argv is touched. Indexes start at 0: a month reply takes 0 to 11,
    // and "12 5.0" is dropped without a message.
    if (argc < 2 || !gas_parse_int(argv[0], &index) || index < 0 || index >= count) return;
    series[index] = std::atof(argv[1]);
}
void dwn5570_verbr_monat() { gas_indexed(verbrauch.monat, 12); }
void dwn5570_verbr_tag() { gas_indexed(verbrauch.tag, 10); }
void dwn5570_verbr_stunde() { gas_indexed(verbrauch.stunde, 24); }

void dwn5570_maxstunde() {
    if (argc >= 1) verbrauch.max_stunde = std::atof(argv[0]);
}
void dwn5570_maxtag() {
    if (argc >= 1) verbrauch.max_tag = std::atof(argv[0]);
}
void dwn5570_maxmonat() {
    if (argc >= 1) verbrauch.max_monat = std::atof(argv[0]);
}

// The listing's handlers do not touch the panel; this one call refreshes it after they have filled
// the record.
void dwn5570_endshow() { read_data_val(dwn5570); }

void dwn5570_gsmuse() {
    if (argc < 1) return;
    verbrauch.gsmuse = std::atoi(argv[0]);
    read_data(dwn5570);
}

void dwn5570_gsmpin() {
    if (argc < 1) return;
    gas_copy_text(verbrauch.gsmpin, sizeof verbrauch.gsmpin, argv[0]);
    read_data(dwn5570);
}

void dwn5570_date() {
    if (argc < 2) return;
    gas_copy_text(verbrauch.zeit, sizeof verbrauch.zeit, argv[0]);
    gas_copy_text(verbrauch.datum, sizeof verbrauch.datum, argv[1]);
    // Needs the new datum, so it follows the copies above.
    calculate_dwn5570_date();
    read_data(dwn5570);
}

// Copies the GSM controls into the record. The consumption values stay those last received,
// which the export writes.
// Engine texts are UTF-8; spreadsheet labels of this format are in the Windows code page.
std::string gas_cp1252(const char* utf8) {
    // Goes through UTF-16, as there is no direct step between the two code pages.
    return win32::WideToMultiByte(1252, win32::MultiByteToWide(CP_UTF8, utf8));
}

void gas_label_cell(FILE* file, int row, const char* label) {
    std::string text = gas_cp1252(label);
    ExcelWriteData(file, EXCEL_LABEL, row, 0, text.c_str(), 0);
}

// The address serves twice, for finding the label and for reading the number, so it must point at
// the record's own field and not at a copy.
void gas_number_row(FILE* file, int row, const double* value) {
    gas_label_cell(file, row, GetLabelString(dwn5570, value));
    ExcelWriteData(file, EXCEL_NUMBER, row, 1, value, 0);
}

int dwn5570_cb(int, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !dwn5570) return 0;
    switch (control) {
        case DWN5570_EXPORT: dwn5570_export_data(); break;
        case DWN5570_LESEN:
            sendstr("SHOW\r");
            sendstr("\rDATE\r");
            break;
        case DWN5570_ENDE: stop_dwn_5570(); break;
        case DWN5570_SENDEN:
            // Must come first, because both commands below are formatted from the record and not
            // from the controls.
            write_data(dwn5570);
            sendstr_fmt("gsmuse %u", static_cast<unsigned>(verbrauch.gsmuse));
            sendstr_fmt("gsmpin %s", verbrauch.gsmpin);
            break;
        default: break;
    }
    return 0;
}

int dwn5570_timer_cb(int, int, int event, void*, int, int) {
    // Polls only while the panel is open and modemstatus is 0; other ticks send nothing.
    if (event == EVENT_TIMER_TICK && dwn5570 && modemstatus == 0) sendstr("MVAL");
    return 0;
}

void dwn5570_mcb(int, int, void*, int) { start_dwn_5570(); }

}  // namespace

// Ties the start of a reply to its handler. The row with MENU_END closes the table and must stay
// last.
const menu_entry dwn5570fkt_menu[] = {
    {1, dwn5570_version, "VER "},
    {1, dwn5570_mval, "MVAL "},
    {1, dwn5570_startshow, "STARTSHOW "},
    {1, dwn5570_verbr_all, "VERBR_ALL "},
    {1, dwn5570_verbr_jahr, "VERBR_JAHR "},
    {1, dwn5570_verbr_ljahr, "VERBR_LJAHR "},
    {1, dwn5570_verbr_monat, "VERBR_MONAT "},
    {1, dwn5570_verbr_tag, "VERBR_TAG "},
    {1, dwn5570_verbr_stunde, "VERBR_STUNDE "},
    {1, dwn5570_maxstunde, "VERBR_MAXSTUNDE "},
    {1, dwn5570_maxtag, "VERBR_MAXTAG "},
    {1, dwn5570_maxmonat, "VERBR_MAXMONAT "},
    {1, dwn5570_endshow, "ENDSHOW "},
    {1, dwn5570_gsmuse, "GSMUSE "},
    {1, dwn5570_gsmpin, "GSMPIN "},
    {1, dwn5570_date, "DATE: "},
    {MENU_END, nullptr, nullptr},
};

void dwn5570_register_callbacks() {
    tpx::RegisterCallback("dwn5570_mcb", static_cast<MenuCallbackPtr>(dwn5570_mcb));
    tpx::RegisterCallback("dwn5570_cb", static_cast<CtrlCallbackPtr>(dwn5570_cb));
    tpx::RegisterCallback("dwn5570_timer_cb", static_cast<CtrlCallbackPtr>(dwn5570_timer_cb));
}

void start_dwn_5570() {
    // A panel that is open already is only brought to the front; its settings are not asked for
    // again.
    if (!dwn5570) {
        dwn5570 = LoadPanel(0, "dorvex.uir", DWN5570);
        // A negative result becomes 0, because the other functions test the handle only for zero
        // and would take an error code for an open panel.
        if (dwn5570 < 0) {
            dwn5570 = 0;
            return;
        }
        // Done before "gsmpin" is sent, so the mask starts afresh for the reply to it.
        gas_pin_reply.reset();
        DisplayPanel(dwn5570);
        sendstr("ver");
        sendstr("gsmuse");
        sendstr("gsmpin");
    }
    SetActivePanel(dwn5570);
}

void stop_dwn_5570() {
    if (!dwn5570) return;
    DiscardPanel(dwn5570);
    // From here on timer ticks send nothing, and late MVAL or DATE replies leave the controls of
    // the discarded panel alone.
    dwn5570 = 0;
}

// Steps back by calendar day, not by 86400 s, which skips or repeats a date where daylight
// saving time begins or ends. Noon stays clear of the hour that such a change skips.
void calculate_dwn5570_date() {
    unsigned day = 0, month = 0, year = 0;
    if (std::sscanf(verbrauch.datum, "%02u.%02u.%04u", &day, &month, &year) != 3 || !dwn5570) return;
    for (int i = 0; i < 10; ++i) {
        // Built anew for each day, since mktime rewrites the fields it is given.
        std::tm tm{};
        tm.tm_year = static_cast<int>(year) - 1900;
        tm.tm_mon = static_cast<int>(month) - 1;
        // The day may become 0 or negative; mktime carries it into the month before. For
        // 02.03.2024 and i = 2 the day is 0, which gives 29.02.2024.
        tm.tm_mday = static_cast<int>(day) - i;
        tm.tm_hour = 12;
        // Lets mktime find out whether daylight saving time applies on that day.
        tm.tm_isdst = -1;
        if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return;
        char label[30];
        std::strftime(label, sizeof label, "Verbrauch %d.%m.%Y", &tm);
        SetCtrlAttribute(dwn5570, gas_tag_controls[i], ATTR_LABEL_TEXT, label);
    }
}

void dwn5570_export_data() {
    char path[MAX_PATHNAME_LEN] = {0};
    int chosen = FileSelectPopup("", "*.XLS", "*.XLS", "^Verbrauchsdaten exportieren", VAL_SAVE_BUTTON, 0, 0, 1, 1, path);
    if (chosen == VAL_NO_FILE_SELECTED) return;
    FILE* file = ExcelCreateFile(path);
    if (!file) return;
    ExcelWriteData(file, EXCEL_LABEL, 0, 0, "Verbrauchsdaten Export:", 1);
    gas_label_cell(file, 2, GetLabelString(dwn5570, verbrauch.datum));
    ExcelWriteData(file, EXCEL_LABEL, 2, 1, verbrauch.datum, 0);
    gas_label_cell(file, 3, GetLabelString(dwn5570, verbrauch.zeit));
    ExcelWriteData(file, EXCEL_LABEL, 3, 1, verbrauch.zeit, 0);
    // Fixed rows: totals in 4 to 6, months in 7 to 18, maxima in 19 to 21, days in 22 to 31, hours
    // in 32 to 55. A longer series would move every row after it.
    gas_number_row(file, 4, &verbrauch.gesamt);
    gas_number_row(file, 5, &verbrauch.jahr);
    gas_number_row(file, 6, &verbrauch.vorjahr);
    for (int i = 0; i < 12; ++i) gas_number_row(file, 7 + i, &verbrauch.monat[i]);
    gas_number_row(file, 19, &verbrauch.max_stunde);
    gas_number_row(file, 20, &verbrauch.max_tag);
    gas_number_row(file, 21, &verbrauch.max_monat);
    for (int i = 0; i < 10; ++i) gas_number_row(file, 22 + i, &verbrauch.tag[i]);
    for (int i = 0; i < 24; ++i) gas_number_row(file, 32 + i, &verbrauch.stunde[i]);
    ExcelCloseFile(file);
}

int dwn5570_mask_pin(char* bytes, int count) {
    // With the panel closed the bytes pass unchanged, and the reset keeps an earlier reply from
    // affecting the next session.
    if (!dwn5570) {
        gas_pin_reply.reset();
        return count;
    }
    return gas_pin_reply.apply(bytes, count);
}
