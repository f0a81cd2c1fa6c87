// Measuring amplifier HMQ-3320: identifiers 1098 + 2n and 1099 + 2n for serial number n, the
// serial text of prefix and four digits, sent half a second apart; then the next number.
#include "terminal/hmq3320_panel.h"

#include <string>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/serial_link.h"
#include "terminal/tools.h"

// Derives everything sent to an amplifier from one serial number on the panel. Opening the panel
// presets number and prefix, and set_quessel_param fills in the identifiers and the serial text;
// changes by the user run the same derivation through quess_cb. Sending reads these derived fields
// back, transmits them as four commands, then raises the number and derives again for the next
// unit. The handle quess is 0 while the panel is closed, which the callbacks and the sender check.
int quess;

namespace {

constexpr double QUESS_PAUSE = 0.5;
constexpr int QUESS_IDENT_BASE = 1098;

// The whole text of a string control, however long the user made it.
std::string quess_text(int panel, int control) {
    int length = 0;
    GetCtrlAttribute(panel, control, ATTR_STRING_TEXT_LENGTH, &length);
    // One byte more than the text holds the terminating zero that GetCtrlVal writes; the resize
    // below cuts it off again. For "U_" that means a buffer of three and a result of two.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    GetCtrlVal(panel, control, text.data());
    text.resize(static_cast<size_t>(length > 0 ? length : 0));
    return text;
}

int quess_int(int panel, int control) {
    int value = 0;
    GetCtrlVal(panel, control, &value);
    return value;
}

void quess_serial_text(int panel) {
    // Prefix "U_" and number 1 give "U_0001". Four digits are a minimum width, so 12345 would
    // appear in full.
    SetCtrlValStr(panel, QUESSEL_SNO_STR, 0, "%s%04u", quess_text(panel, QUESSEL_SNOPREF).c_str(),
                  static_cast<unsigned>(quess_int(panel, QUESSEL_SNO)));
}

int quess_cb(int panel, int control, int event, void*, int, int) {
    if (!quess || panel != quess) return 0;
    if (event == EVENT_COMMIT && control == QUESSEL_SENDEN) sende_quessel_param(panel);
    else if (event == EVENT_COMMIT && control == QUESSEL_ENDE) stop_quess();
    else if (event == EVENT_VAL_CHANGED && control == QUESSEL_SNO) set_quessel_param(panel);
    // The serial text shows what will be sent, so it follows the prefix too.
    else if (event == EVENT_VAL_CHANGED && control == QUESSEL_SNOPREF) quess_serial_text(panel);
    return 0;
}

void hmq3320_mcb(int, int, void*, int) { start_quess(); }

}  // namespace

void hmq3320_register_callbacks() {
    tpx::RegisterCallback("hmq3320_mcb", static_cast<MenuCallbackPtr>(hmq3320_mcb));
    tpx::RegisterCallback("quess_cb", static_cast<CtrlCallbackPtr>(quess_cb));
}

void start_quess() {
    if (!quess) {
        quess = LoadPanel(0, "dorvex.uir", QUESSEL);
        // A failed load must not leave a negative handle, which would count as an open panel.
        if (quess < 0) {
            quess = 0;
            return;
        }
        DisplayPanel(quess);
        SetCtrlVal(quess, QUESSEL_SNO, 1);
        SetCtrlVal(quess, QUESSEL_SNOPREF, "U_");
        set_quessel_param(quess);
    }
    SetActivePanel(quess);
}

void stop_quess() {
    if (!quess) return;
    DiscardPanel(quess);
    quess = 0;
}

void set_quessel_param(int panel) {
    const int n = quess_int(panel, QUESSEL_SNO);
    // Number 1 gives 1100 (0x044C) and 1101 (0x044D), number 2 gives 1102 and 1103, so consecutive
    // units never share an identifier.
    const int in = 2 * n + QUESS_IDENT_BASE, out = 2 * n + QUESS_IDENT_BASE + 1;
    SetCtrlVal(panel, QUESSEL_INIDENT, in);
    SetCtrlValStr(panel, QUESSEL_INIDENT_HEX, 0, "0x%04X", static_cast<unsigned>(in));
    SetCtrlVal(panel, QUESSEL_OUTIDENT, out);
    SetCtrlValStr(panel, QUESSEL_OUTIDENT_HEX, 0, "0x%04X", static_cast<unsigned>(out));
    quess_serial_text(panel);
}

void sende_quessel_param(int panel) {
    // All values are read before the first pause, so the four commands describe the same unit even
    // if the panel changes or closes during the 1.5 seconds of waiting.
    const unsigned in = static_cast<unsigned>(quess_int(panel, QUESSEL_INIDENT));
    const unsigned out = static_cast<unsigned>(quess_int(panel, QUESSEL_OUTIDENT));
    const unsigned bipolar = static_cast<unsigned>(quess_int(panel, QUESSEL_BIPOL));
    const std::string serial = quess_text(panel, QUESSEL_SNO_STR);
    sendstr_fmt("param opvpol %u\r", bipolar);
    Delay(QUESS_PAUSE);
    sendstr_fmt("param inident %u\r", in);
    Delay(QUESS_PAUSE);
    sendstr_fmt("param outident %u\r", out);
    Delay(QUESS_PAUSE);
    sendstr_fmt("param sno %s\r", serial.c_str());
    if (!quess) return;   // closed while it waited
    SetCtrlVal(panel, QUESSEL_SNO, quess_int(panel, QUESSEL_SNO) + 1);
    set_quessel_param(panel);
}
