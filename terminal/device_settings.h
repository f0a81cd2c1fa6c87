// Settings records of the device modules, bound to dorvex.ini and to their panels by the
// configuration table. They live here until each module takes its own record over.
#pragma once

// Directory browser: the keywords of its reply table.
extern char dirstart_str[256], dir_str[256], file_str[256], typefile_str[256], type_str[256],
    typefileend_str[256];


// Recent firmware files, LAST_0 the newest.
extern char last_files[8][260];

// Load limiter: values, lower and upper limits.
struct rzt_param {
    int min0, min1, max0, max1;
    double phys0, phys1, fakt0, fakt1;
    int span0, span1, mindigit0, mindigit1, maxdigit0, maxdigit1, mode;
    double maxtol;
    char btkennung[32], btpassword[32], einheit[32];
    double filter, hyst, totzeit;
    int cccheck, outcfg0, outcfg1;
};
extern rzt_param rztcfg, rztcfg_min, rztcfg_max;
extern int col_1, col_2, col_3, col_4, col_5, col_6, col_7;
extern double skale;

// Modem connection.
extern char anrufnummer[32];
extern int freizeichen;
extern char pin[32];
extern int pinea;
