// Terminal window and macros: display of received bytes, typed keys, hex input mode,
// the twelve macros and the terminal timer.
#pragma once

constexpr int MACRO_COUNT = 12;
constexpr int MACRO_TEXT_SIZE = 255;

// Settings.
extern int crcf;
extern int stz;
extern char mac_text[MACRO_COUNT + 1][MACRO_TEXT_SIZE];   // [12] is the reset command
extern int mac_takt[MACRO_COUNT];
extern int mac_counter;
extern int timerintervall;

// State.
extern int cyclic_macro;
extern int MacCounterAct;
extern int CR_erhalten;
extern int hex_eingabe, hex_state, hex_first;
extern int macrofen;
// 1 shows received bytes as hex; no panel of the program sets it.
extern int optrel;

void TermDarstellung(const char* bytes, int count);
void darstellung(int panel, int control, const char* text);
// Keeps the terminal's text to its last lines once it holds too many.
void trim_terminal_scrollback();
void AnalyseTastencode(int keyCode);
void HexSenden(int character, int reset);
void SetHexEingabemodus();
int HexToChar(int character);
int makro_norm(char* output, const char* text);
void macrosend(int n);
void start_term();
void clr_terminal();
void mbt_macro(int menuBar, int menuItem, void* callbackData, int panel);
void mbt_steuer(int menuBar, int menuItem, void* callbackData, int panel);
void mbt_crlf(int menuBar, int menuItem, void* callbackData, int panel);
int cb_macro(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int cb_termtimer(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
