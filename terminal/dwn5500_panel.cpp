// Data logger DWN-5500: live polling, replies, download of the fields that differ from what
// the device reported, .cfg files and the device clock.
#include "terminal/dwn5500_panel.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"
#include "toolbox/IniTextNarrow.h"

// Keeps two copies of the logger's configuration: dwncfg holds the wanted values, dwncfgvgl what
// the device last reported. One table, dwnctrl, ties every field to its panel control, its device
// command and its .cfg key, so display, read-back, file access and download are all loops over the
// same rows. Replies reach the handlers through dwn_menu, which update both copies and redraw the
// panel. A download reads the panel into dwncfg and sends just the rows where the copies differ.
// The table must be built before any of these loops runs, and dwn being 0 means that no panel is
// open.
dwn_config dwncfg, dwncfgvgl;
// The extra element holds the end row, marked by used = 0xFFFFFFFF; the loops over the table stop
// there and not at DWN_ROWS.
dwn_row dwnctrl[DWN_ROWS + 1];

namespace {

constexpr double DWN_PAUSE = 0.5;
constexpr const char* DWN_SECTION = "CFG";
int dwn_tick;

// In these control lists index i belongs to channel i + 1, so the order of the entries is the
// channel numbering.
const int dwn_aktiv[] = {DWN5500_AKTIV_1, DWN5500_AKTIV_2, DWN5500_AKTIV_3, DWN5500_AKTIV_4,
                         DWN5500_AKTIV_5, DWN5500_AKTIV_6, DWN5500_AKTIV_7, DWN5500_AKTIV_8};
const int ctrl_dms_min[] = {DWN5500_DMS_MIN_1, DWN5500_DMS_MIN_2, DWN5500_DMS_MIN_3, DWN5500_DMS_MIN_4,
                            DWN5500_DMS_MIN_5, DWN5500_DMS_MIN_6, DWN5500_DMS_MIN_7, DWN5500_DMS_MIN_8};
const int ctrl_dms_max[] = {DWN5500_DMS_MAX_1, DWN5500_DMS_MAX_2, DWN5500_DMS_MAX_3, DWN5500_DMS_MAX_4,
                            DWN5500_DMS_MAX_5, DWN5500_DMS_MAX_6, DWN5500_DMS_MAX_7, DWN5500_DMS_MAX_8};
const int ctrl_adumin[] = {DWN5500_ADUMIN_1, DWN5500_ADUMIN_2, DWN5500_ADUMIN_3, DWN5500_ADUMIN_4,
                           DWN5500_ADUMIN_5, DWN5500_ADUMIN_6, DWN5500_ADUMIN_7, DWN5500_ADUMIN_8};
const int ctrl_adumax[] = {DWN5500_ADUMAX_1, DWN5500_ADUMAX_2, DWN5500_ADUMAX_3, DWN5500_ADUMAX_4,
                           DWN5500_ADUMAX_5, DWN5500_ADUMAX_6, DWN5500_ADUMAX_7, DWN5500_ADUMAX_8};
const int dwn_ew[] = {DWN5500_DMS_EW_1, DWN5500_DMS_EW_2, DWN5500_DMS_EW_3, DWN5500_DMS_EW_4,
                      DWN5500_DMS_EW_5, DWN5500_DMS_EW_6, DWN5500_DMS_EW_7, DWN5500_DMS_EW_8};
const int dwn_tara[] = {DWN5500_DMS_TARA_1, DWN5500_DMS_TARA_2, DWN5500_DMS_TARA_3, DWN5500_DMS_TARA_4,
                        DWN5500_DMS_TARA_5, DWN5500_DMS_TARA_6, DWN5500_DMS_TARA_7, DWN5500_DMS_TARA_8};
const int dwn_einheit[] = {DWN5500_DMS_EINHEIT_1, DWN5500_DMS_EINHEIT_2, DWN5500_DMS_EINHEIT_3,
                           DWN5500_DMS_EINHEIT_4, DWN5500_DMS_EINHEIT_5, DWN5500_DMS_EINHEIT_6,
                           DWN5500_DMS_EINHEIT_7, DWN5500_DMS_EINHEIT_8};
const int ctrl_adu_anzeige[] = {DWN5500_DMS_ADU_1, DWN5500_DMS_ADU_2, DWN5500_DMS_ADU_3, DWN5500_DMS_ADU_4,
                                DWN5500_DMS_ADU_5, DWN5500_DMS_ADU_6, DWN5500_DMS_ADU_7, DWN5500_DMS_ADU_8};
const int dwn_daktiv[] = {DWN5500_DAKTIV_1,  DWN5500_DAKTIV_2,  DWN5500_DAKTIV_3,  DWN5500_DAKTIV_4,
                          DWN5500_DAKTIV_5,  DWN5500_DAKTIV_6,  DWN5500_DAKTIV_7,  DWN5500_DAKTIV_8,
                          DWN5500_DAKTIV_9,  DWN5500_DAKTIV_10, DWN5500_DAKTIV_11, DWN5500_DAKTIV_12,
                          DWN5500_DAKTIV_13, DWN5500_DAKTIV_14, DWN5500_DAKTIV_15, DWN5500_DAKTIV_16};
const int ctrl_invers[] = {DWN5500_INVERS_1,  DWN5500_INVERS_2,  DWN5500_INVERS_3,  DWN5500_INVERS_4,
                           DWN5500_INVERS_5,  DWN5500_INVERS_6,  DWN5500_INVERS_7,  DWN5500_INVERS_8,
                           DWN5500_INVERS_9,  DWN5500_INVERS_10, DWN5500_INVERS_11, DWN5500_INVERS_12,
                           DWN5500_INVERS_13, DWN5500_INVERS_14, DWN5500_INVERS_15, DWN5500_INVERS_16};
const int ctrl_digi[] = {DWN5500_D_1,  DWN5500_D_2,  DWN5500_D_3,  DWN5500_D_4,  DWN5500_D_5,  DWN5500_D_6,
                         DWN5500_D_7,  DWN5500_D_8,  DWN5500_D_9,  DWN5500_D_10, DWN5500_D_11, DWN5500_D_12,
                         DWN5500_D_13, DWN5500_D_14, DWN5500_D_15, DWN5500_D_16};
const int dwn_paktiv[] = {DWN5500_PAKTIV_1, DWN5500_PAKTIV_2};
const int dwn_pfact[] = {DWN5500_PFACT_1, DWN5500_PFACT_2};
const int dwn_peinheit[] = {DWN5500_PEINHEIT_1, DWN5500_PEINHEIT_2};
const int dwn_caktiv[] = {DWN5500_CAKTIV_1, DWN5500_CAKTIV_2, DWN5500_CAKTIV_3};
const int dwn_cid[] = {DWN5500_CID_1, DWN5500_CID_2, DWN5500_CID_3};

// One row; the field's offset in dwncfg names the same field in dwncfgvgl. A channel number
// n > 0 follows the command (with the blank) and the key (after "_").
void dwn_add_row(int& row, int control, int type, void* field, int n, const char* command, const char* key) {
    dwn_row& r = dwnctrl[row++];
    r.used = 1;
    r.control = control;
    r.type = type;
    r.field = field;
    // The byte distance from the start of dwncfg is applied to dwncfgvgl, which works because both
    // have the same type. field must therefore point into dwncfg itself, not to a copy or a local.
    r.field_vgl = reinterpret_cast<char*>(&dwncfgvgl) + (static_cast<char*>(field) - reinterpret_cast<char*>(&dwncfg));
    if (n > 0) {
        // Channel 3 with "setana" and "status" gives the command "setana 3 " and the key
        // "status_3". The trailing blank separates the value that is appended when sending.
        std::snprintf(r.command, sizeof r.command, "%s %d ", command, n);
        std::snprintf(r.key, sizeof r.key, "%s_%d", key, n);
    } else {
        std::snprintf(r.command, sizeof r.command, "%s", command);
        std::snprintf(r.key, sizeof r.key, "%s", key);
    }
}

// Adds 8 * 6 + 16 * 2 + 2 * 3 + 3 * 2 + 2 = 94 rows and then the end row; a further field must
// still fit into DWN_ROWS. The type given for a row has to match the C++ type of its field, since
// the loops cast the pointer by it.
void dwn_build_table() {
    int row = 0;
    for (int n = 1; n <= 8; ++n) {
        dwn_analog& a = dwncfg.ana[n - 1];
        dwn_add_row(row, dwn_aktiv[n - 1], CFG_INT, &a.status, n, "setana", "status");
        dwn_add_row(row, ctrl_dms_min[n - 1], CFG_INT, &a.null, n, "setmin", "null");
        dwn_add_row(row, ctrl_dms_max[n - 1], CFG_INT, &a.max, n, "setmax", "max");
        dwn_add_row(row, dwn_ew[n - 1], CFG_DOUBLE, &a.phys, n, "setphys", "phys");
        dwn_add_row(row, dwn_tara[n - 1], CFG_DOUBLE, &a.tara, n, "settara", "tara");
        dwn_add_row(row, dwn_einheit[n - 1], CFG_STRING, a.einheit, n, "seteina", "einheit");
    }
    for (int n = 1; n <= 16; ++n) {
        dwn_digital& d = dwncfg.digi[n - 1];
        dwn_add_row(row, dwn_daktiv[n - 1], CFG_INT, &d.dstatus, n, "setdigi", "dstatus");
        dwn_add_row(row, ctrl_invers[n - 1], CFG_INT, &d.dinvers, n, "setdinv", "dinvers");
    }
    for (int n = 1; n <= 2; ++n) {
        dwn_pulse& p = dwncfg.puls[n - 1];
        dwn_add_row(row, dwn_paktiv[n - 1], CFG_INT, &p.pstatus, n, "setfreq", "pstatus");
        dwn_add_row(row, dwn_pfact[n - 1], CFG_DOUBLE, &p.pfaktor, n, "fnorm", "pfaktor");
        dwn_add_row(row, dwn_peinheit[n - 1], CFG_STRING, p.peinheit, n, "seteinf", "peinheit");
    }
    for (int n = 1; n <= 3; ++n) {
        dwn_can& c = dwncfg.can[n - 1];
        dwn_add_row(row, dwn_caktiv[n - 1], CFG_INT, &c.cstatus, n, "setcan", "cstatus");
        dwn_add_row(row, dwn_cid[n - 1], CFG_INT, &c.cid, n, "setid", "cid");
    }
    // Without a channel number no blank is added, so these commands bring their own.
    dwn_add_row(row, DWN5500_CANBAUD, CFG_INT, &dwncfg.canbaud, 0, "setcanbd ", "canbaud");
    dwn_add_row(row, DWN5500_MEMTAKT, CFG_INT, &dwncfg.memtakt, 0, "takte 2 ", "memtakt");
    // The row is cleared first, then marked, so no pointers or texts of an earlier build remain in
    // it.
    dwnctrl[row] = dwn_row{};
    dwnctrl[row].used = 0xFFFFFFFFu;
}

// Redraws every row from dwncfg, not just the channel a reply was about. Without a panel it does
// nothing, and the handlers still keep their values in dwncfg.
void set_parameter_in_panel() {
    if (!dwn) return;
    for (const dwn_row* r = dwnctrl; r->used != 0xFFFFFFFFu; ++r) {
        switch (r->type) {
            case CFG_INT: SetCtrlVal(dwn, r->control, *static_cast<int*>(r->field)); break;
            case CFG_DOUBLE: SetCtrlVal(dwn, r->control, *static_cast<double*>(r->field)); break;
            case CFG_STRING: SetCtrlVal(dwn, r->control, static_cast<const char*>(r->field)); break;
            default: break;
        }
    }
}

void get_parameter_von_panel() {
    if (!dwn) return;
    for (const dwn_row* r = dwnctrl; r->used != 0xFFFFFFFFu; ++r) {
        switch (r->type) {
            case CFG_INT: GetCtrlVal(dwn, r->control, static_cast<int*>(r->field)); break;
            case CFG_DOUBLE: GetCtrlVal(dwn, r->control, static_cast<double*>(r->field)); break;
            case CFG_STRING: {
                // The control's text may be longer than the field, so it is fetched into a larger
                // buffer and then cut.
                char text[256] = {0};
                GetCtrlVal(dwn, r->control, text);
                // Unit texts are cut to what the device keeps.
                char* field = static_cast<char*>(r->field);
                std::strncpy(field, text, DWN_UNIT_SIZE - 1);
                // strncpy writes no terminator when the text fills the whole length.
                field[DWN_UNIT_SIZE - 1] = '\0';
                break;
            }
            default: break;
        }
    }
}

// A unit text without its surrounding blanks, cut to the field.
void dwn_copy_unit(char* field, const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t len = std::strlen(text);
    while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) --len;
    // Cut after trimming, so blanks at the edges don't use up room: "  kg " is stored as "kg" with
    // length 2. The field must have DWN_UNIT_SIZE bytes, as the terminator may land in the last
    // one.
    if (len > DWN_UNIT_SIZE - 1) len = DWN_UNIT_SIZE - 1;
    std::memcpy(field, text, len);
    field[len] = 0;
}

// Checks the channel number in a reply's first argument against 1 to count. 0 means invalid and
// makes the handler drop the reply, so n - 1 stays inside the arrays; a 9 for the eight analog
// channels is dropped this way.
int dwn_channel(int count) {
    int n = 0;
    if (std::sscanf(argv[0], "%d", &n) != 1 || n < 1 || n > count) return 0;
    return n;
}

// Only what the reply carried counts as on the device: the panel-only fields (CAN, baud,
// inversion) keep their last reported state, so that edits to them are still sent.
void get_analog_cfg() {
    int n = dwn_channel(8);
    if (!n) return;
    dwn_analog& a = dwncfg.ana[n - 1];
    a.status = std::atoi(argv[1]);
    a.null = std::atoi(argv[2]);
    a.max = std::atoi(argv[3]);
    a.phys = std::atof(argv[4]);
    a.tara = std::atof(argv[5]);
    dwn_copy_unit(a.einheit, argv[6]);
    // The reply carries all six fields of an analog channel, so the whole channel can be marked as
    // reported and none of it is sent by the next download.
    dwncfgvgl.ana[n - 1] = a;
    set_parameter_in_panel();
}

void get_digital_cfg() {
    int n = dwn_channel(16);
    if (!n) return;
    dwncfg.digi[n - 1].dstatus = std::atoi(argv[1]);
    // Copies this one field, because the reply says nothing about dinvers.
    dwncfgvgl.digi[n - 1].dstatus = dwncfg.digi[n - 1].dstatus;
    set_parameter_in_panel();
}

void get_puls_cfg() {
    int n = dwn_channel(2);
    if (!n) return;
    dwn_pulse& p = dwncfg.puls[n - 1];
    p.pstatus = std::atoi(argv[1]);
    p.pfaktor = std::atof(argv[2]);
    dwn_copy_unit(p.peinheit, argv[3]);
    dwncfgvgl.puls[n - 1] = p;
    set_parameter_in_panel();
}

// The value is the third argument; the first two are not looked at.
void get_savetakt() {
    dwncfg.memtakt = std::atoi(argv[2]);
    dwncfgvgl.memtakt = dwncfg.memtakt;
    set_parameter_in_panel();
}

void get_analog() {
    if (!dwn) return;
    // Live readings go to the display alone and not into dwncfg. dwn_copy_adu later takes its
    // value from these controls.
    for (int i = 0; i < 8; ++i) SetCtrlVal(dwn, ctrl_adu_anzeige[i], std::atoi(argv[i]));
}

void get_puls() {
    if (!dwn) return;
    SetCtrlVal(dwn, DWN5500_PULS_1, std::atoi(argv[0]));
    SetCtrlVal(dwn, DWN5500_PULS_2, std::atoi(argv[1]));
}

void get_digital() { zeige_digital(atox(argv[0])); }

// Finds the channel by the position of the pressed button in its list and copies that channel's
// displayed reading into the limit field. This changes just the panel; dwncfg follows when
// get_parameter_von_panel runs for a save or a download.
void dwn_copy_adu(const int* buttons, const int* fields, int control) {
    for (int i = 0; i < 8; ++i) {
        if (buttons[i] != control) continue;
        int adu = 0;
        GetCtrlVal(dwn, ctrl_adu_anzeige[i], &adu);
        SetCtrlVal(dwn, fields[i], adu);
    }
}

int dmsmin_cb(int, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT && dwn) dwn_copy_adu(ctrl_adumin, ctrl_dms_min, control);
    return 0;
}

int dmsmax_cb(int, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT && dwn) dwn_copy_adu(ctrl_adumax, ctrl_dms_max, control);
    return 0;
}

int dwn_timer_cb(int, int, int event, void*, int, int) {
    if (event == EVENT_TIMER_TICK && dwn) dwn5500_takt();
    return 0;
}

void read_tag_dwn5500(IniHandle* ini, const char* key, void* field, int type) {
    switch (type) {
        case CFG_INT: Ini_GetInt(ini, DWN_SECTION, key, static_cast<int*>(field)); break;
        case CFG_DOUBLE: Ini_GetDouble(ini, DWN_SECTION, key, static_cast<double*>(field)); break;
        case CFG_STRING: {
            // The file may hold a longer text than the field, so it goes through a buffer and
            // dwn_copy_unit, just as unit texts from replies do.
            char text[256] = {0};
            Ini_GetRawStringIntoBuffer(ini, DWN_SECTION, key, text, sizeof text);
            dwn_copy_unit(static_cast<char*>(field), text);
            break;
        }
        default: break;
    }
}

void write_tag(IniHandle* ini, const char* key, const void* field, int type) {
    switch (type) {
        case CFG_INT: Ini_PutInt(ini, DWN_SECTION, key, *static_cast<const int*>(field)); break;
        case CFG_DOUBLE: Ini_PutDouble(ini, DWN_SECTION, key, *static_cast<const double*>(field)); break;
        case CFG_STRING: Ini_PutRawString(ini, DWN_SECTION, key, static_cast<const char*>(field)); break;
        default: break;
    }
}

void dwncfg_sichern() {
    // Edits live in the controls until they are fetched, so this has to come before writing the
    // rows.
    get_parameter_von_panel();
    char path[MAX_PATHNAME_LEN] = {0};
    int chosen = FileSelectPopup("", "*.cfg", "*.cfg", "DWN Konfiguration", VAL_SAVE_BUTTON, 0, 0, 1, 1, path);
    if (chosen == VAL_NO_FILE_SELECTED) return;
    IniHandle* ini = Ini_New(1);
    for (const dwn_row* r = dwnctrl; r->used != 0xFFFFFFFFu; ++r) write_tag(ini, r->key, r->field, r->type);
    Ini_WriteToFile(ini, path);
    Ini_Dispose(ini);
}

void dwncfg_laden() {
    char path[MAX_PATHNAME_LEN] = {0};
    int chosen = FileSelectPopup("", "*.cfg", "*.cfg", "DWN Konfiguration", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    if (chosen == VAL_NO_FILE_SELECTED) return;
    IniHandle* ini = Ini_New(1);
    if (Ini_ReadFromFile(ini, path) == 0) {
        // Loads into dwncfg and leaves dwncfgvgl alone, so values from the file that differ from
        // the device's report are sent by the next download. If the file can't be read, neither
        // dwncfg nor the panel changes.
        for (const dwn_row* r = dwnctrl; r->used != 0xFFFFFFFFu; ++r) read_tag_dwn5500(ini, r->key, r->field, r->type);
        Ini_Dispose(ini);
        set_parameter_in_panel();
        return;
    }
    Ini_Dispose(ini);
}

int dwn5500_cb(int, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !dwn) return 0;
    switch (control) {
        case DWN5500_ZEIT: dwncfg_zeit(); break;
        case DWN5500_DLOAD: dwncfg_dladen(); break;
        case DWN5500_LOAD: dwncfg_laden(); break;
        case DWN5500_SAVE: dwncfg_sichern(); break;
        case DWN5500_ENDE: stop_dwn5500(); break;
        default: break;
    }
    return 0;
}

void dwn5500_mcb(int, int, void*, int) { start_dwn5500(); }

}  // namespace

// Pairs the start of a reply line with its handler; MENU_END closes the list. The handlers take
// their arguments from argv, which must hold the split reply when they are called.
const menu_entry dwn_menu[] = {
    {1, get_analog_cfg, "AC "}, {1, get_digital_cfg, "DC "}, {1, get_puls_cfg, "FC "},
    {1, get_savetakt, "SK "},   {1, get_analog, "AN: "},     {1, get_puls, "FR: "},
    {1, get_digital, "D: "},    {MENU_END, nullptr, nullptr},
};

void dwn5500_register_callbacks() {
    tpx::RegisterCallback("dwn5500_mcb", static_cast<MenuCallbackPtr>(dwn5500_mcb));
    tpx::RegisterCallback("dwn5500_cb", static_cast<CtrlCallbackPtr>(dwn5500_cb));
    tpx::RegisterCallback("dmsmin_cb", static_cast<CtrlCallbackPtr>(dmsmin_cb));
    tpx::RegisterCallback("dmsmax_cb", static_cast<CtrlCallbackPtr>(dmsmax_cb));
    tpx::RegisterCallback("dwn_timer_cb", static_cast<CtrlCallbackPtr>(dwn_timer_cb));
}

// Clears both copies together, so afterwards no field counts as changed. An open panel is not
// redrawn here.
void dwn5500_reset() {
    dwncfg = dwn_config{};
    dwncfgvgl = dwn_config{};
    dwn_tick = 0;
    dwn_build_table();
}

void start_dwn5500() {
    // Built rows have used = 1, so 0 in the first row means that the table was never built.
    if (dwnctrl[0].used == 0) dwn_build_table();
    if (!dwn) {
        dwn = LoadPanel(0, "dorvex.uir", DWN5500);
        if (dwn < 0) {
            // A negative handle would pass the "is a panel open" tests elsewhere, so a failed load
            // is turned back into 0.
            dwn = 0;
            return;
        }
        // The inversion controls are hidden, but their rows stay in the table and take part in
        // files and downloads.
        for (int control : ctrl_invers) SetCtrlAttribute(dwn, control, ATTR_VISIBLE, 0);
        DisplayPanel(dwn);
    } else {
        SetActivePanel(dwn);
    }
    // Sent for a panel that was already open as well, so choosing the menu item again asks the
    // device for its configuration anew.
    sendstr("getkonf");
}

void stop_dwn5500() {
    if (!dwn) return;
    DiscardPanel(dwn);
    dwn = 0;
}

void dwncfg_dladen() {
    get_parameter_von_panel();
    // Stops the polling timer so that its commands don't mix with the settings being sent.
    SetCtrlAttribute(dwn, DWN5500_DWNTIMER, ATTR_ENABLED, 0);
    SetCtrlAttribute(dwn, DWN5500_BALKEN, ATTR_MAX_VALUE, DWN_ROWS);
    SetCtrlAttribute(dwn, DWN5500_BALKEN, ATTR_VISIBLE, 1);
    int index = 0;
    // index also counts rows that are skipped, so the bar shows the position in the table. Each
    // sent row costs a pause of 0.5 s: three changed fields take at least 1.5 s. dwncfgvgl is not
    // updated here, as a field counts as stored in the device only once a reply has reported it.
    for (const dwn_row* r = dwnctrl; r->used != 0xFFFFFFFFu; ++r, ++index) {
        if (dwn) SetCtrlVal(dwn, DWN5500_BALKEN, index);
        if (typ_vgl(r->field, r->field_vgl, r->type) == 0) continue;
        sendstr(paramstr(r->command, r->field, r->type));
        Delay(DWN_PAUSE);
    }
    // The panel may be gone after the pauses, and its controls must not be touched then.
    if (!dwn) return;
    SetCtrlAttribute(dwn, DWN5500_DWNTIMER, ATTR_ENABLED, 1);
    SetCtrlAttribute(dwn, DWN5500_BALKEN, ATTR_VISIBLE, 0);
}

// The time is read when its line goes out, so that the device clock is set to it.
void dwncfg_zeit() {
    int day = 0, month = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
    // The system call delivers the month first, while the device command takes the day first. The
    // %02u below is a minimum width and doesn't shorten the year.
    GetSystemDate(&month, &day, &year);
    sendstr_fmt("date %02u %02u %02u", static_cast<unsigned>(day), static_cast<unsigned>(month),
                static_cast<unsigned>(year));
    Delay(DWN_PAUSE);
    TPX_GetSystemTime(&hours, &minutes, &seconds);
    sendstr_fmt("time %02u %02u %02u", static_cast<unsigned>(hours), static_cast<unsigned>(minutes),
                static_cast<unsigned>(seconds));
}

void dwn5500_takt() {
    static const char* const commands[] = {"ana", "freq", "digi", "can"};
    // Runs 1, 2, 3, 4 and back to 1, since 4 % 4 + 1 = 1. The 0 set by a reset leads to 1, so
    // polling starts with "ana". One command goes out per tick, and a full round takes four ticks.
    dwn_tick = dwn_tick % 4 + 1;
    sendstr(commands[dwn_tick - 1]);
}

void zeige_digital(unsigned int mask) {
    if (!dwn) return;
    // Bit 0 belongs to the first input: mask 0xA1 has bits 0, 5 and 7 set and lights D_1, D_6 and
    // D_8.
    for (int i = 0; i < 16; ++i) SetCtrlVal(dwn, ctrl_digi[i], (mask >> i) & 1u);
}

int xdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Reached for characters that are no hex digit; atox tests with isxdigit first, so there it
    // doesn't occur.
    return 0;
}

unsigned int atox(const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    unsigned int value = 0;
    // Stops at the first character that is no hex digit: "1F" gives 1 * 16 + 15 = 31, a text
    // without leading digits gives 0. There is no overflow check; the unsigned value wraps and
    // keeps the digits last read.
    for (; std::isxdigit(static_cast<unsigned char>(*text)); ++text) value = value * 16 + static_cast<unsigned>(xdigit(*text));
    return value;
}
