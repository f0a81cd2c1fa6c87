// Main program: start-up, the main panel and its menu bar, the settings and information
// panels, the controller family, the customer edition and the exit sequence.
#pragma once

extern int mainpanel;
extern int mbt_mbar;
extern int dxWidth, dxHeight;
extern int postHandle;
extern int p_config;
extern int infofen;
extern int controller_family;
extern char avr_file[260];
extern int komma;
extern int hw_dwn5500, hw_brq6670, hw_pga308, hw_twlb, hw_brixta, hw_rzt2271, hw_dwn5570,
    hw_rzt2210, hw_hmq3320, hw_dwn5550;

// Name of the settings file, in the current directory.
constexpr const char* DORVEX_INI = "dorvex.ini";

// Start-up up to the event loop; 0 on success, -1 when the engine or the main panel fail.
int dorvex_start(int argc, char** argv);
// Event loop, then discard of the main panel; the return value of the program.
int dorvex_run();

void pgende();
void setController();
void SetBrixtaVisible(int flag);
void einstellungen_show();
void start_info();

int cb_dorvex(int panel, int event, void* callbackData, int eventData1, int eventData2);
int CBF_CB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CBF_BT_CMD(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CONFIG_BUTTON(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int cb_infoend(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
void CBF_MBT(int menuBar, int menuItem, void* callbackData, int panel);
void CBF_Info(int menuBar, int menuItem, void* callbackData, int panel);
void mcb_termende(int menuBar, int menuItem, void* callbackData, int panel);
void Atmel_cb(int menuBar, int menuItem, void* callbackData, int panel);
