// Reference voltmeter on a second serial port beside the device's: opening it with the framing
// of the chosen meter, requesting readings and assembling the meter's reply lines.
#pragma once

// Settings, edited on the PGA308 panel: the meter's port and its type (0 HM8012, else MXD-4660A).
extern int mxd_com;
extern int vm_typ;

extern int MXDisopen;       // 1 while the meter port is open
extern double MXD_val;      // the last reading (also set by the PGA308's own replies)
extern double MXD_val_abs;  // the absolute output the PGA308 panel computes from it

constexpr int MXD_LINE_SIZE = 4096;

void startkomm_MXD();
void stopkomm_MXD();
void getinfo_MXD();
// The receive callbacks of the two meter types.
void comHMcb(int port, int eventMask, void* callbackData);
void comMXDcb(int port, int eventMask, void* callbackData);
// Line assembly of one NUL-terminated chunk; dropped while the PGA308 panel is closed.
void HM_handle(const char* bytes);
void MXD_handle(const char* bytes);
// The link as at program start (closes a port left open).
void voltmeter_reset();
