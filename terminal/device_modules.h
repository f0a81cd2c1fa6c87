// The device, recording and link modules that the terminal's core consults but that are
// not in this build yet: their panel handles and mode flags (0 = closed / off, which is
// all they can be until their modules arrive), their reply tables and their receive hooks.
#pragma once

#include "terminal/reply_dispatcher.h"

// Panel handles (the "active" flags) and mode flags.
extern int nir, pga, dwn, rzt, rztval, dwn5570;
extern int rztc, rzttab2, rzt2210, modem_dlg;
extern int modembetrieb, modemstatus;
extern int fw_panel;   // firmware-update panel

// Reply tables, each only its end row until its module arrives (the modem's is in modem.cpp).
extern const menu_entry nir_menu[];
extern const menu_entry pga_menu[];
extern const menu_entry dwn_menu[];
extern const menu_entry rzt_menu[];
extern const menu_entry rzt2210_menu[];
extern const menu_entry dwn5570_menu[];
extern const menu_entry dwn5570fkt_menu[];

