// The firmware-update panel: loading, saving and the recent files of an image, and the
// buttons that start the boot-loader update and the text flash download.
#pragma once

void firmware_register_callbacks();

void fw_start();
void fw_update();
void fw_stop();
void fw_load();
void fw_save();
void fw_save_lastfiles(const char* path);
void fw_display_lastfiles();
void fw_load_lastfiles(int y, int x);
// Moves the transfer's progress bar; between the first and the last step at most once a frame.
void fw_show_progress(int value, bool firstOrLast);

int AVRLOAD(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int UPDATE_CBF_CB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int CBF_CB_EEPD(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Firmware_Update_cb(int panel, int event, void* callbackData, int eventData1, int eventData2);
