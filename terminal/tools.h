// Shared tools: formatted panel titles and control texts, message pop-ups, the progress
// panel and the folder history of the file dialogs.
#pragma once

extern int ks_balken;
extern int balkenwert;

void set_panel_title(int panel, const char* format, ...);
void SetCtrlValStr(int panel, int control, int comma, const char* format, ...);
// Sets an int control unless the user has it in hand (it has the focus).
void SetCtrlValNum(int panel, int control, int value);
void MyMessagePopup(const char* title, const char* format, ...);
void ladebalken(int maximum, const char* title);
void incbalken();
int loeschebalken();
void FileHistory(const char* path);
void getpathname(const char* path, char* folder);
