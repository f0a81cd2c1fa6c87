// NIR spectrometer BRQ-6670: settings and measurement commands, the spectrum as it arrives in
// "MESS" lines, and its plot as raw intensities or as absorbance against reference and dark.
#include "terminal/nir_panel.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/reply_arguments.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"

// Turns panel commits into text commands and plots the spectra the device sends back. A spectrum
// starts with a line that clears the buffer, is filled by lines carrying an index and values, and
// is evaluated and drawn at its end line. The dark and reference buttons only set a flag and
// request a measurement; the end handler then copies the finished spectrum into the matching
// buffer. Callback and reply handlers share these globals, and a panel handle of 0 means that the
// panel is closed.
nir_settings nirvar;
int nir_array[NIR_POINTS];
int nir_null_array[NIR_POINTS];
int nir_dunkel_array[NIR_POINTS];
double nir_array_double[NIR_POINTS];
int nir_pos;
int nir_null, nir_dunkel;
int messungabs, messungea;
int nir_phandle = -1;

namespace {

constexpr double NIR_PAUSE = 1.0;
constexpr double NIR_ABSOLUTE_MAX = 65535.0;

// A device number clamped to int, so that sums and differences of two stay in range.
long nir_number(const char* text, long lo, long hi) {
    // strtol gives 0 for text without a number and stops at the limits of long, so the clamp gets
    // a defined value.
    long v = std::strtol(text, nullptr, 10);
    return v < lo ? lo : (v > hi ? hi : v);
}

void nir_y_axis(double lo, double hi) { SetAxisScalingMode(nir, NIR_GRAPH, VAL_LEFT_YAXIS, VAL_MANUAL, lo, hi); }

void nir_remove_plot() {
    if (nir_phandle == -1) return;
    DeleteGraphPlot(nir, NIR_GRAPH, nir_phandle, VAL_IMMEDIATE_DRAW);
    nir_phandle = -1;
}

void nir_version() { SetCtrlVal(nir, NIR_FW, allargstr(0)); }

void mess_start() {
    // Cleared so that points no data line reaches plot as 0 instead of keeping the previous
    // spectrum's value.
    std::memset(nir_array, 0, sizeof nir_array);
    nir_pos = 0;
    nir_remove_plot();
}

// Values whose index lies outside the spectrum are dropped.
void mess_mess() {
    if (argc < 2) return;
    // The first argument is the index of the first value. With the arguments -3 10 20 30 40 50 the
    // first three values are dropped, 40 and 50 land at 0 and 1, and nir_pos becomes 2.
    long pos = nir_number(argv[0], -2L * NIR_POINTS, 2L * NIR_POINTS);
    for (int i = 1; i < argc; ++i, ++pos)
        if (pos >= 0 && pos < NIR_POINTS) nir_array[pos] = static_cast<int>(nir_number(argv[i], INT32_MIN, INT32_MAX));
    nir_pos = static_cast<int>(pos);
}

// A ratio of zero or below has no finite absorbance: the graph leaves a gap there.
void mess_ende() {
    // Both copies come before the calculation, so a new reference is plotted against itself: the
    // ratio is 1 and the absorbance 0.
    if (nir_null) {
        std::memcpy(nir_null_array, nir_array, sizeof nir_array);
        nir_null = 0;
    }
    if (nir_dunkel) {
        std::memcpy(nir_dunkel_array, nir_array, sizeof nir_array);
        nir_dunkel = 0;
    }
    for (int i = 0; i < NIR_POINTS; ++i) {
        // 64 bits, because the difference of two int values can exceed int. With reference 1100,
        // dark 100 and a reading of 200 the ratio is 100 / 1000 and the absorbance 1.0.
        int64_t r = static_cast<int64_t>(nir_null_array[i]) - nir_dunkel_array[i];
        // Reference equal to dark leaves no divisor, so such a point keeps its raw intensity even
        // in absorbance mode.
        if (messungabs || r == 0) {
            nir_array_double[i] = nir_array[i];
            continue;
        }
        int64_t measured = static_cast<int64_t>(nir_array[i]) - nir_dunkel_array[i];
        nir_array_double[i] = -std::log10(static_cast<double>(measured) / static_cast<double>(r));
    }
    if (!nir) return;
    nir_remove_plot();
    nir_phandle = PlotWaveform(nir, NIR_GRAPH, nir_array_double, NIR_POINTS, VAL_DOUBLE, 1.0, 0.0, 0.0, 1.0,
                               VAL_THIN_LINE, VAL_EMPTY_SQUARE, VAL_SOLID, 1, VAL_RED);
    // An error code becomes -1, the one value nir_remove_plot takes as "no plot".
    if (nir_phandle < 0) nir_phandle = -1;
}

void mess_rdy() {
    // Each ready reply requests the next spectrum while messungea is 1; switching it on only
    // stores the flag, so the loop begins with the next ready reply.
    if (messungea == 1) sendstr("getmw");
}

int nir_cb(int, int control, int event, void*, int, int) {
    if (!nir) return 0;
    if (event == EVENT_VAL_CHANGED && (control == NIR_YMIN || control == NIR_YMAX)) {
        write_data(nir);
        nir_y_axis(nirvar.ymin, nirvar.ymax);
        return 0;
    }
    if (event != EVENT_COMMIT) return 0;
    switch (control) {
        case NIR_ENDE:
            write_data(nir);
            stop_nir();
            break;
        case NIR_MESSUNGABS:
            GetCtrlVal(nir, NIR_MESSUNGABS, &messungabs);
            if (messungabs) nir_y_axis(0.0, NIR_ABSOLUTE_MAX);
            else nir_y_axis(nirvar.ymin, nirvar.ymax);
            break;
        case NIR_MESSUNGEA: GetCtrlVal(nir, NIR_MESSUNGEA, &messungea); break;
        case NIR_DUNKEL:
            nir_dunkel = 1;
            sendstr("getmw");
            break;
        case NIR_REFERENZ:
            nir_null = 1;
            sendstr("getmw");
            break;
        case NIR_SET:
            write_data(nir);
            sendstr_fmt("offset %i", nirvar.offset);
            // Delay holds this handler between the commands, about two seconds in all.
            Delay(NIR_PAUSE);
            sendstr_fmt("gain %i", nirvar.gain);
            Delay(NIR_PAUSE);
            sendstr_fmt("start %lf %lf 1", nirvar.blende, nirvar.frequ);
            break;
        default: break;
    }
    return 0;
}

void nir_mcb(int, int, void*, int) { start_nir(); }

}  // namespace

// The blank at the end matters: without it the data keyword would also be a prefix of the start
// and end keywords.
const menu_entry nir_menu[] = {
    {1, nir_version, "VERS "}, {1, mess_start, "MESSSTART "}, {1, mess_mess, "MESS "},
    {1, mess_ende, "MESSENDE "}, {1, mess_rdy, "RDY "}, {MENU_END, nullptr, nullptr},
};

void nir_register_callbacks() {
    tpx::RegisterCallback("nir_mcb", static_cast<MenuCallbackPtr>(nir_mcb));
    tpx::RegisterCallback("nir_cb", static_cast<CtrlCallbackPtr>(nir_cb));
}

void nir_reset() {
    std::memset(nir_array, 0, sizeof nir_array);
    std::memset(nir_null_array, 0, sizeof nir_null_array);
    std::memset(nir_dunkel_array, 0, sizeof nir_dunkel_array);
    std::memset(nir_array_double, 0, sizeof nir_array_double);
    nir_pos = nir_null = nir_dunkel = messungabs = messungea = 0;
    nir_phandle = -1;
}

void start_nir() {
    if (!nir) {
        nir = LoadPanel(0, "dorvex.uir", NIR);
        // A negative error code would count as an open panel in the tests of nir, so it is turned
        // back into 0 and a later call can try again.
        if (nir < 0) {
            nir = 0;
            return;
        }
        nir_phandle = -1;
        read_data(nir);
        nir_y_axis(nirvar.ymin, nirvar.ymax);
        DisplayPanel(nir);
        sendstr("vers");
        std::memset(nir_null_array, 0, sizeof nir_null_array);
    }
    SetActivePanel(nir);
}

void stop_nir() {
    if (!nir) return;
    sendstr("ende");
    DiscardPanel(nir);
    nir = 0;
    // The plot went with its panel, so the handle is only forgotten, not deleted.
    nir_phandle = -1;
}
