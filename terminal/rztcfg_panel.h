// Load limiter RZT-2271: the configuration panel that edits, downloads, saves and loads the
// parameter record, takes converter readings as limits, switches the CC signal and sets the clock.
#pragma once

extern int paramdownload;   // 1 while a parameter download runs: the live panel does not poll

void rztcfg_register_callbacks();
void rztc_start();
void rztc_stop();
// The "ADU:" reply: the two converter values.
void rztc_adu();
// Deletes every entry of a ring, then adds the texts up to the first empty one, valued by index.
void AddRingStr(int panel, int control, const char* const* entries);
