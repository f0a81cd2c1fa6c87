// The download protocols behind one table of operations: each takes the main port's receive
// callback while it runs, and its stop gives the port back to the terminal's comcb.
#pragma once

#include <cstdint>

struct download_protocol {
    const char* name;
    void (*start)();
    void (*receive)(int port);
    void (*tick)();
    void (*stop)();
};

extern const download_protocol bootloader_protocol;
extern const download_protocol textflash_protocol;
extern const download_protocol c51_protocol;
extern const download_protocol isp_protocol;

// The protocol that owns the main port; null while the terminal's comcb has it.
extern const download_protocol* active_download;

// Flushes the main port's input, routes its bytes to the protocol (any arrival, no event
// character) and flushes again.
void download_take_port(const download_protocol* protocol);
// Gives the main port back to comcb with its event settings.
void download_release_port();

// Boot-loader update.
extern int dlstatus;
extern int Pagelen;
extern int updatemodus;
extern int dev_hwc, dev_swc;
void fw_download();
void fw_timeout_timer();

// Text flash download.
extern int okwaitstat;
void fw_flash();
bool fw_flash_running();

// 8051 boot-loader download.
extern int fw_c51;
extern int dlstep;
extern int parameter;
void fw51_start();
void fw51_update();
void fw_c51_start();
void fw_c51_stop();
void FW8051DL(const char* name);
int UPDATE_C51_CBF_CB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// AVR in-system programmer.
extern int p_loader;
extern int loader_status;
extern unsigned char fuse_low, fuse_high, fuse_ext, lock_bits;
extern uint32_t chip_signature;
extern int controller_typ;
void Loader_Start(int menuBar, int menuItem, void* callbackData, int panel);
int CBF_CB_LOADER(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CBF_CB_FB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CBF_RB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
