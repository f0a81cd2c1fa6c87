// The firmware image in memory: the image and EEPROM buffers, loading them from binary,
// Intel-hex and word-list files, the information block, length and CRC stamping, and saving.
#pragma once

#include <cstdint>
#include <string>

constexpr int PGDATA_SIZE = 262144;
constexpr int EEDATA_SIZE = 4096;
// A loaded image leaves room for the two CRC bytes that stamping appends.
constexpr int PGDATA_IMAGE_LIMIT = PGDATA_SIZE - 2;

extern unsigned char pgdata[PGDATA_SIZE];
extern int pglen;
extern unsigned char eedata[EEDATA_SIZE];
extern unsigned int eelen;
extern char avreename[260];
extern uint16_t bcs;

// Values of the last information block found.
extern unsigned int pg_info_build;
extern char pg_info_date[20];
extern char pg_info_time[20];
extern char pg_info_info[40];
extern unsigned int pg_info_hwc;
extern unsigned int pg_info_swc;
extern unsigned char pg_info_class;

// The text box that shows the loader's and the stamping's messages: the firmware panel in
// use sets it when it opens and clears it when it closes; messages go nowhere while it is 0.
extern int fw_text_panel;
extern int fw_text_control;
void fw_show(const char* format, ...);

// 1 loaded, 0 not opened (path too short, no such file, or an empty AVR image),
// -1 refused because of its content (the reason is shown; the image is then empty).
int load_pg_file(const char* path);
// Reads Intel-hex records from an open engine file into pgdata (eeprom 0) or eedata.
// 0 on success; otherwise the 1-based number of the refused line, its reason in `reason`.
int hexdatei_lesen(int file, int eeprom, const char** reason);

// Reads a word list ("%06X:%04X" lines, word address and little-endian word) into `target`
// up to `limit` bytes; `lowest` and `end` get the byte span of the words (both 0 without any).
// 0, or the refused line's number with its reason.
int word_list_lesen(int file, unsigned char* target, long limit, long* lowest, long* end, const char** reason);

// Appends one Intel-hex record (":", count, address, type, data, checksum, CR LF) in capitals.
void AppendHexRecord(std::string& out, int type, unsigned address, const unsigned char* data, int count);

void crc_16(unsigned char byte);
int save_pglen_crc();
int save_pglen_crc51();
void get_file_info();

// Writers: 1 written, 0 when the file could not be written.
int save_pg_file_as_bin(const char* path);
int save_pg_file_as_rom(const char* path);
int save_pg_file_as_hex(const char* path);
int save_as_c(const char* path);

void fw_update_init();
