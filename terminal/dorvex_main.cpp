// Main program: start-up, the main panel's callbacks and menu bar, the settings and
// information panels, the controller family, the customer edition and the exit sequence.
#include "terminal/dorvex_main.h"
#include "terminal/firmware_panel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/device_settings.h"
#include "terminal/directory_browser.h"
#include "terminal/dwn5500_panel.h"
#include "terminal/dwn5570_panel.h"
#include "terminal/rzt_panel.h"
#include "terminal/handshake_panel.h"
#include "terminal/hmq3320_panel.h"
#include "terminal/kompresta_panel.h"
#include "terminal/modem.h"
#include "terminal/nir_panel.h"
#include "terminal/pga_panel.h"
#include "terminal/recordings.h"
#include "terminal/rzt2210_panel.h"
#include "terminal/serial_link.h"
#include "terminal/terminal_window.h"
#include "terminal/tools.h"

// Brings the program up, runs its event loop and takes it down again. dorvex_start loads the main
// panel, reads the settings and applies them to the timer, the menu bar and the port; dorvex_run
// then stays in the event loop, where the callbacks defined here do the work until pgende ends it.
// The panel handles are shared state and double as open flags: 0 means closed, so a failed load
// and a discard both have to put 0 back.
int mainpanel;
int mbt_mbar;
// Panel size as of the last size event, the base from which cb_dorvex works out how far the
// splitters move.
int dxWidth, dxHeight;
int postHandle;
int p_config;
int infofen;
// 1 selects the 89C51 family; setController treats every other value as AVR.
int controller_family;
// Path of the firmware file, at most 259 characters plus the terminator. It comes from the command
// line or from the file dialog in FW8051DL, and fw51_update loads it again without asking.
char avr_file[260];
int komma = 1;
// Edition switches, on only at the value 1. hw_brixta decides whether the extra buttons of
// SetBrixtaVisible appear; the others decide whether a device keeps its menu item.
int hw_dwn5500, hw_brq6670, hw_pga308, hw_twlb, hw_brixta, hw_rzt2271, hw_dwn5570, hw_rzt2210, hw_hmq3320,
    hw_dwn5550;

namespace {

constexpr const char* UIR = "dorvex.uir";
// A plain literal shown in the information panel; nothing derives it from the build, so a new
// release needs it edited by hand.
constexpr const char* VERSION_TEXT = "Version V1.3 Feb 26 2014 13:45:16";

// Ties each callback name to its function. dorvex_start calls this before its first LoadPanel, so
// the names are known when a panel is loaded. The casts make the compiler reject a function whose
// signature does not fit its panel, control or menu role.
void register_callbacks() {
    handshake_register_callbacks();
    modem_register_callbacks();
    dir_register_callbacks();
    dwn5500_register_callbacks();
    dwn5570_register_callbacks();
    nir_register_callbacks();
    pga_register_callbacks();
    hmq3320_register_callbacks();
    kompresta_register_callbacks();
    rzt2210_register_callbacks();
    rzt_register_callbacks();
    tpx::RegisterCallback("cb_dorvex", static_cast<PanelCallbackPtr>(cb_dorvex));
    tpx::RegisterCallback("CBF_CB", static_cast<CtrlCallbackPtr>(CBF_CB));
    tpx::RegisterCallback("CBF_BT_CMD", static_cast<CtrlCallbackPtr>(CBF_BT_CMD));
    tpx::RegisterCallback("CONFIG_BUTTON", static_cast<CtrlCallbackPtr>(CONFIG_BUTTON));
    tpx::RegisterCallback("cb_infoend", static_cast<CtrlCallbackPtr>(cb_infoend));
    tpx::RegisterCallback("setBaud", static_cast<CtrlCallbackPtr>(setBaud));
    tpx::RegisterCallback("cb_termtimer", static_cast<CtrlCallbackPtr>(cb_termtimer));
    tpx::RegisterCallback("cb_macro", static_cast<CtrlCallbackPtr>(cb_macro));
    tpx::RegisterCallback("CBF_MBT", static_cast<MenuCallbackPtr>(CBF_MBT));
    tpx::RegisterCallback("CBF_Info", static_cast<MenuCallbackPtr>(CBF_Info));
    tpx::RegisterCallback("mcb_termende", static_cast<MenuCallbackPtr>(mcb_termende));
    tpx::RegisterCallback("Atmel_cb", static_cast<MenuCallbackPtr>(Atmel_cb));
    tpx::RegisterCallback("mbt_macro", static_cast<MenuCallbackPtr>(mbt_macro));
    tpx::RegisterCallback("mbt_steuer", static_cast<MenuCallbackPtr>(mbt_steuer));
    tpx::RegisterCallback("mbt_crlf", static_cast<MenuCallbackPtr>(mbt_crlf));
    firmware_register_callbacks();
}

// A settings file that could not be read whole is kept beside the new one, so that
// writing the settings at the end loses nothing of it.
void report_damaged_settings(int result) {
    std::error_code error;
    // The error_code overload reports a failed copy through its argument instead of throwing, so
    // start-up goes on. An earlier .bak is overwritten.
    std::filesystem::copy_file(DORVEX_INI, std::string(DORVEX_INI) + ".bak",
                               std::filesystem::copy_options::overwrite_existing, error);
    MyMessagePopup("Warnung",
                   "Die Einstellungsdatei %s ist beschädigt (Fehler %d).\n"
                   "Nicht lesbare Einstellungen behalten ihre Voreinstellung.\n"
                   "Die alte Datei ist als %s.bak gesichert.",
                   DORVEX_INI, result, DORVEX_INI);
}

void prune_device_menu() {
    // Pairs each switch with its menu item; a new device needs a row here, or its item stays in
    // the menu whatever its switch says.
    struct { int* on; int item; } devices[] = {
        {&hw_dwn5500, MBT_HARDWARE_DWN5500}, {&hw_brq6670, MBT_HARDWARE_NIR},
        {&hw_pga308, MBT_HARDWARE_PGA},      {&hw_twlb, MBT_HARDWARE_LOGAUFZ},
        {&hw_rzt2271, MBT_HARDWARE_RZT2271}, {&hw_dwn5570, MBT_HARDWARE_DWN5570},
        {&hw_rzt2210, MBT_HARDWARE_RZT2210}, {&hw_hmq3320, MBT_HARDWARE_HMQ3320},
        {&hw_dwn5550, MBT_HARDWARE_KOMPRESTA},
    };
    // Items are discarded, not dimmed, so this has to run after read_ini has settled the switches;
    // setting one to 1 later does not bring its item back.
    for (auto& d : devices)
        if (*d.on != 1) DiscardMenuItem(mbt_mbar, d.item);
}

// Hot while it takes the focus, an indicator again afterwards: the box shows what the port
// receives; typed keys go to the panel's callback, never into the box.
void focus_terminal(int panel, int control) {
    SetCtrlAttribute(panel, control, ATTR_CTRL_MODE, VAL_HOT);
    SetActiveCtrl(panel, control);
    SetCtrlAttribute(panel, control, ATTR_CTRL_MODE, VAL_INDICATOR);
}

}  // namespace

int dorvex_start(int argc, char** argv) {
    // Both ends come before any window could say it: the reason goes to standard error.
    if (!InitTPXRTE(nullptr, argv, nullptr)) {
        // An unset and an empty DISPLAY get the same message, because neither names a server that
        // could have failed to answer.
        const char* display = std::getenv("DISPLAY");
        if (display && *display)
            std::fprintf(stderr,
                         "dorvex: Keine grafische Anzeige gefunden (unter DISPLAY=%s antwortet kein X-Server). "
                         "dorvex braucht eine grafische Oberfläche.\n",
                         display);
        else
            std::fputs("dorvex: Keine grafische Anzeige gefunden (DISPLAY ist nicht gesetzt). "
                       "dorvex braucht eine grafische Oberfläche.\n",
                       stderr);
        return -1;
    }
    // Defaults come before read_ini, so a setting that the file lacks or that cannot be read still
    // has a usable value.
    cfgvar_defaults();
    register_callbacks();
    mainpanel = LoadPanel(0, UIR, DX);
    if (mainpanel < 0) {
        std::fprintf(stderr, "dorvex: Das Hauptfenster (Panel %d) lässt sich nicht aus %s laden (Fehler %d).\n", DX,
                     UIR, mainpanel);
        // LoadPanel reports failure as a negative number, which must not stay behind as a handle.
        mainpanel = 0;
        return -1;
    }
    DisplayPanel(mainpanel);
    // Records the size as loaded; without it the first size event would move the splitters by the
    // whole panel size instead of the change.
    GetPanelAttribute(mainpanel, ATTR_WIDTH, &dxWidth);
    GetPanelAttribute(mainpanel, ATTR_HEIGHT, &dxHeight);

    // Has to come before the steps below, which apply the interval, decimal symbol, CR/LF mark,
    // controller family and device switches.
    int settings = read_ini(DORVEX_INI, 255);
    if (settings != 0) report_damaged_settings(settings);

    // Follows read_ini, so a path given on the command line is not replaced by anything read from
    // the settings. A longer path is cut to fit avr_file.
    if (argc > 1) std::snprintf(avr_file, sizeof avr_file, "%s", argv[1]);

    // The setting is in milliseconds and the attribute in seconds: 50 becomes 0.05. The divisor
    // 1000.0 keeps the fraction that an integer division would drop.
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_INTERVAL, timerintervall / 1000.0);
    if (komma == 1) SetSystemAttribute(ATTR_USE_LOCALIZED_DECIMAL_SYMBOL, 1);

    postHandle = 0;
    InstallWinMsgCallback(mainpanel, WM_DEVICECHANGE, GeraeteCallback, VAL_MODE_IN_QUEUE, nullptr, &postHandle);

    mbt_mbar = GetPanelMenuBar(mainpanel);
    SetMenuBarAttribute(mbt_mbar, MBT_KONFIGUR_CRLF, ATTR_CHECKED, crcf);

    set_baud();
    setController();

    // Remembers the configured port before the port list is built and searched.
    last_used_com = comport;
    comports_init();
    suche_com(mainpanel, 0, 1);

    start_term();
    prune_device_menu();

    FileHistory("");
    for (const char* last : last_files)
        if (last[0]) FileHistory(last);

    if (hw_brixta == 1) SetBrixtaVisible(1);
    return 0;
}

int dorvex_run() {
    // Returns once pgende has called QuitUserInterface. The panel and the port list are released
    // only now, when no callback can be using them any more.
    RunUserInterface();
    DiscardPanel(mainpanel);
    mainpanel = 0;
    comports_free();
    return 0;
}

void pgende() {
    // Hanging up needs the open port, so the modem is dealt with before stopkomm.
    if (isinit) {
        if (modembetrieb) {
            // "+++" switches the modem from data to command mode and "ath" hangs up; the pause
            // keeps the command apart from the escape sequence.
            sendstr("+++");
            Delay(0.1);
            sendstr("ath\r");
            modemstatus = 0;
            SetCtrlVal(mainpanel, DX_MODEM, "");
        }
        stopkomm();
    }
    recordings_stop_all();
    // Settings are saved while the main panel still exists; dorvex_run discards it only after the
    // event loop has ended.
    write_ini(DORVEX_INI, 255);
    QuitUserInterface(0);
}

void setController() {
    // Both marks are cleared first, so exactly one is set afterwards, whichever family was active
    // before.
    SetMenuBarAttribute(mbt_mbar, MBT_KONFIGUR_P89C51, ATTR_CHECKED, 0);
    SetMenuBarAttribute(mbt_mbar, MBT_KONFIGUR_AVR, ATTR_CHECKED, 0);
    if (controller_family == 1) {
        SetMenuBarAttribute(mbt_mbar, MBT_KONFIGUR_P89C51, ATTR_CHECKED, 1);
        SetCtrlAttribute(mainpanel, DX_AVR, ATTR_LABEL_TEXT, "__AT89C51-Loader [F1]");
        SetCtrlAttribute(mainpanel, DX_AVRUPDATE, ATTR_LABEL_TEXT, "AT89C51-__Update [F2]");
    } else {
        SetMenuBarAttribute(mbt_mbar, MBT_KONFIGUR_AVR, ATTR_CHECKED, 1);
        SetCtrlAttribute(mainpanel, DX_AVR, ATTR_LABEL_TEXT, "__AVR-Loader [F1]");
        SetCtrlAttribute(mainpanel, DX_AVRUPDATE, ATTR_LABEL_TEXT, "AVR-__Update [F2]");
    }
}

void SetBrixtaVisible(int flag) {
    const int controls[] = {DX_BT_K12, DX_BT_K42, DX_BT_K92, DX_BT_K124, DX_BT_K136, DX_BT_K60,
                            DX_BT_K108, DX_BT_K116, DX_BT_K20, DX_BT_K, DX_BT_VERS, DX_BT_QUIT,
                            DX_AVRUPDATE_4460, DX_AVRUPDATE_4470, DX_TEXTMSG, DX_DECORATION};
    // flag goes straight into ATTR_VISIBLE: 1 shows the whole group, 0 hides it.
    for (int control : controls) SetCtrlAttribute(mainpanel, control, ATTR_VISIBLE, flag);
}

void einstellungen_show() {
    // At most one settings panel exists: a second call brings the open one forward and keeps what
    // the user has typed, since read_data is not run again.
    if (p_config) {
        SetActivePanel(p_config);
        return;
    }
    p_config = LoadPanel(0, UIR, CONFIG);
    if (p_config < 0) {
        // A negative handle would count as open and block every later attempt.
        p_config = 0;
        return;
    }
    DisplayPanel(p_config);
    read_data(p_config);
}

void start_info() {
    // Leaves an open information panel as it is; cb_infoend sets the handle to 0 and so allows the
    // next one.
    if (infofen) return;
    infofen = LoadPanel(0, UIR, INFO);
    if (infofen < 0) {
        infofen = 0;
        return;
    }
    SetCtrlVal(infofen, INFO_VERSION, VERSION_TEXT);
    SetCtrlVal(infofen, INFO_FIRMWARE, "");
    DisplayPanel(infofen);
}

int cb_dorvex(int panel, int event, void*, int eventData1, int) {
    switch (event) {
        // Keys typed in the terminal go to the device; on the ring or a button they are that control's.
        case EVENT_KEYPRESS:
            if (GetActiveCtrl(panel) == DX_TERMINAL) AnalyseTastencode(eventData1);
            break;
        case EVENT_GOT_FOCUS: focus_terminal(panel, DX_TERMINAL); break;
        case EVENT_CLOSE: pgende(); break;
        case EVENT_PANEL_SIZE: {
            int width = 0, height = 0;
            GetPanelAttribute(panel, ATTR_WIDTH, &width);
            GetPanelAttribute(panel, ATTR_HEIGHT, &height);
            // The splitters move by the difference only: from 800 to 850 wide, the vertical one
            // goes 50 to the right. The new size then becomes the base, or the next event would
            // add the same change again.
            OperateSplitter(panel, DX_HSPLITTER, height - dxHeight);
            OperateSplitter(panel, DX_VSPLITTER, width - dxWidth);
            dxWidth = width;
            dxHeight = height;
            break;
        }
        default: break;
    }
    return 0;
}

int CBF_CB(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT && control == DX_CLR) clr_terminal();
    return 0;
}

int CBF_BT_CMD(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    static const struct { int control; const char* command; } commands[] = {
        {DX_BT_K12, "kanal 12"},   {DX_BT_K20, "kanal 20"},   {DX_BT_K42, "kanal 42"},
        {DX_BT_K52, "kanal 52"},   {DX_BT_K60, "kanal 60"},   {DX_BT_K92, "kanal 92"},
        {DX_BT_K108, "kanal 108"}, {DX_BT_K116, "kanal 116"}, {DX_BT_K124, "kanal 124"},
        {DX_BT_K136, "kanal 136"}, {DX_BT_K, "kanal"},        {DX_BT_VERS, "vers"},
        {DX_BT_QUIT, "q"},
    };
    // A button without a row in the table sends nothing.
    for (const auto& c : commands)
        if (c.control == control) sendstr(c.command);
    return 0;
}

void CBF_MBT(int menuBar, int menuItem, void*, int) {
    // "Baugruppe Auslesen" does nothing.
    if (menuItem == MBT_HARDWARE_CONFIG) einstellungen_show();
    else if (menuItem == MBT_UEBERTRAGUNG_DIR) dir_start();
    else if (menuItem == MBT_UEBERTRAGUNG_MODEM) modem_menu();
    else if (menuItem == MBT_HARDWARE_LOGAUFZ) log_aufzeichnung();
    else if (menuItem == MBT_UEBERTRAGUNG_AUFZ) txt_aufzeichnung();
}

void CBF_Info(int, int, void*, int) { start_info(); }

void mcb_termende(int, int, void*, int) { pgende(); }

void Atmel_cb(int menuBar, int menuItem, void*, int) {
    if (menuItem == MBT_KONFIGUR_P89C51) controller_family = 1;
    else if (menuItem == MBT_KONFIGUR_AVR) controller_family = 0;
    // Runs for other menu items too; the family is then unchanged and the marks and labels are
    // just set again.
    setController();
}

int CONFIG_BUTTON(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // The values are written before the panel is discarded, because write_data works on the open
    // panel. Cancel skips this step and only closes.
    if (control == CONFIG_OK) write_data(p_config);
    if (control == CONFIG_OK || control == CONFIG_CANCEL) {
        DiscardPanel(p_config);
        p_config = 0;
    }
    return 0;
}

int cb_infoend(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT || control != INFO_OKBUTTON) return 0;
    DiscardPanel(infofen);
    infofen = 0;
    return 0;
}
