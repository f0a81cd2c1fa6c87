// Press monitor Kompresta DWN-5550: each converter knob sends its setting as it turns; Stop
// halts all three and sets the knobs back without sending; Ende stops them before closing.
#include "terminal/kompresta_panel.h"

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/serial_link.h"

// Turns panel events straight into text commands on the serial link, keeping no state but the
// panel handle. The menu opens the panel or brings it forward, and kompresta_cb handles everything
// after that. stop_kompresta only closes the panel; the stop command is sent by its caller.
int kompresta;

namespace {

// The position in this array is the converter number in the command, so the order matters: setting
// KOMPRESTA_UM_2 to 40 sends "dzu 1 40".
const int kompresta_knobs[] = {KOMPRESTA_UM_1, KOMPRESTA_UM_2, KOMPRESTA_UM_3};

int kompresta_cb(int panel, int control, int event, void*, int, int) {
    if (!kompresta || panel != kompresta) return 0;
    if (event == EVENT_VAL_CHANGED) {
        for (int n = 0; n < 3; ++n) {
            if (kompresta_knobs[n] != control) continue;
            int value = 0;
            GetCtrlVal(panel, control, &value);
            sendstr_fmt("dzu %i %i\r", n, value);
        }
        return 0;
    }
    if (event != EVENT_COMMIT) return 0;
    switch (control) {
        case KOMPRESTA_INIT: sendstr_fmt("initu\r"); break;
        case KOMPRESTA_STOP:
            sendstr_fmt("dzstop\r");
            for (int knob : kompresta_knobs) SetCtrlVal(panel, knob, 0);
            break;
        case KOMPRESTA_ENDE:
            // Sent before closing, because stop_kompresta itself sends nothing.
            sendstr_fmt("dzstop\r");
            stop_kompresta();
            break;
        default: break;
    }
    return 0;
}

void kompresta_mcb(int, int, void*, int) { start_kompresta(); }

}  // namespace

void kompresta_register_callbacks() {
    tpx::RegisterCallback("kompresta_mcb", static_cast<MenuCallbackPtr>(kompresta_mcb));
    tpx::RegisterCallback("kompresta_cb", static_cast<CtrlCallbackPtr>(kompresta_cb));
}

void start_kompresta() {
    if (!kompresta) {
        kompresta = LoadPanel(0, "dorvex.uir", KOMPRESTA);
        // Reset to 0 so that the next menu call tries to load again.
        if (kompresta < 0) {
            kompresta = 0;
            return;
        }
        DisplayPanel(kompresta);
        return;
    }
    SetActivePanel(kompresta);
}

void stop_kompresta() {
    if (!kompresta) return;
    DiscardPanel(kompresta);
    kompresta = 0;
}
