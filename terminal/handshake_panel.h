// Handshake-line test: the "RS232 Handshake" panel drives DTR and RTS of the main port
// steadily or toggling and shows its four input lines live.
#pragma once

extern int pinfen;
extern unsigned int pin_tick;

void handshake_register_callbacks();
void PintestStart();
void setSDA(int level);
void setSCL(int level);
int pintimer_cb(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Pintest_OK(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
