// Load limiter RZT-2271: its parameter record and the live panel that polls the load, the
// sensor values and thresholds, the relays, errors and events, and draws them on a strip chart.
#pragma once

// Load limiter parameters: values, lower and upper limits. The texts hold what the device's
// fields hold (1, 5 and 7 characters) and the end.
struct rzt_param {
    int min0, min1, max0, max1;
    double phys0, phys1, fakt0, fakt1;
    int span0, span1, mindigit0, mindigit1, maxdigit0, maxdigit1, mode;
    double maxtol;
    char btkennung[2], btpassword[6], einheit[8];
    double filter, hyst, totzeit;
    int cccheck, outcfg0, outcfg1;
};
extern rzt_param rztcfg, rztcfg_min, rztcfg_max;
extern int col_1, col_2, col_3, col_4, col_5, col_6, col_7;
extern double skale;

extern int rzttab1;              // page 0 of the live panel's tab control; rzttab2 is page 1
extern double rzt_graphval[7];   // the current point of each trace
extern int rztgraph;             // 1 while plotting
extern int stellen[2], stellenA; // decimals of channel 1 and 2, and the larger

constexpr int RZT_EVENT_ENTRY = 126;   // characters of text an event entry holds

void rzt_register_callbacks();
void rzt_start();
void rzt_stop();
// Decimals for a measuring range: 0 from 4000 on, one more for each factor of ten below.
int get_stellen(double range);
// The password of the device's "BTPASSWD=" reply becomes one "*" for the recordings and the
// display while the panel is open; returns the new byte count.
int rzt_mask_password(char* bytes, int count);
