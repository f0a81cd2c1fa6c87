// Measuring amplifier HMQ-3320: the panel that programs one amplifier after the other with its
// serial number, the identifiers derived from it and its input polarity.
#pragma once

extern int quess;   // panel handle, 0 while closed

void hmq3320_register_callbacks();
void start_quess();
void stop_quess();
void set_quessel_param(int panel);
void sende_quessel_param(int panel);
