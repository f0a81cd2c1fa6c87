// PGA308 sensor amplifier: its panel, the RAM registers and the gains they encode, the DAC
// steps, the OTP banks, the standard register set and the reply handlers.
#pragma once

constexpr int PGA_REGS = 11;

// The standard register set (settings CFG0 ... CFG10) and the target outputs.
extern int pgacfg[PGA_REGS];
extern double pga_min, pga_max;

extern int pga_reg[PGA_REGS];   // the registers last reported
extern int pga_delay;           // timer ticks to skip before the next poll

void pga_register_callbacks();
void pga_reset();   // the module as at program start
void start_pga();
void stop_pga();
void set_pga_std();
double get_npabs();
