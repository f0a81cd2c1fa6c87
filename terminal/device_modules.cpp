// State of the modules the core consults but that are not in this build yet.
#include "terminal/device_modules.h"

int nir, pga, dwn, rzt, rztval, dwn5570;
int rztc, rzttab2, rzt2210, modem_dlg;
int modembetrieb, modemstatus;
int fw_panel;


