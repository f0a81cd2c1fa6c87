// Handshake-line test panel: on every timer tick the slides set, clear or toggle DTR and RTS,
// and the LEDs show CTS, DSR, RING and RLSD of the port named in the settings.
#include "terminal/handshake_panel.h"

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/serial_link.h"

int pinfen;
unsigned int pin_tick;

namespace {

constexpr int SLIDE_SET = 0, SLIDE_CLEARED = 1;   // 2: toggling

int slide_level(int control) {
    int slide = SLIDE_SET;
    GetCtrlVal(pinfen, control, &slide);
    if (slide == SLIDE_SET) return 1;
    if (slide == SLIDE_CLEARED) return 0;
    return pin_tick % 2 == 1 ? 1 : 0;
}

int ignore_slide(int, int, int, void*, int, int) { return 0; }

void pintest_menu(int, int, void*, int) { PintestStart(); }

}  // namespace

void handshake_register_callbacks() {
    tpx::RegisterCallback("PintestStart", static_cast<MenuCallbackPtr>(pintest_menu));
    tpx::RegisterCallback("pintimer_cb", static_cast<CtrlCallbackPtr>(pintimer_cb));
    tpx::RegisterCallback("Pintest_OK", static_cast<CtrlCallbackPtr>(Pintest_OK));
    tpx::RegisterCallback("cb_sda", static_cast<CtrlCallbackPtr>(ignore_slide));
    tpx::RegisterCallback("cb_scl", static_cast<CtrlCallbackPtr>(ignore_slide));
}

void PintestStart() {
    if (pinfen) {
        SetActivePanel(pinfen);
        return;
    }
    pinfen = LoadPanel(0, "dorvex.uir", PIN);
    if (pinfen < 0) {
        pinfen = 0;
        return;
    }
    DisplayPanel(pinfen);
    SetCtrlAttribute(pinfen, PIN_PINTIMER, ATTR_ENABLED, 1);
}

void setSDA(int level) { ComSetEscape(comport, level ? SETDTR : CLRDTR); }
void setSCL(int level) { ComSetEscape(comport, level ? SETRTS : CLRRTS); }

int pintimer_cb(int, int, int event, void*, int, int) {
    if (event != EVENT_TIMER_TICK || !pinfen) return 0;
    ++pin_tick;
    setSDA(slide_level(PIN_DTR));
    setSCL(slide_level(PIN_RTS));
    // A closed or missing port answers with a negative code, which is no line at all.
    int status = GetComLineStatus(comport);
    if (status < 0) status = 0;
    SetCtrlVal(pinfen, PIN_CTS, (status & MS_CTS_ON) ? 1 : 0);
    SetCtrlVal(pinfen, PIN_DSR, (status & MS_DSR_ON) ? 1 : 0);
    SetCtrlVal(pinfen, PIN_RING, (status & MS_RING_ON) ? 1 : 0);
    SetCtrlVal(pinfen, PIN_RLSD, (status & MS_RLSD_ON) ? 1 : 0);
    return 0;
}

int Pintest_OK(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !pinfen) return 0;
    SetCtrlAttribute(pinfen, PIN_PINTIMER, ATTR_ENABLED, 0);
    DiscardPanel(pinfen);
    pinfen = 0;
    return 0;
}
