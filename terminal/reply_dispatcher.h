// Reply dispatcher: the main port's receive callback, line assembly and dispatch of
// complete reply lines through the reply tables of the active device modules.
#pragma once

#include <cstdint>

// One row of a reply table; a table ends with a row of kind 255.
struct menu_entry {
    uint32_t kind;
    void (*handler)(void);
    const char* keyword;
};

constexpr uint32_t MENU_END = 255;
constexpr int RS232_LINE_SIZE = 4096;
constexpr int RS232_MAX_ARGS = 20;

// One place in the fixed order in which tables are offered a line.
struct reply_slot {
    const int* active;        // the module's panel handle or mode flag; 0 = skip
    const menu_entry* table;
};
constexpr int RS232_SLOTS = 7;
extern reply_slot rs232_order[RS232_SLOTS];

// The line being dispatched: kdo (keyword, received case), its arguments and the text
// from the second argument on. Overwritten by the next line.
extern char kdo[];
extern int argc;
extern char* argv[RS232_MAX_ARGS];
extern char typestr[];

extern char rs232_line[RS232_LINE_SIZE];
extern int rs232_linepos;

void comcb(int port, int eventMask, void* callbackData);
void rs232_handle(const char* text);
void rs232_kdo(char* line, const menu_entry* table);
int get_argumentanzahl(char* firstBlank);
