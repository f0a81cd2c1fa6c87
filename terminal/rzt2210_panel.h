// Control unit RZT-2210: its configuration record, the value panel that polls the live inputs
// and offers tare, zero and full-load commands, and the configuration panel with its file.
#pragma once

// Channel records 1 … 8 are the strain-gauge inputs, 9 … 12 the analog outputs 1 … 4.
struct ana_record {
    int min, max;
    double phys, tara;
    int gain, span;
};
struct schwelle_record {
    double value;
    int mode;
};
extern ana_record ana[12];
extern schwelle_record sum_schwelle[8];
extern double kabine_initlast[7], kabine_null[2], kabine_last[2];

// The controls of the configuration panel the records are bound to, in record order.
extern const int rzt_min_controls[12], rzt_max_controls[12], rzt_phys_controls[12];
extern const int rzt_tara_controls[8], rzt_span_controls[8], rzt_sw_controls[8], rzt_swmode_controls[8];
extern const int rzt_initlast_controls[7], rzt_kabinenull_controls[2], rzt_kabinelast_controls[2];

void rzt2210_register_callbacks();
void start_rztval();
void stop_rztval();
void start_rztcfg2210();
void stop_rztcfg2210();
void rztcfg2210_dladen();
void rztcfg2210_sichern();
void rztcfg2210_laden();
