// Recordings of what the main port receives: the raw bytes into a text file, and the
// timed, checksum-tested line log ("TWLB Analyse") into a log file and the terminal.
#pragma once

constexpr int LOG_LINE_SIZE = 4096;

extern int txt_aufz, log_aufz;
extern char txt_aufz_fname[260], log_aufz_fname[260];
extern int txt_aufz_fhandle, log_aufz_fhandle;
extern char log_line[LOG_LINE_SIZE + 2];
extern int log_linepos;
extern double log_t_first, log_t_last;

// Menu items: start with a file chosen by the user, or stop when running.
void txt_aufzeichnung();
void log_aufzeichnung();
// Receive hooks, fed by comcb.
void aufz_handle(const char* bytes, int count);
void log_handle(const char* text);
// Program end and tests: both recordings stop and their files close.
void recordings_stop_all();
