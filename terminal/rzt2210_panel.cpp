// Control unit RZT-2210: the value panel with its poll and commands, the configuration panel
// with its reply handlers, presets and hand-switched outputs, and the configuration file.
#include "terminal/rzt2210_panel.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/reply_arguments.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"

// Turns reply lines of the control unit into records and panel values, and panel input into
// command lines. The dispatcher offers lines to rzt2210_menu only while rztval is non-zero.
// Live-value handlers write straight to the controls of whichever panel they serve, while the CFG
// handlers fill the global records, which ENDCFG copies to the configuration panel if it is open.
// In the other direction rzt_take_panel marks the changed rows and brings the controls into the
// records before a download or a save. A panel handle of 0 means closed, so code that touches a
// panel depends on that test.
ana_record ana[12];
schwelle_record sum_schwelle[8];
double kabine_initlast[7], kabine_null[2], kabine_last[2];

// Entry i belongs to ana[i]: the eight inputs first, then the four outputs at index 8 to 11. The
// three lists of twelve must keep the same order, or a control ends up bound to another channel's
// record.
const int rzt_min_controls[12] = {RZT_DMS_MIN_1, RZT_DMS_MIN_2, RZT_DMS_MIN_3, RZT_DMS_MIN_4,
                                  RZT_DMS_MIN_5, RZT_DMS_MIN_6, RZT_DMS_MIN_7, RZT_DMS_MIN_8,
                                  RZT_DAC_MIN_1, RZT_DAC_MIN_2, RZT_DAC_MIN_3, RZT_DAC_MIN_4};
const int rzt_max_controls[12] = {RZT_DMS_MAX_1, RZT_DMS_MAX_2, RZT_DMS_MAX_3, RZT_DMS_MAX_4,
                                  RZT_DMS_MAX_5, RZT_DMS_MAX_6, RZT_DMS_MAX_7, RZT_DMS_MAX_8,
                                  RZT_DAC_MAX_1, RZT_DAC_MAX_2, RZT_DAC_MAX_3, RZT_DAC_MAX_4};
const int rzt_phys_controls[12] = {RZT_DMS_EW_1, RZT_DMS_EW_2, RZT_DMS_EW_3, RZT_DMS_EW_4,
                                   RZT_DMS_EW_5, RZT_DMS_EW_6, RZT_DMS_EW_7, RZT_DMS_EW_8,
                                   RZT_DAC_EW_1, RZT_DAC_EW_2, RZT_DAC_EW_3, RZT_DAC_EW_4};
// Eight entries only, because the output records 8 to 11 carry no tare; rzt_cfgao stores 0 there.
const int rzt_tara_controls[8] = {RZT_DMS_TARA_1, RZT_DMS_TARA_2, RZT_DMS_TARA_3, RZT_DMS_TARA_4,
                                  RZT_DMS_TARA_5, RZT_DMS_TARA_6, RZT_DMS_TARA_7, RZT_DMS_TARA_8};
const int rzt_span_controls[8] = {RZT_OFF_1, RZT_OFF_2, RZT_OFF_3, RZT_OFF_4,
                                  RZT_OFF_5, RZT_OFF_6, RZT_OFF_7, RZT_OFF_8};
const int rzt_sw_controls[8] = {RZT_SW_1, RZT_SW_2, RZT_SW_3, RZT_SW_4, RZT_SW_5, RZT_SW_6, RZT_SW_7, RZT_SW_8};
const int rzt_swmode_controls[8] = {RZT_SWMODE_1, RZT_SWMODE_2, RZT_SWMODE_3, RZT_SWMODE_4,
                                    RZT_SWMODE_5, RZT_SWMODE_6, RZT_SWMODE_7, RZT_SWMODE_8};
const int rzt_initlast_controls[7] = {RZT_INITLAST_1, RZT_INITLAST_2, RZT_INITLAST_3, RZT_INITLAST_4,
                                      RZT_INITLAST_5, RZT_INITLAST_6, RZT_INITLAST_7};
const int rzt_kabinenull_controls[2] = {RZT_KABINENULL_1, RZT_KABINENULL_2};
const int rzt_kabinelast_controls[2] = {RZT_KABINELAST_1, RZT_KABINELAST_2};

namespace {

const int rztval_dms[8] = {RZTVAL_DMS_1, RZTVAL_DMS_2, RZTVAL_DMS_3, RZTVAL_DMS_4,
                           RZTVAL_DMS_5, RZTVAL_DMS_6, RZTVAL_DMS_7, RZTVAL_DMS_8};
const int rztval_tara[8] = {RZTVAL_DMS_TARA_1, RZTVAL_DMS_TARA_2, RZTVAL_DMS_TARA_3, RZTVAL_DMS_TARA_4,
                            RZTVAL_DMS_TARA_5, RZTVAL_DMS_TARA_6, RZTVAL_DMS_TARA_7, RZTVAL_DMS_TARA_8};
const int rztval_error[8] = {RZTVAL_ERR_1, RZTVAL_ERR_2, RZTVAL_ERR_3, RZTVAL_ERR_4,
                             RZTVAL_ERR_5, RZTVAL_ERR_6, RZTVAL_ERR_7, RZTVAL_ERR_8};
const int rztval_use[8] = {RZTVAL_USE_1, RZTVAL_USE_2, RZTVAL_USE_3, RZTVAL_USE_4,
                           RZTVAL_USE_5, RZTVAL_USE_6, RZTVAL_USE_7, RZTVAL_USE_8};
const int rztval_sum[3] = {RZTVAL_KABINE_1, RZTVAL_KABINE_2, RZTVAL_KABINE_3};
const int rztval_out[3] = {RZTVAL_OUT_1, RZTVAL_OUT_2, RZTVAL_OUT_3};
const int rztval_outvolt[3] = {RZTVAL_OUTVOLT_1, RZTVAL_OUTVOLT_2, RZTVAL_OUTVOLT_3};
const int rztval_load[2] = {RZTVAL_LOAD_1, RZTVAL_LOAD_2};
const int rzt_dms[8] = {RZT_DMS_ADU_1, RZT_DMS_ADU_2, RZT_DMS_ADU_3, RZT_DMS_ADU_4,
                        RZT_DMS_ADU_5, RZT_DMS_ADU_6, RZT_DMS_ADU_7, RZT_DMS_ADU_8};
// These controls work both ways: SETDAC and DACO replies fill them, and rzt_send_dac sends what
// the user enters in them.
const int rzt_dac[4] = {RZT_DAC_1, RZT_DAC_2, RZT_DAC_3, RZT_DAC_4};
const int rzt_in[8] = {RZT_IN_1, RZT_IN_2, RZT_IN_3, RZT_IN_4, RZT_IN_5, RZT_IN_6, RZT_IN_7, RZT_IN_8};
const int rzt_out[8] = {RZT_OUT_1, RZT_OUT_2, RZT_OUT_3, RZT_OUT_4, RZT_OUT_5, RZT_OUT_6, RZT_OUT_7, RZT_OUT_8};

// {button, source control, target control}
struct rzt_copy_row {
    int button, source, target;
};
// Both copy tables are searched by button, so the order of the rows is free, but each row must
// pair source and target of the same channel.
const rzt_copy_row rzt_ctrl_min[12] = {
    {RZT_ADUMIN_1, RZT_DMS_ADU_1, RZT_DMS_MIN_1}, {RZT_ADUMIN_2, RZT_DMS_ADU_2, RZT_DMS_MIN_2},
    {RZT_ADUMIN_3, RZT_DMS_ADU_3, RZT_DMS_MIN_3}, {RZT_ADUMIN_4, RZT_DMS_ADU_4, RZT_DMS_MIN_4},
    {RZT_ADUMIN_5, RZT_DMS_ADU_5, RZT_DMS_MIN_5}, {RZT_ADUMIN_6, RZT_DMS_ADU_6, RZT_DMS_MIN_6},
    {RZT_ADUMIN_7, RZT_DMS_ADU_7, RZT_DMS_MIN_7}, {RZT_ADUMIN_8, RZT_DMS_ADU_8, RZT_DMS_MIN_8},
    {RZT_DACMIN_1, RZT_DAC_1, RZT_DAC_MIN_1},     {RZT_DACMIN_2, RZT_DAC_2, RZT_DAC_MIN_2},
    {RZT_DACMIN_3, RZT_DAC_3, RZT_DAC_MIN_3},     {RZT_DACMIN_4, RZT_DAC_4, RZT_DAC_MIN_4},
};
const rzt_copy_row rzt_ctrl_max[12] = {
    {RZT_ADUMAX_1, RZT_DMS_ADU_1, RZT_DMS_MAX_1}, {RZT_ADUMAX_2, RZT_DMS_ADU_2, RZT_DMS_MAX_2},
    {RZT_ADUMAX_3, RZT_DMS_ADU_3, RZT_DMS_MAX_3}, {RZT_ADUMAX_4, RZT_DMS_ADU_4, RZT_DMS_MAX_4},
    {RZT_ADUMAX_5, RZT_DMS_ADU_5, RZT_DMS_MAX_5}, {RZT_ADUMAX_6, RZT_DMS_ADU_6, RZT_DMS_MAX_6},
    {RZT_ADUMAX_7, RZT_DMS_ADU_7, RZT_DMS_MAX_7}, {RZT_ADUMAX_8, RZT_DMS_ADU_8, RZT_DMS_MAX_8},
    {RZT_DACMAX_1, RZT_DAC_1, RZT_DAC_MAX_1},     {RZT_DACMAX_2, RZT_DAC_2, RZT_DAC_MAX_2},
    {RZT_DACMAX_3, RZT_DAC_3, RZT_DAC_MAX_3},     {RZT_DACMAX_4, RZT_DAC_4, RZT_DAC_MAX_4},
};

// The preset buttons: row A … D is the output, column 1 … 4 the value.
const int rzt_presets[4][4] = {
    {RZT_SET_DAC_A_1, RZT_SET_DAC_A_2, RZT_SET_DAC_A_3, RZT_SET_DAC_A_4},
    {RZT_SET_DAC_B_1, RZT_SET_DAC_B_2, RZT_SET_DAC_B_3, RZT_SET_DAC_B_4},
    {RZT_SET_DAC_C_1, RZT_SET_DAC_C_2, RZT_SET_DAC_C_3, RZT_SET_DAC_C_4},
    {RZT_SET_DAC_D_1, RZT_SET_DAC_D_2, RZT_SET_DAC_D_3, RZT_SET_DAC_D_4},
};
// Kept as text because rzt_send_preset puts the entry into the command unchanged; the index is the
// column of the button in rzt_presets.
const char* const rzt_preset_values[4] = {"0.0", "50.0", "100.0", "110.0"};

// A whole decimal number in int range, or false.
bool rzt_parse_int(const char* text, long long low, long long high, int* value) {
    // The number is read as long long, so that 3000000000 fails the range test instead of being
    // cut down to an int. On failure *value is left untouched, which lets the callers preset their
    // own default.
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // The tests reject, in turn, text without digits, trailing characters as in "12x", overflow of
    // long long, and values outside low to high.
    if (end == text || *end != 0 || errno != 0 || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

// The reply's channel (argument 1) when it lies in 1 … count and the line has `needed`
// arguments; 0 otherwise.
int rzt_channel(int count, int needed) {
    // argc is tested before argv is read: a line without a blank sets argc to 0 but leaves argv as
    // the previous line filled it. The result counts from 1, so callers index with n - 1 and can
    // use 0 as "drop this line".
    int n = 0;
    if (argc < needed || !rzt_parse_int(argv[0], 1, count, &n)) return 0;
    return n;
}

// Anything that is not a whole number in int range counts as 0, including the "NO" that stands for
// an absent argument and a decimal such as "1.5".
int rzt_int(const char* text) {
    int v = 0;
    return rzt_parse_int(text, INT_MIN, INT_MAX, &v) ? v : 0;
}

// The version may contain blanks, so all arguments are joined again; getallarg cuts the result at
// 79 characters.
void rzt_fwversion() {
    if (rztval) SetCtrlVal(rztval, RZTVAL_VERS, getallarg(0));
}

void rzt_fwuversion() {
    if (rztval) SetCtrlVal(rztval, RZTVAL_APP, getallarg(0));
}

// Arguments are channel, value, tare, error and use. "AIN 3 12.5 0.5 0 255" sets the third row to
// 12.5, 0.5 and error 0, and clears its use mark, since 255 is the one value that means not in
// use.
void rzt_ain() {
    int n = rzt_channel(8, 5);
    if (!n || !rztval) return;
    SetCtrlVal(rztval, rztval_dms[n - 1], std::atof(argv[1]));
    SetCtrlVal(rztval, rztval_tara[n - 1], std::atof(argv[2]));
    SetCtrlVal(rztval, rztval_error[n - 1], rzt_int(argv[3]));
    SetCtrlVal(rztval, rztval_use[n - 1], rzt_int(argv[4]) != 255 ? 1 : 0);
}

// The value shown is the third argument; the second must be present but is not read.
void rzt_sum() {
    int n = rzt_channel(3, 3);
    if (n && rztval) SetCtrlVal(rztval, rztval_sum[n - 1], std::atof(argv[2]));
}

// The voltage is scaled so that 110 corresponds to 5 V: 55 shows 2.5. Channel 4 is outside the
// range accepted here, and such a line is dropped.
void rzt_ao() {
    int n = rzt_channel(3, 2);
    if (!n || !rztval) return;
    double value = std::atof(argv[1]);
    SetCtrlVal(rztval, rztval_out[n - 1], value);
    SetCtrlVal(rztval, rztval_outvolt[n - 1], value * 5.0 / 110.0);
}

// The two variables are stored even with the value panel closed; only the display of the load
// depends on it.
void rzt_cabine() {
    int n = rzt_channel(2, 3);
    if (!n) return;
    kabine_null[n - 1] = std::atof(argv[1]);
    kabine_last[n - 1] = std::atof(argv[2]);
    if (rztval) SetCtrlVal(rztval, rztval_load[n - 1], kabine_last[n - 1]);
}

// The arguments after the channel follow the member order of ana_record, so a change to the struct
// must be made here as well. "CFGAIN 2 100 4000 500 1.5 3 7" sets ana[1] to min 100, max 4000,
// phys 500, tara 1.5, gain 3, span 7. A line with fewer than seven arguments changes nothing.
void rzt_cfgain() {
    int n = rzt_channel(8, 7);
    if (!n) return;
    ana[n - 1] = {rzt_int(argv[1]), rzt_int(argv[2]), std::atof(argv[3]),
                  std::atof(argv[4]), rzt_int(argv[5]), rzt_int(argv[6])};
}

// Output n goes to ana[8 + n - 1], so output 1 is ana[8] and output 4 is ana[11]. The whole record
// is replaced, with zeros for the members an output does not have.
void rzt_cfgao() {
    int n = rzt_channel(4, 4);
    if (n) ana[8 + n - 1] = {rzt_int(argv[1]), rzt_int(argv[2]), std::atof(argv[3]), 0.0, 0, 0};
}

void rzt_cfgtheshold() {
    int n = rzt_channel(8, 3);
    if (n) sum_schwelle[n - 1] = {std::atof(argv[1]), rzt_int(argv[2])};
}

void rzt_cfgkabineinit() {
    int n = rzt_channel(7, 2);
    if (n) kabine_initlast[n - 1] = std::atof(argv[1]);
}

// The CFG lines before this one changed only the variables; the controls take them over here in
// one go.
void rzt_endcfg() {
    if (rzt2210) read_data(rzt2210);
}

// The position in the line is the channel, as no channel number is sent. A line with fewer than
// eight values is dropped whole, so the row of controls does not mix old and new readings.
void rzt_dmsf() {
    if (!rzt2210 || argc < 8) return;
    for (int i = 0; i < 8; ++i) SetCtrlVal(rzt2210, rzt_dms[i], rzt_int(argv[i]));
}

void rzt_dacfkt() {
    int n = rzt_channel(4, 2);
    if (n && rzt2210) SetCtrlVal(rzt2210, rzt_dac[n - 1], rzt_int(argv[1]));
}

// Two bit masks, inputs first, with bit 0 for the first lamp: an input value of 5 lights RZT_IN_1
// and RZT_IN_3 and darkens the others. The conversion to unsigned keeps the shifts well defined
// for a negative number.
void rzt_inout() {
    if (!rzt2210 || argc < 2) return;
    unsigned in = static_cast<unsigned>(rzt_int(argv[0]));
    unsigned out = static_cast<unsigned>(rzt_int(argv[1]));
    for (int i = 0; i < 8; ++i) {
        SetCtrlVal(rzt2210, rzt_in[i], static_cast<int>((in >> i) & 1u));
        SetCtrlVal(rzt2210, rzt_out[i], static_cast<int>((out >> i) & 1u));
    }
}

// The output the user is typing into keeps what is typed.
void rzt_daco() {
    // Outputs missing from the line are set to 0, unlike DMSF, where a short line is ignored.
    if (!rzt2210) return;
    int focus = GetActiveCtrl(rzt2210);
    for (int i = 0; i < 4; ++i) {
        if (rzt_dac[i] == focus) continue;
        SetCtrlVal(rzt2210, rzt_dac[i], i < argc ? rzt_int(argv[i]) : 0);
    }
}

// VOLL sends the load command without a value, VOLLNUM adds the number from the load control
// beside it. RZTVAL_ENDE discards the panel and clears rztval, so nothing after the switch may use
// the handle.
int RZTVAL_cb(int, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !rztval) return 0;
    double load = 0;
    switch (control) {
        case RZTVAL_CFG: start_rztcfg2210(); break;
        case RZTVAL_ENDE: stop_rztval(); break;
        case RZTVAL_TARA_1: sendstr("tara 9"); break;
        case RZTVAL_TARA_2: sendstr("tara 10"); break;
        case RZTVAL_NULL_1: sendstr("null 1"); break;
        case RZTVAL_NULL_2: sendstr("null 2"); break;
        case RZTVAL_VOLL_1: sendstr("load 1"); break;
        case RZTVAL_VOLL_2: sendstr("load 2"); break;
        case RZTVAL_VOLLNUM_1:
            GetCtrlVal(rztval, RZTVAL_LOAD_1, &load);
            sendstr_fmt("load 1 %lf", load);
            break;
        case RZTVAL_VOLLNUM_2:
            GetCtrlVal(rztval, RZTVAL_LOAD_2, &load);
            sendstr_fmt("load 2 %lf", load);
            break;
        default: break;
    }
    return 0;
}

// The configuration panel decides what is polled: "adu" while it is open, otherwise "ana". Ticks
// while the value panel is closed send nothing.
int rzt2210_timer_cb(int, int, int event, void*, int, int) {
    if (event == EVENT_TIMER_TICK && rztval) sendstr(rzt2210 ? "adu" : "ana");
    return 0;
}

// Reduces any non-zero state to 1 for the command text. The caller must have checked that rzt2210
// is open.
unsigned rzt_switch_state(int control) {
    int on = 0;
    GetCtrlVal(rzt2210, control, &on);
    return on ? 1u : 0u;
}

// The row gives the output and the column the value: RZT_SET_DAC_B_3 sends "DAC 2 100.0". A
// control outside the table sends nothing and returns false.
bool rzt_send_preset(int control) {
    for (int channel = 0; channel < 4; ++channel)
        for (int value = 0; value < 4; ++value)
            if (rzt_presets[channel][value] == control) {
                sendstr_fmt("DAC %d %s", channel + 1, rzt_preset_values[value]);
                return true;
            }
    return false;
}

// Sends the state the switch has after the click, for example "OUT 3 1". The result tells
// rzt2210_cb whether the control was an output or may still be a preset button.
bool rzt_send_output(int control) {
    for (int i = 0; i < 8; ++i)
        if (rzt_out[i] == control) {
            sendstr_fmt("OUT %d %u", i + 1, rzt_switch_state(control));
            return true;
        }
    return false;
}

void rzt_send_dac(int control) {
    for (int i = 0; i < 4; ++i)
        if (rzt_dac[i] == control) {
            int value = 0;
            GetCtrlVal(rzt2210, control, &value);
            sendstr_fmt("DACD %d %u", i + 1, static_cast<unsigned>(value));
        }
}

// The DAC fields are sent on each value change, everything else on commit. The commit of a DAC
// field falls into the default branch and matches neither the outputs nor the presets, so the
// value does not go out a second time.
int rzt2210_cb(int, int control, int event, void*, int, int) {
    if (!rzt2210) return 0;
    if (event == EVENT_VAL_CHANGED) {
        rzt_send_dac(control);
        return 0;
    }
    if (event != EVENT_COMMIT) return 0;
    switch (control) {
        case RZT_DLOAD: rztcfg2210_dladen(); break;
        case RZT_LOAD: rztcfg2210_laden(); break;
        case RZT_SAVE: rztcfg2210_sichern(); break;
        case RZT_ENDE: stop_rztcfg2210(); break;
        case RZT_CC: sendstr_fmt("CC 0 %u", rzt_switch_state(RZT_CC)); break;
        case RZT_LEDTEST: sendstr("SRT 0"); break;
        default:
            if (!rzt_send_output(control)) rzt_send_preset(control);
            break;
    }
    return 0;
}

// Copies a live reading into the limit field of the same channel: RZT_ADUMIN_3 takes RZT_DMS_ADU_3
// into RZT_DMS_MIN_3. Only the control changes; the record follows with rzt_take_panel.
void rzt_copy_value(const rzt_copy_row (&table)[12], int button) {
    for (const auto& row : table)
        if (row.button == button) {
            int value = 0;
            GetCtrlVal(rzt2210, row.source, &value);
            SetCtrlVal(rzt2210, row.target, value);
            return;
        }
}

void rzt2210_set_minwerte(int button) { rzt_copy_value(rzt_ctrl_min, button); }
void rzt2210_set_maxwerte(int button) { rzt_copy_value(rzt_ctrl_max, button); }

int rzt2210_dmsmin(int, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT && rzt2210) rzt2210_set_minwerte(control);
    return 0;
}

int rzt2210_dmsmax(int, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT && rzt2210) rzt2210_set_maxwerte(control);
    return 0;
}

void rzt2210_mcb(int, int, void*, int) { start_rztval(); }

// Marks the rows whose control differs from the variable, keeping marks already set, and
// takes the controls over.
void rzt_take_panel() {
    // The comparison must come before write_data, because afterwards controls and variables are
    // equal and no row would be marked. Marks already set are kept because a save also goes
    // through here, and a later download must still send those rows.
    act_param_change(rzt2210, 1, 0);
    write_data(rzt2210);
}

}  // namespace

// The dispatcher converts the received keyword to upper case, so keywords here must be upper case.
// It compares whole words, so CFGCABINE does not catch a CFGCABINEINIT line. The search stops only
// at the MENU_END row, which has to stay last.
const menu_entry rzt2210_menu[] = {
    {1, rzt_fwversion, "VERS"},
    {1, rzt_fwuversion, "FW"},
    {1, rzt_ain, "AIN"},
    {1, rzt_sum, "SUM"},
    {1, rzt_ao, "AO"},
    {1, rzt_cabine, "CFGCABINE"},
    {1, rzt_cfgain, "CFGAIN"},
    {1, rzt_cfgao, "CFGAO"},
    {1, rzt_cfgtheshold, "CFGTHRESHOLD"},
    {1, rzt_cfgkabineinit, "CFGCABINEINIT"},
    {1, rzt_endcfg, "ENDCFG"},
    {1, rzt_endcfg, "ENDCFG"},
    {1, rzt_dmsf, "DMSF"},
    {1, rzt_dacfkt, "SETDAC"},
    {1, rzt_inout, "INOUT"},
    {1, rzt_daco, "DACO"},
    {MENU_END, nullptr, nullptr},
};

// The casts compile only if the function has the parameters of its callback type, so a wrongly
// changed signature shows up here.
void rzt2210_register_callbacks() {
    tpx::RegisterCallback("rzt2210_mcb", static_cast<MenuCallbackPtr>(rzt2210_mcb));
    tpx::RegisterCallback("RZTVAL_cb", static_cast<CtrlCallbackPtr>(RZTVAL_cb));
    tpx::RegisterCallback("rzt2210_timer_cb", static_cast<CtrlCallbackPtr>(rzt2210_timer_cb));
    tpx::RegisterCallback("rzt2210_cb", static_cast<CtrlCallbackPtr>(rzt2210_cb));
    tpx::RegisterCallback("rzt2210_dmsmin", static_cast<CtrlCallbackPtr>(rzt2210_dmsmin));
    tpx::RegisterCallback("rzt2210_dmsmax", static_cast<CtrlCallbackPtr>(rzt2210_dmsmax));
}

void start_rztval() {
    if (!rztval) {
        rztval = LoadPanel(0, "dorvex.uir", RZTVAL);
        // A failed load returns a negative handle; it is put back to 0 because the handlers and
        // the dispatcher take any non-zero value for an open panel.
        if (rztval < 0) {
            rztval = 0;
            return;
        }
        DisplayPanel(rztval);
    }
    SetActivePanel(rztval);
    sendstr("\rvers");
    sendstr("cfg");
}

// The configuration panel stays: the user closes it, which releases the device from its hold.
void stop_rztval() {
    if (!rztval) return;
    DiscardPanel(rztval);
    rztval = 0;
}

// With the panel already open it is only brought to the front: no commands are sent, and entries
// being edited stay. A failed load returns before "stop 1", so the device is not held without a
// panel to release it.
void start_rztcfg2210() {
    if (rzt2210) {
        SetActivePanel(rzt2210);
        return;
    }
    rzt2210 = LoadPanel(0, "dorvex.uir", RZT);
    if (rzt2210 < 0) {
        rzt2210 = 0;
        return;
    }
    // The controls start from the variables, so that a download before the device has
    // reported sends only what the user changed.
    read_data(rzt2210);
    DisplayPanel(rzt2210);
    sendstr("cc 0 0");
    // Holds the device while it is configured. stop_rztcfg2210 sends the matching "stop 0", so the
    // panel has to be closed through that function.
    sendstr("stop 1");
    sendstr("cfg");
}

void stop_rztcfg2210() {
    if (!rzt2210) return;
    DiscardPanel(rzt2210);
    rzt2210 = 0;
    sendstr("stop 0");
}

void rztcfg2210_dladen() {
    // Comes first, since the download works from the marks and variables, not from the controls.
    rzt_take_panel();
    // The poll would come between the lines while the device takes them.
    if (rztval) SetCtrlAttribute(rztval, RZTVAL_RZTTIMER, ATTR_ENABLED, 0);
    param_download(rzt2210);
    if (rztval) SetCtrlAttribute(rztval, RZTVAL_RZTTIMER, ATTR_ENABLED, 1);
    // The marks stay: a later download sends these rows again.
    sendstr("cfg");
}

// The controls are taken over before the dialog opens. Cancelling writes no file, but the
// variables then already hold the panel's values, and the marks remain for the next download.
void rztcfg2210_sichern() {
    rzt_take_panel();
    char path[MAX_PATHNAME_LEN] = {0};
    if (FileSelectPopup("", "*.cfg", "*.cfg", "RZT Konfiguration", VAL_SAVE_BUTTON, 0, 0, 1, 1, path) <= 0) return;
    write_ini(path, CFG_NIR_RZTCFG);
}

void rztcfg2210_laden() {
    char path[MAX_PATHNAME_LEN] = {0};
    if (FileSelectPopup("", "*.cfg", "*.cfg", "RZT Konfiguration", VAL_LOAD_BUTTON, 0, 0, 1, 0, path) <= 0) return;
    // Reading a missing file would write one from the current values.
    if (access(path, R_OK) != 0 || read_ini(path, CFG_NIR_RZTCFG) < 0 || !rzt2210) return;
    // Runs between read_ini and read_data, when the variables hold the file's values and the
    // controls still show the previous ones. That difference marks the rows to download; after
    // read_data there would be none left.
    act_param_change(rzt2210, 0, 0);
    read_data(rzt2210);
}
