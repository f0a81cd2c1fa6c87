// Load limiter RZT-2271: the live panel, its poll, the reply table that also fills the
// parameter record, and the strip chart of load, sensors, thresholds and relays.
#include "terminal/rzt_panel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/reply_arguments.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/rztcfg_panel.h"
#include "terminal/secret_mask.h"
#include "terminal/serial_link.h"

// Shows the load limiter's live values and collects its parameters from reply lines while rzt is
// non-zero. VAL lines update the controls and the seven chart values, then add one point to the
// strip chart. Parameter lines fill rztcfg, with their limits in rztcfg_min and rztcfg_max; the
// CCCHECK line passes them to the configuration panel and derives the number of decimals that
// later VAL lines are shown with. The two tab pages have handles of their own, which are set and
// cleared together with rzt. The timer polls unless a parameter download is running.
rzt_param rztcfg, rztcfg_min, rztcfg_max;
int col_1, col_2, col_3, col_4, col_5, col_6, col_7;
double skale;
int rzttab1;
// The latest value of each trace, kept between lines because a VAL line brings only some of them:
// load at 0, sensors at 1 and 2, thresholds at 3 and 4, relays at 5 and 6. The chart numbers its
// traces from 1, so trace t reads entry t - 1.
double rzt_graphval[7];
int rztgraph;
// Decimals for the two sensors; stellenA is the larger of both and serves the load and the
// thresholds. All stay 0 until a CCCHECK line arrives.
int stellen[2], stellenA;

namespace {

// Upper end of the chart's axis, and the measure for the height at which an energised relay is
// drawn.
double graph_maxval;
secret_mask rzt_password_reply{"BTPASSWD= "};

// More decimals than a double carries say nothing and only widen the field.
constexpr int RZT_MAX_DECIMALS = 15;

const int rzt_ctrl_sensor[] = {RZT2271_SENSOR_1, RZT2271_SENSOR_2};
const int rzt_ctrl_sensor_rela[] = {RZT2271_SENSOR_RELA_1, RZT2271_SENSOR_RELA_2};
const int rzt_ctrl_schwelle[] = {RZT2271_SCHWELLE_1, RZT2271_SCHWELLE_2};
const int rzt_ctrl_schwelle_rela[] = {RZT2271_SCHWELLE_RELA_1, RZT2271_SCHWELLE_RELA_2};
const int rzt_colour_controls[] = {RZTTAB2_COL_SUMME,   RZTTAB2_COL_CH_1,  RZTTAB2_COL_CH_2, RZTTAB2_COL_THRES_1,
                                   RZTTAB2_COL_THRES_2, RZTTAB2_COL_REL_1, RZTTAB2_COL_REL_2};

// Entry 0 is the text for no error, entry b + 1 belongs to error bit b, hence 33 entries for 32
// bits.
const char* const errorstate_str[33] = {
    "NO Error       ", "REL CENTR POS1 ", "REL CENTR POS2 ", "REL CENTR POS3 ", "REL CENTR POS4 ",
    "REL Ch1   POS1 ", "REL Ch1   POS2 ", "REL Ch1   POS3 ", "REL Ch1   POS4 ", "REL Ch2   POS1 ",
    "REL Ch2   POS2 ", "REL Ch2   POS3 ", "REL Ch2   POS4 ", "FLASH CRC      ", "SENSOR 1       ",
    "SENSOR 2       ", "THRESHOLD 1    ", "REL STATE      ", "PARAM CHECKSUM ", "PARAM VALUE    ",
    "BLUETOOTH ERROR", "ADU ERROR      ", "SUPPLY ERROR   ", "INPUT1 ERROR   ", "INPUT2 ERROR   ",
    "NET Error      ", "---------------", "---------------", "---------------", "---------------",
    "---------------", "---------------", "---------------",
};

// The argc test keeps arguments of an earlier line from matching. Arguments keep the case in which
// they were received, so "Ch1" and "OUT" must match exactly.
bool rzt_is(int index, const char* word) { return index < argc && std::strcmp(argv[index], word) == 0; }

// Argument n (from 1), when the line has it, into the target as integer (type 1) or double (4).
void getval_if(int n, int type, void* target) {
    // A value the line does not have leaves the target as it was.
    if (argc < n) return;
    if (type == CFG_INT) *static_cast<int*>(target) = static_cast<int>(std::strtol(argv[n - 1], nullptr, 10));
    else *static_cast<double*>(target) = std::atof(argv[n - 1]);
}

// A parameter reply: value, then lower and upper limit when the device sends them.
template <typename T>
void rzt_field(T rzt_param::*field) {
    // The member pointer selects the same field in all three records: "MIN0= 100 0 4000" sets min0
    // to 100 in rztcfg, 0 in rztcfg_min and 4000 in rztcfg_max. Fields must be int or double,
    // since any other type would be written as a double through the void pointer.
    int type = std::is_same_v<T, int> ? CFG_INT : CFG_DOUBLE;
    getval_if(1, type, &(rztcfg.*field));
    getval_if(2, type, &(rztcfg_min.*field));
    getval_if(3, type, &(rztcfg_max.*field));
}

// Only the first word is kept, cut to size - 1 characters, so size must be that of the array
// itself.
void rzt_text_field(char* field, size_t size) {
    if (argc >= 1) std::snprintf(field, size, "%s", argv[0]);
}

// A number is shown with the given decimals, anything else as received.
void SetCtrlValNumStr(int panel, int control, int decimals, const char* text) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != 0) {
        SetCtrlVal(panel, control, text);
        return;
    }
    // Large enough for the longest double: 309 digits, sign, point and 15 decimals make 326
    // characters.
    char shown[400];
    std::snprintf(shown, sizeof shown, "%3.*f", decimals, v);
    SetCtrlVal(panel, control, shown);
}

// The scale is read back from its control, so that must be filled before the first call. The
// argument is not used.
void skaliere_grafik(int) {
    if (!rzttab2) return;
    GetCtrlVal(rzttab2, RZTTAB2_SKALE, &graph_maxval);
    SetAxisScalingMode(rzttab2, RZTTAB2_OSZI, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0, graph_maxval);
}

void SetOsziTrace(int panel, int control) {
    // Built on each call, so the traces get the colour variables as they are now; a changed colour
    // has to be in its variable before this runs.
    const int colours[] = {col_1, col_2, col_3, col_4, col_5, col_6, col_7};
    for (int t = 1; t <= 7; ++t) {
        SetTraceAttribute(panel, control, t, ATTR_TRACE_COLOR, colours[t - 1]);
        SetTraceAttribute(panel, control, t, ATTR_PLOT_STYLE, VAL_FAT_LINE);
    }
}

// Only the exact word "OFF" counts as off. An energised relay is drawn at a quarter of the axis,
// for example at 500 on a scale of 2000, so that it stays visible whatever the scale.
void rzt_relay(int led, int trace, const char* state) {
    bool off = std::strcmp(state, "OFF") == 0;
    SetCtrlVal(rzt, led, off ? 0 : 1);
    rzt_graphval[trace - 1] = off ? 0.0 : 0.25 * graph_maxval;
}

void rzt_error(const char* code) {
    SetCtrlVal(rzttab1, RZTTAB1_ERROR, code);
    // The code is hexadecimal, and the mask keeps it to the 32 bits the text table covers where
    // unsigned long is wider.
    unsigned long bits = std::strtoul(code, nullptr, 16) & 0xFFFFFFFFul;
    if (bits == 0) {
        ResetTextBox(rzttab1, RZTTAB1_ERROR_TXT, errorstate_str[0]);
        return;
    }
    std::string text;
    // One line of text for each bit set: 6000 has bits 13 and 14, which gives SENSOR 1 and SENSOR
    // 2.
    for (int bit = 0; bit < 32; ++bit)
        if (bits & (1ul << bit)) text += std::string(errorstate_str[bit + 1]) + "\r";
    ResetTextBox(rzttab1, RZTTAB1_ERROR_TXT, text.c_str());
}

void rzt_val() {
    if (!rzt || argc < 1) return;
    if (rzt_is(0, "LOAD")) {
        SetCtrlValNumStr(rzt, RZT2271_SUMME, stellenA, argv[2]);
        SetCtrlValNumStr(rzt, RZT2271_SUMME_RELA, stellenA, argv[3]);
        // The chart takes the whole-number part only, while the control shows the decimals.
        rzt_graphval[0] = std::atoi(argv[2]);
    } else if (rzt_is(0, "THRES") || rzt_is(0, "SENSOR")) {
        bool thres = rzt_is(0, "THRES");
        int n = std::atoi(argv[1]);
        // The channel indexes arrays of two, so any other number ends the handler before the first
        // access.
        if (n < 1 || n > 2) return;
        int decimals = thres ? stellenA : stellen[n - 1];
        SetCtrlValNumStr(rzt, (thres ? rzt_ctrl_schwelle : rzt_ctrl_sensor)[n - 1], decimals, argv[2]);
        SetCtrlValNumStr(rzt, (thres ? rzt_ctrl_schwelle_rela : rzt_ctrl_sensor_rela)[n - 1], decimals, argv[3]);
        // Sensor 1 lands at index 1 and threshold 2 at index 4, matching the trace order.
        rzt_graphval[(thres ? 3 + n : 1 + n) - 1] = std::atoi(argv[2]);
    } else if (rzt_is(0, "TOLERANCE")) {
        SetCtrlVal(rzt, RZT2271_TOLERANZ, allargstr(2));
    } else if (rzt_is(0, "STATUS")) {
        // The relay states follow as pairs of name and state: in "STATUS x Ch1 ON Ch2 OFF" the
        // names are arguments 2 and 4, the states 3 and 5.
        if (rzt_is(2, "OUT")) {
            SetCtrlVal(rzt, RZT2271_RELAIS_1, 0);
            SetCtrlVal(rzt, RZT2271_RELAIS_2, 0);
        }
        if (rzt_is(2, "Ch1")) rzt_relay(RZT2271_RELAIS_1, 6, argv[3]);
        if (rzt_is(4, "Ch2")) rzt_relay(RZT2271_RELAIS_2, 7, argv[5]);
    } else if (rzt_is(0, "ERROR")) {
        rzt_error(argv[2]);
    } else {
        // An unknown word leaves here, so it adds no point to the chart.
        return;
    }
    // Each line handled above adds one point to all seven traces, with the last known value for
    // those it did not bring. While the chart is halted the values are still stored.
    if (rztgraph == 1 && rzttab2) PlotStripChart(rzttab2, RZTTAB2_OSZI, rzt_graphval, 7, 0, 0, VAL_DOUBLE);
}

void rzt_version() {
    if (rzttab1) SetCtrlVal(rzttab1, RZTTAB1_VERSION, allargstr(0));
}

void rzt_min0() { rzt_field(&rzt_param::min0); }
void rzt_max0() { rzt_field(&rzt_param::max0); }
void rzt_phys0() { rzt_field(&rzt_param::phys0); }
void rzt_fakt0() { rzt_field(&rzt_param::fakt0); }
void rzt_span0() { rzt_field(&rzt_param::span0); }
void rzt_mindigit0() { rzt_field(&rzt_param::mindigit0); }
void rzt_maxdigit0() { rzt_field(&rzt_param::maxdigit0); }
void rzt_min1() { rzt_field(&rzt_param::min1); }
void rzt_max1() { rzt_field(&rzt_param::max1); }
void rzt_phys1() { rzt_field(&rzt_param::phys1); }
void rzt_fakt1() { rzt_field(&rzt_param::fakt1); }
void rzt_span1() { rzt_field(&rzt_param::span1); }
void rzt_mindigit1() { rzt_field(&rzt_param::mindigit1); }
void rzt_maxdigit1() { rzt_field(&rzt_param::maxdigit1); }
void rzt_mode() { rzt_field(&rzt_param::mode); }
void rzt_maxtol() { rzt_field(&rzt_param::maxtol); }
void rzt_filter() { rzt_field(&rzt_param::filter); }
void rzt_hyst() { rzt_field(&rzt_param::hyst); }
void rzt_totzeit() { rzt_field(&rzt_param::totzeit); }
void rzt_outcfg0() { rzt_field(&rzt_param::outcfg0); }
void rzt_outcfg1() {
    rzt_field(&rzt_param::outcfg1);
    skaliere_grafik(1);
}
void rzt_btpasswd() { rzt_text_field(rztcfg.btpassword, sizeof rztcfg.btpassword); }
void rzt_einheit() { rzt_text_field(rztcfg.einheit, sizeof rztcfg.einheit); }
void rzt_btkenn() { rzt_text_field(rztcfg.btkennung, sizeof rztcfg.btkennung); }

// Works on the parameters received so far, so the PHYS and FAKT lines must come before this one
// for the decimals to fit.
void rzt_cccheck() {
    getval_if(1, CFG_INT, &rztcfg.cccheck);
    if (rztc) read_data(rztc);
    stellen[0] = get_stellen(rztcfg.phys0 * rztcfg.fakt0);
    stellen[1] = get_stellen(rztcfg.phys1 * rztcfg.fakt1);
    stellenA = stellen[0] > stellen[1] ? stellen[0] : stellen[1];
}

// After a RESET line the version and parameters are requested again, as when the panel opens.
void rzt_reset() {
    sendstr("ver");
    sendstr("param");
}

void rzt_event() {
    if (!rzttab1) return;
    // The line end is added after the cut, so that a shortened entry still ends its line.
    std::string entry = std::string(allargstr(0)).substr(0, RZT_EVENT_ENTRY) + "\r";
    SetCtrlVal(rzttab1, RZTTAB1_EVENT, entry.c_str());
}

int cb_rzt(int panel, int control, int event, void*, int, int) {
    if (panel == rzt && event == EVENT_COMMIT) {
        switch (control) {
            case RZT2271_CFG: rztc_start(); break;
            case RZT2271_ENDE:
                // The scale and colours are saved first, because rzt_stop discards the tab page
                // that holds their controls.
                write_data(rzttab2);
                rzt_stop();
                break;
            case RZT2271_TARA: sendstr("tara 0"); break;
            default: break;
        }
    } else if (panel == rzttab2 && event == EVENT_COMMIT) {
        switch (control) {
            case RZTTAB2_CLRGRAPH: ClearStripChart(rzttab2, RZTTAB2_OSZI); break;
            case RZTTAB2_HALTGRAPH: rztgraph = 0; break;
            case RZTTAB2_STARTGRAPH: rztgraph = 1; break;
            default: break;
        }
    } else if (panel == rzttab2 && event == EVENT_VAL_CHANGED) {
        if (control == RZTTAB2_SKALE) {
            skaliere_grafik(1);
        } else {
            for (int c : rzt_colour_controls)
                if (c == control) {
                    // The new colour must reach its variable first, since SetOsziTrace reads the
                    // variables and not the controls.
                    write_data(rzttab2);
                    SetOsziTrace(rzttab2, RZTTAB2_OSZI);
                }
        }
    }
    return 0;
}

int rzt_timer_cb(int, int, int event, void*, int, int) {
    // No poll during a parameter download, so it does not come between the parameter lines. With
    // the configuration panel open, "adu" is requested instead of "aval".
    if (event == EVENT_TIMER_TICK && rzt && !paramdownload) sendstr(rztc ? "adu" : "aval");
    return 0;
}

void rzt_mcb(int, int, void*, int) { rzt_start(); }

}  // namespace

// The blank that ends each keyword is not compared; the dispatcher itself requires one after the
// word. "MIN0= 100" therefore matches, while "MIN0=100" does not.
const menu_entry rzt_menu[] = {
    {1, rzt_version, "VER "},         {1, rzt_val, "VAL "},
    {1, rzt_min0, "MIN0= "},          {1, rzt_max0, "MAX0= "},
    {1, rzt_phys0, "PHYS0= "},        {1, rzt_fakt0, "FAKT0= "},
    {1, rzt_span0, "SPAN0= "},        {1, rzt_mindigit0, "MINDIGIT0= "},
    {1, rzt_maxdigit0, "MAXDIGIT0= "}, {1, rzt_min1, "MIN1= "},
    {1, rzt_max1, "MAX1= "},          {1, rzt_phys1, "PHYS1= "},
    {1, rzt_fakt1, "FAKT1= "},        {1, rzt_span1, "SPAN1= "},
    {1, rzt_mindigit1, "MINDIGIT1= "}, {1, rzt_maxdigit1, "MAXDIGIT1= "},
    {1, rzt_mode, "MODE= "},          {1, rzt_maxtol, "MAXTOL= "},
    {1, rzt_btpasswd, "BTPASSWD= "},  {1, rzt_einheit, "EINHEIT= "},
    {1, rzt_filter, "FILTER= "},      {1, rzt_hyst, "HYST= "},
    {1, rzt_totzeit, "TOTZ= "},       {1, rzt_btkenn, "BTKENN= "},
    {1, rzt_cccheck, "CCCHECK= "},    {1, rzt_outcfg0, "OUTMODE0= "},
    {1, rzt_outcfg1, "OUTMODE1= "},   {1, rzt_reset, "RESET "},
    {1, rzt_event, "EVENT "},         {1, rztc_adu, "ADU: "},
    {MENU_END, nullptr, nullptr},
};

void rzt_register_callbacks() {
    tpx::RegisterCallback("rzt_mcb", static_cast<MenuCallbackPtr>(rzt_mcb));
    tpx::RegisterCallback("cb_rzt", static_cast<CtrlCallbackPtr>(cb_rzt));
    tpx::RegisterCallback("rzt_timer_cb", static_cast<CtrlCallbackPtr>(rzt_timer_cb));
    rztcfg_register_callbacks();
}

void rzt_start() {
    if (!rzt) {
        rzt = LoadPanel(0, "dorvex.uir", RZT2271);
        if (rzt < 0) {
            rzt = 0;
            return;
        }
        GetPanelHandleFromTabPage(rzt, RZT2271_TAB, 0, &rzttab1);
        GetPanelHandleFromTabPage(rzt, RZT2271_TAB, 1, &rzttab2);
        rzt_password_reply.reset();
        read_data(rzt);
        // Must come before skaliere_grafik, which reads the scale from the control filled here.
        read_data(rzttab2);
        SetOsziTrace(rzttab2, RZTTAB2_OSZI);
        skaliere_grafik(1);
        DisplayPanel(rzt);
        sendstr("ver");
        sendstr("param");
    }
    SetActivePanel(rzt);
}

void rzt_stop() {
    if (!rzt) return;
    DiscardPanel(rzt);
    // The tab handles end with their panel. They are cleared as well because several handlers test
    // only rzttab1 or rzttab2.
    rzt = rzttab1 = rzttab2 = 0;
}

int get_stellen(double range) {
    double x = range / 4000.0;
    int decimals = 0;
    while (x > 0.0 && x < 0.99 && decimals < RZT_MAX_DECIMALS) {
        x *= 10;
        ++decimals;
    }
    return decimals;
}

// Works in place on the copy comcb makes for display and recordings, and comcb ends the text at
// the count returned. With the panel closed the bytes pass unchanged and the mask starts afresh,
// so that nothing carries over into the next session.
int rzt_mask_password(char* bytes, int count) {
    if (!rzt) {
        rzt_password_reply.reset();
        return count;
    }
    return rzt_password_reply.apply(bytes, count);
}
