// Shared tools: formatted titles and control texts, formatted pop-ups, the progress panel
// and the folder history of the file dialogs.
#include "terminal/tools.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/tpxrte/tpxrte.h"
#include "platform/win32/crt_format.h"
#include "dorvex_uir.h"

// Builds printf-style texts in full before handing them to the panel library, and runs a single
// progress panel. ks_balken is both that panel's handle and its open flag: ladebalken sets it,
// incbalken counts steps in balkenwert while it is nonzero, and loeschebalken discards the panel
// and clears it.
int ks_balken;
int balkenwert;

void set_panel_title(int panel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = win32::VFormatA(format, args);
    va_end(args);
    SetPanelAttribute(panel, ATTR_TITLE, text.c_str());
}

void SetCtrlValStr(int panel, int control, int comma, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = win32::VFormatA(format, args);
    va_end(args);
    // Every period in the finished text turns, not just the decimal point: "%.1f V." with 2.5
    // gives "2,5 V,".
    if (comma)
        for (char& c : text)
            if (c == '.') c = ',';
    SetCtrlVal(panel, control, text.c_str());
}

void SetCtrlValNum(int panel, int control, int value) {
    if (GetActiveCtrl(panel) != control) SetCtrlVal(panel, control, value);
}

void MyMessagePopup(const char* title, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = win32::VFormatA(format, args);
    va_end(args);
    MessagePopup(title, text.c_str());
}

void ladebalken(int maximum, const char* title) {
    // While a panel is open, a second call changes neither its title nor its maximum or count.
    if (ks_balken) return;
    ks_balken = LoadPanel(0, "dorvex.uir", BALKEN);
    // A negative error code is nonzero and would pass for an open panel elsewhere, so it becomes
    // 0.
    if (ks_balken < 0) {
        ks_balken = 0;
        return;
    }
    SetCtrlAttribute(ks_balken, BALKEN_FORTSCHRITT, ATTR_MAX_VALUE, maximum);
    SetCtrlVal(ks_balken, BALKEN_INFO, title);
    SetPanelAttribute(ks_balken, ATTR_TITLE, title);
    balkenwert = 0;
    SetCtrlVal(ks_balken, BALKEN_FORTSCHRITT, 0);
    DisplayPanel(ks_balken);
}

void incbalken() {
    if (!ks_balken) return;
    ++balkenwert;
    // The count goes on past the maximum; the bar shows it as full.
    int maximum = 0;
    GetCtrlAttribute(ks_balken, BALKEN_FORTSCHRITT, ATTR_MAX_VALUE, &maximum);
    SetCtrlVal(ks_balken, BALKEN_FORTSCHRITT, balkenwert < maximum ? balkenwert : maximum);
    ProcessSystemEvents();
}

int loeschebalken() {
    if (!ks_balken) return 0;
    // The uncapped count is returned: 12 steps against a maximum of 10 give 12.
    int last = balkenwert;
    DiscardPanel(ks_balken);
    ks_balken = 0;
    return last;
}

// The folder buffer must hold drive and directory together, hence the doubled size in FileHistory.
void getpathname(const char* path, char* folder) {
    char drive[MAX_PATHNAME_LEN] = "";
    char directory[MAX_PATHNAME_LEN] = "";
    SplitPath(path, drive, directory, nullptr);
    std::strcpy(folder, drive);
    std::strcat(folder, directory);
}

void FileHistory(const char* path) {
    if (!path || path[0] == 0) {
        ClearFilePopupDirHistory();
        return;
    }
    char folder[2 * MAX_PATHNAME_LEN];
    getpathname(path, folder);
    AddToFilePopupDirHistory(folder);
}
