// Device directory browser: lists the device's files and folders, changes its folder, fetches
// a file over the line into "tmp_file.tmp", saves that under a chosen name, deletes files.
#pragma once

#include "terminal/reply_dispatcher.h"

constexpr const char* DIR_TRANSFER_FILE = "tmp_file.tmp";

extern int dir;   // the panel; 0 while closed
extern int tmp_handle;
extern const menu_entry dir_menu[];

void dir_register_callbacks();
void dir_start();
void dir_show();
void dir_stop();
void dir_action();
void dir_import();
void dir_delete();
void dir_save();
void dir_handle(const char* text);
int DIR_CBF_CB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int DIR_CBF_LB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
