// The configuration table: every persistent setting and every panel-bound value of the
// terminal, with the routines that move them between variables, INI files, panels and device.
#pragma once

#include <cstddef>
#include <cstdint>

enum cfgvar_type {
    CFG_INT = 1,
    CFG_FLOAT = 3,
    CFG_DOUBLE = 4,
    CFG_STRING = 5,
    CFG_RAWSTRING = 102,
    CFG_U16 = 103,
    CFG_U8 = 104,
};

enum cfgvar_kind {
    CFG_WHOLE = 0,
    CFG_BIT0 = 16,
    CFG_BIT1 = 17,
};

// Group bits.
constexpr uint32_t CFG_GENERAL = 1;
constexpr uint32_t CFG_NIR_RZTCFG = 2;
constexpr uint32_t CFG_FILES = 3;
constexpr uint32_t CFG_RZT = 4;
constexpr uint32_t CFG_GASFLOW = 8;
constexpr uint32_t CFG_RZT_LIMITS = 16;

// Engine attributes a row may bind.
constexpr int CFG_ATTR_VALUE = 630;
constexpr int CFG_ATTR_MAX = 730;
constexpr int CFG_ATTR_MIN = 731;

struct cfgvar_entry {
    uint32_t group;          // 0 ends the table
    void* variable;
    int type;
    int* panel;              // global holding the panel handle; null = no panel
    int control;             // 0 = none
    int attribute;
    char section[32];        // empty = not stored in files
    char key[32];
    int kind;
    char device_name[32];    // empty = not downloaded
    uint8_t changed;
    size_t size;             // capacity of a string variable, terminator included
};

constexpr int CFGVAR_ROWS = 307;
extern cfgvar_entry cfgvar[CFGVAR_ROWS + 1];

// Number of rows the table was built with (CFGVAR_ROWS when complete).
int cfgvar_row_count();

// Restores every variable of the table to its default (used at start and by tests).
void cfgvar_defaults();
// True for the rows that hold a secret (the SIM PIN, the load limiter's Bluetooth password).
bool cfgvar_is_secret(const cfgvar_entry& row);

// 0; CFG_INI_DAMAGED when lines or values were not readable (those variables keep their
// values); negative when the file could not be read at all. A missing file is written.
constexpr int CFG_INI_DAMAGED = 1;
int read_ini(const char* file, uint32_t mask);
int write_ini(const char* file, uint32_t mask);
// 0 or a negative library code when the stored value is not readable (variable unchanged).
int read_ini_tag(cfgvar_entry* row, void* ini, int bit);
void write_ini_tag(cfgvar_entry* row, void* ini, int bit);

void read_data(int panel);
void read_data_pattern(int panel, uint32_t pattern);
void read_data_val(int panel);
void write_data(int panel);
void read_panel_data(cfgvar_entry* row, int bit);
void write_panel_data(cfgvar_entry* row, int bit);

void act_param_change(int panel, int keep, uint32_t pattern);
void vgl_panel_data(cfgvar_entry* row, int keep, int bit);
void param_download(int panel);
const char* paramstr(const char* deviceName, const void* variable, int type);
int typ_vgl(const void* a, const void* b, int type);
const char* GetLabelString(int panel, const void* variable);

// The bit a row's kind selects: 0 the whole value, 1 bit 0, 2 bit 1; -1 for other kinds.
int cfgvar_bit(int kind);
