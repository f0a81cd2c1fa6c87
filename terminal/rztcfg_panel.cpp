// Load limiter RZT-2271: the configuration panel. Its replies arrive through the live panel's
// reply table, and the live panel's timer polls the converter values for it.
#include "terminal/rztcfg_panel.h"

#include <cstdlib>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/rzt_panel.h"
#include "terminal/serial_link.h"

// Runs a single configuration window whose handle rztc is 0 while it is closed, the state that
// rztc_start, rztc_stop and rztc_adu test. Opening it fills the rings and asks the device for its
// parameters. After that, button commits reach cb_rztcfg, which copies readings, sends commands or
// moves the record between controls, file and device.
int paramdownload;

namespace {

// The position is the ring value, so "K1+K2 SYNC" is 6; a text inserted in the middle shifts the
// values after it. The empty text ends the loop in AddRingStr.
const char* const modestr[] = {"K1+K2_TOL", "K1+K2", "K1", "K2", "K1+BT", "K1_K2", "K1+K2 SYNC", "K1+K2 K1||K2",
                               "MASTER", ""};
const char* const spanstr[] = {"1-9mA", "4-20mA", "0-10V", "8-40mA", ""};
const char* const outcfgstr[] = {"Überlast", "Schlaffseil", ""};

void rztc_copy(int from, int to) {
    int value = 0;
    GetCtrlVal(rztc, from, &value);
    SetCtrlVal(rztc, to, value);
}

void rztcfg_cc(int panel, int control) {
    int on = 0;
    GetCtrlVal(panel, control, &on);
    sendstr_fmt("cc 0 %u\r", static_cast<unsigned>(on));
}

// The device reads its clock line with the seconds in the four-digit field and the year last.
void rztcfg_timedate() {
    // The seconds fill a four-digit field, so 14:05:09 starts the line as "time 14 05 0009",
    // followed by day, month and year.
    int day = 0, month = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
    GetSystemDate(&month, &day, &year);
    TPX_GetSystemTime(&hours, &minutes, &seconds);
    sendstr_fmt("time %02u %02u %04u %02u %02u %02u", static_cast<unsigned>(hours), static_cast<unsigned>(minutes),
                static_cast<unsigned>(seconds), static_cast<unsigned>(day), static_cast<unsigned>(month),
                static_cast<unsigned>(year));
}

void rztcfg_dladen() {
    act_param_change(rztc, 1, CFG_RZT);
    write_data(rztc);
    // The flag stays up until PARAMSUM and isp are sent too, so that polling does not mix with
    // these commands.
    paramdownload = 1;
    param_download(rztc);
    sendstr("PARAMSUM");
    sendstr("isp");
    paramdownload = 0;
}

void rztcfg_sichern() {
    // These two calls come before the dialog, so a cancel skips only the writing of the file.
    act_param_change(rztc, 0, CFG_RZT);
    write_data(rztc);
    char path[MAX_PATHNAME_LEN] = {0};
    if (FileSelectPopup("", "*.acfg", "*.acfg", "Sichern RZT-2271.xx Konfiguration", VAL_SAVE_BUTTON, 0, 0, 1, 1,
                        path) == VAL_NO_FILE_SELECTED)
        return;
    write_ini(path, CFG_RZT);
}

void rztcfg_laden() {
    char path[MAX_PATHNAME_LEN] = {0};
    if (FileSelectPopup("", "*.acfg", "*.acfg", "Laden RZT-2271.xx Konfiguration", VAL_LOAD_BUTTON, 0, 0, 1, 0,
                        path) == VAL_NO_FILE_SELECTED)
        return;
    read_ini(path, CFG_RZT);
    act_param_change(rztc, 0, CFG_RZT);
    read_data_pattern(rztc, CFG_RZT);
}

int cb_rztcfg(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT || panel != rztc) return 0;
    switch (control) {
        case RZTCFG_ADUMIN_1: rztc_copy(RZTCFG_DMS_ADU_1, RZTCFG_DMS_MIN_1); break;
        case RZTCFG_ADUMAX_1: rztc_copy(RZTCFG_DMS_ADU_1, RZTCFG_DMS_MAX_1); break;
        case RZTCFG_ADUMIN_2: rztc_copy(RZTCFG_DMS_ADU_2, RZTCFG_DMS_MIN_2); break;
        case RZTCFG_ADUMAX_2: rztc_copy(RZTCFG_DMS_ADU_2, RZTCFG_DMS_MAX_2); break;
        case RZTCFG_CC: rztcfg_cc(panel, control); break;
        case RZTCFG_TIME_DATE: rztcfg_timedate(); break;
        case RZTCFG_DLOAD: rztcfg_dladen(); break;
        case RZTCFG_SAVE: rztcfg_sichern(); break;
        case RZTCFG_LOAD: rztcfg_laden(); break;
        // This discards the panel from within its own callback; nothing after the switch may use
        // panel or control.
        case RZTCFG_ENDE: rztc_stop(); break;
        default: break;
    }
    return 0;
}

}  // namespace

void rztcfg_register_callbacks() { tpx::RegisterCallback("cb_rztcfg", static_cast<CtrlCallbackPtr>(cb_rztcfg)); }

void rztc_start() {
    if (!rztc) {
        rztc = LoadPanel(0, "dorvex.uir", RZTCFG);
        if (rztc < 0) {
            // A negative handle would pass for an open panel in the other functions; 0 lets the
            // next call try again.
            rztc = 0;
            return;
        }
        AddRingStr(rztc, RZTCFG_MODE, modestr);
        AddRingStr(rztc, RZTCFG_DMS_SPAN_1, spanstr);
        AddRingStr(rztc, RZTCFG_DMS_SPAN_2, spanstr);
        AddRingStr(rztc, RZTCFG_OUTCFG0, outcfgstr);
        AddRingStr(rztc, RZTCFG_OUTCFG1, outcfgstr);
        DisplayPanel(rztc);
        // Sent only when the panel is newly loaded, and after the rings have their entries; a
        // further call just brings the panel to the front.
        sendstr("viewparaml");
    }
    SetActivePanel(rztc);
}

void rztc_stop() {
    if (!rztc) return;
    DiscardPanel(rztc);
    rztc = 0;
}

void rztc_adu() {
    if (!rztc) return;
    // argv[0] is already the first value, not the command word. A reply with one value leaves the
    // second display as it was.
    if (argc >= 1) SetCtrlVal(rztc, RZTCFG_DMS_ADU_1, static_cast<int>(std::strtol(argv[0], nullptr, 10)));
    if (argc >= 2) SetCtrlVal(rztc, RZTCFG_DMS_ADU_2, static_cast<int>(std::strtol(argv[1], nullptr, 10)));
}

void AddRingStr(int panel, int control, const char* const* entries) {
    DeleteListItem(panel, control, 0, -1);
    for (int i = 0; entries[i][0] != 0; ++i) InsertListItem(panel, control, -1, entries[i], i);
}
