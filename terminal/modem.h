// Modem connection: the confirmation panel, the state machine that enters the SIM PIN, dials
// and waits on the terminal timer, the modem's reply handlers, the hang-up button, and the
// masking of an echoed PIN in what the terminal receives.
#pragma once

extern int modemwait;

void modem_register_callbacks();
int start_modem(int port);
// Menu item "Verbindung über Modem": asks, then starts the state machine.
void modem_menu();
void modem_zyklus();
int modem_cb(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
void modem_handle();
void modem_handle_connect();
void modem_handle_cpin();
// Replaces the PIN of an echoed "AT+CPIN=" by one "*" while the modem mode is on, also across
// chunks; returns the new length (never longer).
int modem_mask_pin(char* bytes, int count);
