// Modem connection over the main port: PIN, initialisation, dialling and waiting one step per
// terminal timer tick, replies through the modem reply table, hang-up by button or time-out.
#include "terminal/modem.h"

#include <cctype>
#include <cstring>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/device_settings.h"
#include "terminal/dorvex_main.h"
#include "terminal/reply_arguments.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/secret_mask.h"
#include "terminal/serial_link.h"
#include "terminal/tools.h"

// Runs a dial-up as a state machine in modemstatus, which modem_zyklus advances while reply
// handlers and the hang-up button change it between calls. States 1 to 4 query the PIN, send it,
// initialise and dial; 5 counts modemwait down, 6 and 7 lead to 0, the connected state. State 10
// hangs up with an error message, 11 without one. modembetrieb marks the whole session and also
// switches the masking of the echoed PIN.
int modemwait;

const menu_entry dwn5570_menu[] = {
    {1, modem_handle, "NO"},
    {1, modem_handle_connect, "CONNECT"},
    {1, modem_handle_cpin, "+CPIN:"},
    {MENU_END, nullptr, nullptr},
};

namespace {

constexpr int MODEM_WAIT_TICKS = 60;
constexpr const char* PIN_COMMAND = "AT+CPIN=";

// The echo scanner: how much of "AT+CPIN=" the stream has just shown, and whether the PIN runs.
secret_mask pin_echo{PIN_COMMAND};

void modem_off() {
    modembetrieb = 0;
    SetCtrlAttribute(mainpanel, DX_AUFLEGEN, ATTR_VISIBLE, 0);
    SetCtrlVal(mainpanel, DX_MODEM, "");
}

void hang_up(bool report) {
    sendstr_onl("+++");
    // The modem takes "+++" as an escape to command mode only when silence follows it, so ATH has
    // to wait.
    Delay(2.5);
    sendstr("ATH");
    modemstatus = 0;
    if (report) MyMessagePopup("Fehler", "Keine Verbindung zur gewählten Nummer\r\"%s\"", anrufnummer);
    modem_off();
}

void trim_blanks(char* text) {
    // Only blanks at the ends go: "  0123 45 " becomes "0123 45", and a text of blanks alone
    // becomes empty.
    size_t start = 0, length = std::strlen(text);
    while (start < length && text[start] == ' ') ++start;
    while (length > start && text[length - 1] == ' ') --length;
    std::memmove(text, text + start, length - start);
    text[length - start] = 0;
}

}  // namespace

void modem_register_callbacks() { tpx::RegisterCallback("modem_cb", static_cast<CtrlCallbackPtr>(modem_cb)); }

int start_modem(int port) {
    modem_dlg = LoadPanel(0, "dorvex.uir", MODEM);
    if (modem_dlg < 0) {
        modem_dlg = 0;
        // A panel that cannot be loaded counts as a refusal, so modem_menu starts nothing.
        return 0;
    }
    SetCtrlValStr(modem_dlg, MODEM_INFO, 0, "Anschluss COM%u!\rSoll die Verbindung über dieses Modem hergestellt werden?",
                  port);
    DisplayPanel(modem_dlg);
    read_data(modem_dlg);
    InstallPopup(modem_dlg);
    int panel = 0, control = 0, answer = -1;
    while (answer < 0) {
        // The loop holds the caller until one of the two buttons is pressed; other events are
        // passed over.
        if (GetUserEvent(1, &panel, &control) != EVENT_COMMIT || panel != modem_dlg) continue;
        if (control == MODEM_JA) answer = 1;
        else if (control == MODEM_ABBRUCH) answer = 0;
    }
    // Cancelling skips write_data. The number is trimmed here because modem_zyklus puts it into
    // the dial command as it stands.
    if (answer == 1) {
        write_data(modem_dlg);
        trim_blanks(anrufnummer);
    }
    DiscardPanel(modem_dlg);
    modem_dlg = 0;
    return answer;
}

void modem_menu() {
    if (!start_modem(comport)) return;
    // A partly matched echo from an earlier session must not carry over into this one.
    pin_echo.reset();
    modembetrieb = 1;
    modemstatus = 1;
    SetCtrlAttribute(mainpanel, DX_AUFLEGEN, ATTR_VISIBLE, 1);
}

void modem_zyklus() {
    switch (modemstatus) {
        case 1:
            // Without a PIN, states 1 and 2 send nothing but still take one step each, so dialling
            // comes with the fourth call.
            if (pinea) sendstr_fmt("AT+CPIN?");
            modemstatus = 2;
            break;
        case 2:
            if (pinea) sendstr_fmt("AT+CPIN=%s", pin);
            modemstatus = 3;
            break;
        case 3:
            // ATX3 lets the modem dial without waiting for a dial tone, ATX4 makes it insist on
            // one.
            sendstr(freizeichen == 0 ? "ATX3" : "ATX4");
            SetCtrlVal(mainpanel, DX_MODEM, "Modem INIT");
            modemstatus = 4;
            break;
        case 4:
            sendstr_fmt("ATD%s", anrufnummer);
            modemwait = MODEM_WAIT_TICKS;
            SetCtrlValStr(mainpanel, DX_MODEM, 0, "Wähle: %s", anrufnummer);
            modemstatus = 5;
            break;
        case 5:
            // From 60 the count reaches 0 on the sixtieth call in this state; the next call hangs
            // up.
            if (modemwait > 0) --modemwait;
            SetCtrlValStr(mainpanel, DX_MODEM, 0, "Warte: %u", modemwait);
            if (modemwait == 0) modemstatus = 10;
            break;
        case 6: modemstatus = 7; break;
        case 7: modemstatus = 0; break;
        case 10: hang_up(true); break;
        case 11: hang_up(false); break;
        default: break;   // 0: connected
    }
}

int modem_cb(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || modembetrieb != 1) return 0;
    // Hanging up an established connection is silent, breaking off a dialling attempt reports the
    // failed number. The work itself happens in the next modem_zyklus call.
    modemstatus = modemstatus == 0 ? 11 : 10;
    return 0;
}

void modem_handle() {
    // Other replies beginning with NO leave the state alone.
    if (std::strcmp(argv[0], "DIALTONE") != 0) return;
    MyMessagePopup("Fehler", "Modem bekommt kein Freizeichen");
    modemstatus = 0;
    modem_off();
}

void modem_handle_connect() {
    // Only a connection being waited for counts: a late CONNECT must not restart the sequence.
    if (modemstatus != 5) return;
    ++modemstatus;
    SetCtrlValStr(mainpanel, DX_MODEM, 0, "CONNECT: %s", getallarg(0));
}

void modem_handle_cpin() {
    // A READY reply skips state 2, so the PIN is not sent to a card that does not ask for it.
    if (modemstatus == 2 && std::strstr(getallarg(0), "READY")) modemstatus = 3;
}

int modem_mask_pin(char* bytes, int count) {
    if (!modembetrieb) {
        pin_echo.reset();
        return count;
    }
    return pin_echo.apply(bytes, count);
}
