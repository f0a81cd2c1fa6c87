// The 307 rows of the configuration table and the defaults of their variables.
#include <cstdio>
#include <cstring>

#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/device_settings.h"
#include "terminal/dorvex_main.h"
#include "terminal/dwn5570_panel.h"
#include "terminal/nir_panel.h"
#include "terminal/pga_panel.h"
#include "terminal/rzt2210_panel.h"
#include "terminal/rzt_panel.h"
#include "dorvex_uir.h"
#include "terminal/serial_link.h"
#include "terminal/terminal_window.h"
#include "terminal/voltmeter_link.h"

// Ties the settings of the terminal to their variables and to whichever INI key, panel control and
// device name they have, and gives those variables their start values. build_table runs once
// during static initialization and appends rows through add, partly by way of small helpers that
// fix what a family of rows has in common. The rows hold addresses, not values, so the variables
// stay the one place where a setting lives and cfgvar_defaults can clear them by walking the
// table. A zeroed row closes the table, and CFGVAR_ROWS has to be changed together with the rows.
cfgvar_entry cfgvar[CFGVAR_ROWS + 1];

namespace {

// Index of the next free row while the table is built, and the number of rows afterwards. The
// constant initializer takes effect before table_built calls build_table, so it cannot wipe the
// count later.
int row_count = 0;

// One row as the callers write it. The add calls fill it by position, so the order of the members
// is part of their meaning: control, attribute and kind are plain ints, and swapping them would
// still compile. The defaults describe a whole value without panel, file or device name, which
// lets a call stop after the last member it needs.
struct RowSpec {
    uint32_t group;
    void* variable;
    int type;
    int* panel = nullptr;
    int control = 0;
    int attribute = CFG_ATTR_VALUE;
    const char* section = "";
    const char* key = "";
    int kind = CFG_WHOLE;
    const char* device_name = "";
    size_t size = 0;
};

// Appends one row. The texts are copied into the row's own 32-byte fields, so a caller may pass a
// local buffer and use it again, but anything past 31 characters is cut off. The index is not
// checked here; the rows in build_table must fit CFGVAR_ROWS, with one more element left for the
// end row.
void add(const RowSpec& s) {
    cfgvar_entry& row = cfgvar[row_count++];
    row.group = s.group;
    row.variable = s.variable;
    row.type = s.type;
    row.panel = s.panel;
    row.control = s.control;
    row.attribute = s.attribute;
    std::snprintf(row.section, sizeof row.section, "%s", s.section);
    std::snprintf(row.key, sizeof row.key, "%s", s.key);
    row.kind = s.kind;
    std::snprintf(row.device_name, sizeof row.device_name, "%s", s.device_name);
    row.changed = 0;
    row.size = s.size;
}

// A row stored in dorvex.ini only.
void file_int(const char* section, const char* key, int* v, uint32_t group = CFG_GENERAL) {
    add({group, v, CFG_INT, nullptr, 0, CFG_ATTR_VALUE, section, key});
}
// The size is the full capacity of the buffer, terminator included, and must come from the array
// itself: inside this function v is just a pointer and sizeof v would give the pointer's size.
void file_raw(const char* section, const char* key, char* v, size_t size, uint32_t group = CFG_GENERAL) {
    add({group, v, CFG_RAWSTRING, nullptr, 0, CFG_ATTR_VALUE, section, key, CFG_WHOLE, "", size});
}

// Load-limiter parameter: value row of group 4 with section, key and device name.
template <typename T>
void rzt_row(const char* key, T* v, int type, const char* device, int control, int kind = CFG_WHOLE,
             size_t size = 0) {
    // The template lets int, double and char variables share one helper, but T is lost once the
    // address becomes a void pointer. The type code must therefore match the variable, since
    // cfgvar_defaults writes through the pointer by that code alone.
    add({CFG_RZT, v, type, &rztc, control, CFG_ATTR_VALUE, "RZT-2271", key, kind, device, size});
}

// Load-limiter limits: minimum and maximum attribute of the same control, no file, no device.
void rzt_limits(size_t offset, int type, int control) {
    // The same byte offset is applied to both limit records, so both must be laid out like
    // rzt_param. For the field mode, lo becomes the address of mode in rztcfg_min and hi that of
    // mode in rztcfg_max.
    char* lo = reinterpret_cast<char*>(&rztcfg_min) + offset;
    char* hi = reinterpret_cast<char*>(&rztcfg_max) + offset;
    add({CFG_RZT_LIMITS, lo, type, &rztc, control, CFG_ATTR_MIN});
    add({CFG_RZT_LIMITS, hi, type, &rztc, control, CFG_ATTR_MAX});
}

// The gas flow rows have neither section nor device name; they connect a variable with a control
// of the dwn5570 panel and nothing else.
void gas_double(double* v, int control) { add({CFG_GASFLOW, v, CFG_DOUBLE, &dwn5570, control}); }
void gas_string(char* v, size_t size, int control) {
    add({CFG_GASFLOW, v, CFG_STRING, &dwn5570, control, CFG_ATTR_VALUE, "", "", CFG_WHOLE, "", size});
}

// One row of a numbered family. n counts from 1 and is appended to key and device name as it
// stands, while the control comes from index n - 1. For "MIN ", "min " and n = 3 the row gets key
// "MIN 3", device name "min 3" and controls[2]; the blank belongs to both names.
template <typename T>
void rztcfg_row(const char* key, int n, T* v, int type, const char* device, const int* controls) {
    char k[32], d[32];
    std::snprintf(k, sizeof k, "%s%d", key, n);
    std::snprintf(d, sizeof d, "%s%d", device, n);
    add({CFG_NIR_RZTCFG, v, type, &rzt2210, controls[n - 1], CFG_ATTR_VALUE, "RZTCFG", k, CFG_WHOLE, d});
}

// Fills the table from the start. The rows come to 283 plus two for each macro, so the 307 of
// CFGVAR_ROWS is reached with a MACRO_COUNT of 12; changing that count changes the number of rows
// as well. Section and key texts are the names under which values are stored in the INI file, so a
// renamed key no longer finds a value saved under the old one.
void build_table() {
    // Scratch buffer for the numbered keys; it can be overwritten in each pass because add copies
    // the text.
    char key[32];
    row_count = 0;

    file_int("CONTROLLER", "Typ", &controller_family);
    file_raw("FILE", "AVR", avr_file, sizeof avr_file);
    file_int("FORMAT", "Komma", &komma);
    file_int("FORMAT", "CRCF", &crcf);
    file_int("FORMAT", "STZ", &stz);

    // Each entry pairs an INI key of section HARDWARE with its flag and its control on the
    // p_config panel, so a further device takes one more line here and one more row in
    // CFGVAR_ROWS.
    struct { const char* key; int* v; int control; } hardware[] = {
        {"DWN-5500", &hw_dwn5500, CONFIG_DWN5500}, {"BRQ-6670", &hw_brq6670, CONFIG_BRQ6670},
        {"PGA308", &hw_pga308, CONFIG_PGA308},     {"TWLB", &hw_twlb, CONFIG_TWLB},
        {"BRIXTA", &hw_brixta, CONFIG_BRIXTA},     {"RZT-2271", &hw_rzt2271, CONFIG_RZT2271},
        {"DWN-5570", &hw_dwn5570, CONFIG_DWN5570}, {"RZT-2210", &hw_rzt2210, CONFIG_RZT2210},
        {"HMQ-3320", &hw_hmq3320, CONFIG_HMQ3320}, {"DWN-5550", &hw_dwn5550, CONFIG_DWN5550},
    };
    for (auto& h : hardware)
        add({CFG_GENERAL, h.v, CFG_INT, &p_config, h.control, CFG_ATTR_VALUE, "HARDWARE", h.key});

    file_int("INTERFACE", "baud", &baudrate);
    file_int("INTERFACE", "port", &comport);
    file_int("INTERFACE", "searchmod", &searchmod);
    file_int("INTERFACE", "usetestodus", &usetestodus);
    file_raw("INTERFACE", "baudrates", baudrates, sizeof baudrates);

    // The keys carry two digits with a leading zero, MACTAKT_00, MACTAKT_01 and so on, and the
    // texts below use the same numbers, so MACTAKT_05 and MAC_05 belong to the same macro.
    for (int i = 0; i < MACRO_COUNT; ++i) {
        std::snprintf(key, sizeof key, "MACTAKT_%02d", i);
        file_int("MACRO", key, &mac_takt[i]);
    }
    for (int i = 0; i < MACRO_COUNT; ++i) {
        std::snprintf(key, sizeof key, "MAC_%02d", i);
        file_raw("MACRO", key, mac_text[i], MACRO_TEXT_SIZE);
    }
    // The reset macro uses the element after the numbered ones, so mac_text needs MACRO_COUNT + 1
    // entries.
    file_raw("MACRO", "MAC_RESET", mac_text[MACRO_COUNT], MACRO_TEXT_SIZE);
    file_int("MACRO", "COUNTER", &mac_counter);
    file_int("MACRO", "COUNTER", &mac_counter);

    file_raw("DIR", "DIRSTART_STR", dirstart_str, sizeof dirstart_str);
    file_raw("DIR", "DIR_STR", dir_str, sizeof dir_str);
    file_raw("DIR", "FILE_STR", file_str, sizeof file_str);
    file_raw("DIR", "TYPEFILE_STR", typefile_str, sizeof typefile_str);
    file_raw("DIR", "TYPE_STR", type_str, sizeof type_str);
    file_raw("DIR", "TYPEFILEEND_STR", typefileend_str, sizeof typefileend_str);
    file_int("MACRO", "TIMERINTERVALL", &timerintervall);

    add({CFG_NIR_RZTCFG, &nirvar.blende, CFG_DOUBLE, &nir, NIR_BLENDE, CFG_ATTR_VALUE, "NIR", "blende"});
    add({CFG_NIR_RZTCFG, &nirvar.frequ, CFG_DOUBLE, &nir, NIR_FREQ, CFG_ATTR_VALUE, "NIR", "frequ"});
    add({CFG_NIR_RZTCFG, &nirvar.ymax, CFG_DOUBLE, &nir, NIR_YMAX, CFG_ATTR_VALUE, "NIR", "ymax"});
    add({CFG_NIR_RZTCFG, &nirvar.ymin, CFG_DOUBLE, &nir, NIR_YMIN, CFG_ATTR_VALUE, "NIR", "ymin"});
    add({CFG_NIR_RZTCFG, &nirvar.offset, CFG_INT, &nir, NIR_OFFSET, CFG_ATTR_VALUE, "NIR", "offset"});
    add({CFG_NIR_RZTCFG, &nirvar.gain, CFG_INT, &nir, NIR_GAIN, CFG_ATTR_VALUE, "NIR", "gain"});

    // These keys run from CFG0 to CFG10 without padding. Their group CFG_FILES is 3, which is the
    // bits of CFG_GENERAL and CFG_NIR_RZTCFG together, so a bit test for either of those matches
    // these rows too.
    for (int i = 0; i < 11; ++i) {
        std::snprintf(key, sizeof key, "CFG%d", i);
        file_int("PGACFG", key, &pgacfg[i], CFG_FILES);
    }
    add({CFG_FILES, &mxd_com, CFG_INT, &pga, PGA_MXD_COM, CFG_ATTR_VALUE, "PGACFG", "MXD_COM"});
    add({CFG_FILES, &pga_min, CFG_DOUBLE, &pga, PGA_MIN, CFG_ATTR_VALUE, "PGACFG", "PGA_MIN"});
    add({CFG_FILES, &pga_max, CFG_DOUBLE, &pga, PGA_MAX, CFG_ATTR_VALUE, "PGACFG", "PGA_MAX"});
    add({CFG_FILES, &vm_typ, CFG_INT, &pga, PGA_TYP, CFG_ATTR_VALUE, "PGACFG", "VM_TYP"});
    for (int i = 0; i < 8; ++i) {
        std::snprintf(key, sizeof key, "LAST_%d", i);
        file_raw("FILES", key, last_files[i], sizeof last_files[i], CFG_FILES);
    }

    // Keys, fields and device names number the two channels from 0, the controls from 1: min0 goes
    // with RZTCFG_DMS_MIN_1 and min1 with RZTCFG_DMS_MIN_2. The spelling also differs between the
    // names of one row, as in key faktor0, field fakt0 and device name PARAM FAKT0.
    rzt_row("min0", &rztcfg.min0, CFG_INT, "PARAM MIN0", RZTCFG_DMS_MIN_1);
    rzt_row("max0", &rztcfg.max0, CFG_INT, "PARAM MAX0", RZTCFG_DMS_MAX_1);
    rzt_row("phys0", &rztcfg.phys0, CFG_DOUBLE, "PARAM PHYS0", RZTCFG_DMS_EW_1);
    rzt_row("faktor0", &rztcfg.fakt0, CFG_DOUBLE, "PARAM FAKT0", RZTCFG_DMS_FAKTOR_1);
    rzt_row("span0", &rztcfg.span0, CFG_INT, "PARAM SPAN0", RZTCFG_DMS_SPAN_1);
    rzt_row("mindigit0", &rztcfg.mindigit0, CFG_INT, "PARAM MINDIGIT0", RZTCFG_DMS_MINDIGIT_1);
    rzt_row("maxdigit0", &rztcfg.maxdigit0, CFG_INT, "PARAM MAXDIGIT0", RZTCFG_DMS_MAXDIGIT_1);
    rzt_row("min1", &rztcfg.min1, CFG_INT, "PARAM MIN1", RZTCFG_DMS_MIN_2);
    rzt_row("max1", &rztcfg.max1, CFG_INT, "PARAM MAX1", RZTCFG_DMS_MAX_2);
    rzt_row("phys1", &rztcfg.phys1, CFG_DOUBLE, "PARAM PHYS1", RZTCFG_DMS_EW_2);
    rzt_row("faktor1", &rztcfg.fakt1, CFG_DOUBLE, "PARAM FAKT1", RZTCFG_DMS_FAKTOR_2);
    rzt_row("span1", &rztcfg.span1, CFG_INT, "PARAM SPAN1", RZTCFG_DMS_SPAN_2);
    rzt_row("mindigit1", &rztcfg.mindigit1, CFG_INT, "PARAM MINDIGIT1", RZTCFG_DMS_MINDIGIT_2);
    rzt_row("maxdigit1", &rztcfg.maxdigit1, CFG_INT, "PARAM MAXDIGIT1", RZTCFG_DMS_MAXDIGIT_2);
    rzt_row("mode", &rztcfg.mode, CFG_INT, "PARAM MODE", RZTCFG_MODE);
    rzt_row("maxtol", &rztcfg.maxtol, CFG_DOUBLE, "PARAM MAXTOL", RZTCFG_MAXTOL);
    rzt_row("btpassword", rztcfg.btpassword, CFG_STRING, "PARAM BTPASSWD", RZTCFG_BTPASSWD, CFG_WHOLE,
            sizeof rztcfg.btpassword);
    rzt_row("einheit", rztcfg.einheit, CFG_STRING, "PARAM EINHEIT", RZTCFG_EINHEIT, CFG_WHOLE, sizeof rztcfg.einheit);
    rzt_row("filter", &rztcfg.filter, CFG_DOUBLE, "PARAM FILTER", RZTCFG_FILTER);
    rzt_row("hyst", &rztcfg.hyst, CFG_DOUBLE, "PARAM HYST", RZTCFG_HYST);
    rzt_row("totzeit", &rztcfg.totzeit, CFG_DOUBLE, "PARAM TOTZ", RZTCFG_TOTZEIT);
    rzt_row("btkennung", rztcfg.btkennung, CFG_STRING, "PARAM BTKENN", RZTCFG_BTKENNUNG, CFG_WHOLE,
            sizeof rztcfg.btkennung);
    // Two rows share the variable cccheck and the device name, but each has its own key, its own
    // control and its own bit. With cccheck = 2, bit 0 is clear and bit 1 is set, so this row
    // stands for 0 and test24hoff for 1. Code that stores one of them has to leave the other bit
    // as it is.
    rzt_row("cccheck", &rztcfg.cccheck, CFG_INT, "PARAM CCCHECK", RZTCFG_CCCHECK, CFG_BIT0);
    rzt_row("test24hoff", &rztcfg.cccheck, CFG_INT, "PARAM CCCHECK", RZTCFG_TEST24H, CFG_BIT1);
    rzt_row("outcfg0", &rztcfg.outcfg0, CFG_INT, "PARAM OUTMODE0", RZTCFG_OUTCFG0);
    rzt_row("outcfg1", &rztcfg.outcfg1, CFG_INT, "PARAM OUTMODE1", RZTCFG_OUTCFG1);
    // Colours and scale belong to the rzttab2 panel and have no device name, so they are kept in
    // the file but not downloaded. The order of the two arrays must agree: colours[0] is col_1,
    // stored under key col_1 and shown by RZTTAB2_COL_SUMME.
    int* colours[] = {&col_1, &col_2, &col_3, &col_4, &col_5, &col_6, &col_7};
    const int colour_controls[] = {RZTTAB2_COL_SUMME,   RZTTAB2_COL_CH_1,  RZTTAB2_COL_CH_2, RZTTAB2_COL_THRES_1,
                                   RZTTAB2_COL_THRES_2, RZTTAB2_COL_REL_1, RZTTAB2_COL_REL_2};
    for (int i = 0; i < 7; ++i) {
        std::snprintf(key, sizeof key, "col_%d", i + 1);
        add({CFG_RZT, colours[i], CFG_INT, &rzttab2, colour_controls[i], CFG_ATTR_VALUE, "RZT-2271", key});
    }
    add({CFG_RZT, &skale, CFG_DOUBLE, &rzttab2, RZTTAB2_SKALE, CFG_ATTR_VALUE, "RZT-2271", "skale"});

// A macro is needed because offsetof takes the member's name, which a function cannot receive.
// Each use adds two rows, so the 22 uses make 44. The type must be that of the field in rzt_param,
// and the control the one its value row uses, because the limits are attributes of that same
// control.
#define RZT_LIMIT(field, type, control) rzt_limits(offsetof(rzt_param, field), type, control)
    RZT_LIMIT(min0, CFG_INT, RZTCFG_DMS_MIN_1);
    RZT_LIMIT(min1, CFG_INT, RZTCFG_DMS_MIN_2);
    RZT_LIMIT(max0, CFG_INT, RZTCFG_DMS_MAX_1);
    RZT_LIMIT(max1, CFG_INT, RZTCFG_DMS_MAX_2);
    RZT_LIMIT(phys0, CFG_DOUBLE, RZTCFG_DMS_EW_1);
    RZT_LIMIT(phys1, CFG_DOUBLE, RZTCFG_DMS_EW_2);
    RZT_LIMIT(fakt0, CFG_DOUBLE, RZTCFG_DMS_FAKTOR_1);
    RZT_LIMIT(fakt1, CFG_DOUBLE, RZTCFG_DMS_FAKTOR_2);
    RZT_LIMIT(span0, CFG_INT, RZTCFG_DMS_SPAN_1);
    RZT_LIMIT(span1, CFG_INT, RZTCFG_DMS_SPAN_2);
    RZT_LIMIT(mindigit0, CFG_INT, RZTCFG_DMS_MINDIGIT_1);
    RZT_LIMIT(mindigit1, CFG_INT, RZTCFG_DMS_MINDIGIT_2);
    RZT_LIMIT(maxdigit0, CFG_INT, RZTCFG_DMS_MAXDIGIT_1);
    RZT_LIMIT(maxdigit1, CFG_INT, RZTCFG_DMS_MAXDIGIT_2);
    RZT_LIMIT(mode, CFG_INT, RZTCFG_MODE);
    RZT_LIMIT(maxtol, CFG_DOUBLE, RZTCFG_MAXTOL);
    RZT_LIMIT(filter, CFG_DOUBLE, RZTCFG_FILTER);
    RZT_LIMIT(hyst, CFG_DOUBLE, RZTCFG_HYST);
    RZT_LIMIT(totzeit, CFG_DOUBLE, RZTCFG_TOTZEIT);
    RZT_LIMIT(cccheck, CFG_INT, RZTCFG_CCCHECK);
    RZT_LIMIT(outcfg0, CFG_INT, RZTCFG_OUTCFG0);
    RZT_LIMIT(outcfg1, CFG_INT, RZTCFG_OUTCFG1);
#undef RZT_LIMIT

    // Kind and device name are written out here although they equal the defaults, because the size
    // that a string row needs is the last member and is reached by position.
    add({CFG_GENERAL, anrufnummer, CFG_STRING, &modem_dlg, MODEM_NR, CFG_ATTR_VALUE, "PARAMETER", "anrufnummer",
         CFG_WHOLE, "", sizeof anrufnummer});
    add({CFG_GENERAL, &freizeichen, CFG_INT, &modem_dlg, MODEM_FREIZEICHEN, CFG_ATTR_VALUE, "PARAMETER",
         "freizeichen"});
    add({CFG_GENERAL, pin, CFG_STRING, &modem_dlg, MODEM_PIN, CFG_ATTR_VALUE, "PARAMETER", "PIN", CFG_WHOLE, "",
         sizeof pin});
    add({CFG_GENERAL, &pinea, CFG_INT, &modem_dlg, MODEM_PINEA, CFG_ATTR_VALUE, "PARAMETER", "PINEA"});

    gas_double(&verbrauch.gesamt, DWN5570_VALL);
    gas_double(&verbrauch.jahr, DWN5570_VJAHR);
    gas_double(&verbrauch.vorjahr, DWN5570_VLJAHR);
    // The control of each month is looked up instead of being computed from the first one, so the
    // loop does not depend on consecutive control numbers. Index 0 is month 1; days and hours
    // below follow the same pattern.
    const int months[] = {DWN5570_VMONAT_1, DWN5570_VMONAT_2, DWN5570_VMONAT_3,  DWN5570_VMONAT_4,
                          DWN5570_VMONAT_5, DWN5570_VMONAT_6, DWN5570_VMONAT_7,  DWN5570_VMONAT_8,
                          DWN5570_VMONAT_9, DWN5570_VMONAT_10, DWN5570_VMONAT_11, DWN5570_VMONAT_12};
    for (int i = 0; i < 12; ++i) gas_double(&verbrauch.monat[i], months[i]);
    const int days[] = {DWN5570_TAG_1, DWN5570_TAG_2, DWN5570_TAG_3, DWN5570_TAG_4, DWN5570_TAG_5,
                        DWN5570_TAG_6, DWN5570_TAG_7, DWN5570_TAG_8, DWN5570_TAG_9, DWN5570_TAG_10};
    for (int i = 0; i < 10; ++i) gas_double(&verbrauch.tag[i], days[i]);
    const int hours[] = {DWN5570_VSTUNDE_1,  DWN5570_VSTUNDE_2,  DWN5570_VSTUNDE_3,  DWN5570_VSTUNDE_4,
                         DWN5570_VSTUNDE_5,  DWN5570_VSTUNDE_6,  DWN5570_VSTUNDE_7,  DWN5570_VSTUNDE_8,
                         DWN5570_VSTUNDE_9,  DWN5570_VSTUNDE_10, DWN5570_VSTUNDE_11, DWN5570_VSTUNDE_12,
                         DWN5570_VSTUNDE_13, DWN5570_VSTUNDE_14, DWN5570_VSTUNDE_15, DWN5570_VSTUNDE_16,
                         DWN5570_VSTUNDE_17, DWN5570_VSTUNDE_18, DWN5570_VSTUNDE_19, DWN5570_VSTUNDE_20,
                         DWN5570_VSTUNDE_21, DWN5570_VSTUNDE_22, DWN5570_VSTUNDE_23, DWN5570_VSTUNDE_24};
    for (int i = 0; i < 24; ++i) gas_double(&verbrauch.stunde[i], hours[i]);
    gas_double(&verbrauch.max_stunde, DWN5570_MAXSTUNDE);
    gas_double(&verbrauch.max_monat, DWN5570_MAXMONAT);
    gas_double(&verbrauch.max_tag, DWN5570_MAXTAG);
    add({CFG_GASFLOW, &verbrauch.gsmuse, CFG_INT, &dwn5570, DWN5570_GSMUSE});
    gas_string(verbrauch.gsmpin, sizeof verbrauch.gsmpin, DWN5570_GSMPIN);
    gas_double(&verbrauch.pu, DWN5570_PU);
    gas_double(&verbrauch.pd, DWN5570_PD);
    gas_double(&verbrauch.tu, DWN5570_TU);
    gas_double(&verbrauch.td, DWN5570_TD);
    gas_double(&verbrauch.qn, DWN5570_QN);
    gas_double(&verbrauch.p3, DWN5570_P3);
    gas_double(&verbrauch.weg, DWN5570_WEG);
    gas_string(verbrauch.datum, sizeof verbrauch.datum, DWN5570_MESSDATE);
    gas_string(verbrauch.zeit, sizeof verbrauch.zeit, DWN5570_MESSTIME);

    // The row helper takes n from 1 while the arrays start at 0, hence the n - 1 in each line.
    // Minimum, maximum and physical value exist for 12 channels, tare and span for the first 8,
    // and a loop may not run past the length of its control array.
    for (int n = 1; n <= 12; ++n) rztcfg_row("MIN ", n, &ana[n - 1].min, CFG_INT, "min ", rzt_min_controls);
    for (int n = 1; n <= 12; ++n) rztcfg_row("MAX ", n, &ana[n - 1].max, CFG_INT, "max ", rzt_max_controls);
    for (int n = 1; n <= 12; ++n) rztcfg_row("PHYS ", n, &ana[n - 1].phys, CFG_DOUBLE, "phys ", rzt_phys_controls);
    for (int n = 1; n <= 8; ++n) rztcfg_row("TARA ", n, &ana[n - 1].tara, CFG_DOUBLE, "tara ", rzt_tara_controls);
    for (int n = 1; n <= 8; ++n) rztcfg_row("SPAN ", n, &ana[n - 1].span, CFG_INT, "span ", rzt_span_controls);
    // Value and mode of a threshold are two members of the same sum_schwelle element, so SW 4 and
    // SWM 4 both belong to sum_schwelle[3].
    for (int n = 1; n <= 8; ++n) rztcfg_row("SW ", n, &sum_schwelle[n - 1].value, CFG_DOUBLE, "thres ", rzt_sw_controls);
    for (int n = 1; n <= 8; ++n) rztcfg_row("SWM ", n, &sum_schwelle[n - 1].mode, CFG_INT, "thresm ", rzt_swmode_controls);
    for (int n = 1; n <= 7; ++n) rztcfg_row("LINIT", n, &kabine_initlast[n - 1], CFG_DOUBLE, "loadinit ", rzt_initlast_controls);
    for (int n = 1; n <= 2; ++n) rztcfg_row("KABINENULL", n, &kabine_null[n - 1], CFG_DOUBLE, "null ", rzt_kabinenull_controls);
    for (int n = 1; n <= 2; ++n) rztcfg_row("KABINELAST", n, &kabine_last[n - 1], CFG_DOUBLE, "load ", rzt_kabinelast_controls);

    // The end row has group 0 and sits right after the last row added; with 307 rows that is index
    // 307, the last element of the array.
    cfgvar[row_count] = cfgvar_entry{};
}

// Initializing this constant is what builds the table, before main begins. The order across source
// files is not fixed, so a static initializer elsewhere must not rely on the rows being there. The
// control arrays read by build_table must in turn hold their values without run-time
// initialization.
const bool table_built = (build_table(), true);

}  // namespace

// The device settings live here until their modules take them over.
char dirstart_str[256], dir_str[256], file_str[256], typefile_str[256], type_str[256], typefileend_str[256];
char last_files[8][260];
char anrufnummer[32];
int freizeichen;
char pin[32];
int pinea;

// Compares the address of the bound variable, not section or key, so renaming a row does not
// change the answer. A row bound to another buffer has to be added here if its content is to count
// as secret.
bool cfgvar_is_secret(const cfgvar_entry& row) { return row.variable == pin || row.variable == rztcfg.btpassword; }

// Clears the variables through the table first and then sets the exceptions; the other way round
// the loop would wipe them. Panels and files are not touched.
void cfgvar_defaults() {
    (void)table_built;
    // Every variable of the table starts at 0 or empty ...
    for (int i = 0; i < CFGVAR_ROWS; ++i) {
        cfgvar_entry& row = cfgvar[i];
        // The type code decides how many bytes are written. A text is emptied by its first
        // character, and the rest of its buffer keeps the old bytes. A zeroed row has type 0,
        // matches no case and its null pointer is not used.
        switch (row.type) {
            case CFG_INT: *static_cast<int*>(row.variable) = 0; break;
            case CFG_FLOAT: *static_cast<float*>(row.variable) = 0; break;
            case CFG_DOUBLE: *static_cast<double*>(row.variable) = 0; break;
            case CFG_STRING:
            case CFG_RAWSTRING: static_cast<char*>(row.variable)[0] = 0; break;
            case CFG_U16: *static_cast<uint16_t*>(row.variable) = 0; break;
            case CFG_U8: *static_cast<uint8_t*>(row.variable) = 0; break;
        }
        row.changed = 0;
    }
    // ... except these.
    komma = 1;
    // The plain assignments from here on replace the zero the loop has just stored; a variable
    // without one stays at 0 or empty.
    crcf = 1;
    baudrate = 9600;
    comport = 1;
    usetestodus = 1;
    std::strcpy(baudrates,
                "110,300,600,1200,2400,4800,9600,14400,19200,28800,38400,56000,57600,115200,128000,230400,"
                "256000,460800,921600,");
    timerintervall = 1000;
    // The reply table of the directory browser points at these six buffers, so a keyword copied
    // here or read from the file later takes effect there without rebuilding anything.
    std::strcpy(dirstart_str, "DIRSTART");
    std::strcpy(dir_str, "DIR");
    std::strcpy(file_str, "FILE");
    std::strcpy(typefile_str, "TYPEFILE");
    std::strcpy(type_str, "TYPE");
    std::strcpy(typefileend_str, "TYPEFILEEND");
    const int pga_defaults[11] = {43450, 32410, 55552, 44088, 2304, 20327, 18801, 80, 0, 0, 0};
    // The length comes from the destination, so pgacfg must not be longer than the 11 values
    // listed, or the copy would read past them.
    std::memcpy(pgacfg, pga_defaults, sizeof pgacfg);
    mxd_com = 2;
    pga_min = 0.5;
    pga_max = 4.5;
    col_1 = 16711680;
    col_2 = 255;
    col_3 = 65280;
    col_4 = 65535;
    col_5 = 16711935;
    col_6 = 128;
    col_7 = 32768;
    skale = 4000;
    // The SIM PIN the modems are delivered with; it is masked on the panel and never shown.
    std::strcpy(pin, "7394");
}

// Counts what build_table added, without the end row.
int cfgvar_row_count() { return row_count; }
