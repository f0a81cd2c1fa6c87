// Data logger DWN-5500: its panel, its configuration record with the copy last reported by
// the device, the parameter table that binds both to controls, commands and .cfg keys, and
// its reply handlers.
#pragma once

constexpr int DWN_UNIT_SIZE = 8;   // 7 characters and the end
constexpr int DWN_ROWS = 94;

struct dwn_analog { int status, null, max; double phys, tara; char einheit[DWN_UNIT_SIZE]; };
struct dwn_digital { int dstatus, dinvers; };
struct dwn_pulse { int pstatus; double pfaktor; char peinheit[DWN_UNIT_SIZE]; };
struct dwn_can { int cstatus, cid; };
struct dwn_config {
    dwn_analog ana[8];
    dwn_digital digi[16];
    dwn_pulse puls[2];
    dwn_can can[3];
    int canbaud, memtakt;
};
extern dwn_config dwncfg, dwncfgvgl;

struct dwn_row {
    unsigned int used;   // all bits set ends the table
    int control;
    int type;            // CFG_INT, CFG_DOUBLE, CFG_STRING
    void* field;
    void* field_vgl;
    char command[30];
    char key[30];
};
extern dwn_row dwnctrl[DWN_ROWS + 1];

void dwn5500_register_callbacks();
void dwn5500_reset();   // the record and the table as at program start
void start_dwn5500();
void stop_dwn5500();
void dwncfg_dladen();
void dwncfg_zeit();
void dwn5500_takt();
void zeige_digital(unsigned int mask);
unsigned int atox(const char* text);
int xdigit(char c);
