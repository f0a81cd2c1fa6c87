// Serial link: the main port, the send functions, the baud ring and the port discovery
// that shows one selectable control per port on the main panel.
#pragma once

#include <cstddef>

// The main port's input queue. It holds what a fast device sends between two turns of the event
// loop, so that one receive callback takes it all in one read and the display gets it in one block.
constexpr int RX_QUEUE_SIZE = 65536;

// Settings.
extern int comport;
extern int baudrate;
extern char baudrates[256];
extern int searchmod;
extern int usetestodus;

// Link state.
extern int isinit;
extern int aktcomisopen;
extern int last_used_com;

struct comport_item {
    int port;
    int control;
    char label[256];
    int state;    // -1 missing in the last scan, 0 present, 1 first found by a rescan
    int dimmed;
};

// The ports found since start, sorted by port number.
int comports_count();
comport_item* comports_item(int index);   // index from 1, as the engine's lists count

// Starts the port list afresh (program start).
void comports_init();
// Frees the port list (program end).
void comports_free();

void startkomm(int port);
void stopkomm();
void sendstr(const char* text);
void sendstr_fmt(const char* format, ...);
void sendstr_onl(const char* text);
// Sends bytes unchanged, NUL bytes included (macros may hold any byte).
void sendstr_onl_n(const char* bytes, size_t count);
void ZeichenSenden(int byte);

void set_baud();
int setBaud(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int suche_com(int panel, int flag, int initial);
int cb_comsel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int GeraeteCallback(int panel, int message, unsigned int* wParam, unsigned int* lParam, void* callbackData);
