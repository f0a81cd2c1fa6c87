// Device directory browser: its own line assembly over what the port receives, the reply
// table of the directory keywords (settings of section [DIR]), and the panel's buttons.
#include "terminal/directory_browser.h"

#include <cstring>
#include <string>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/device_settings.h"
#include "terminal/dorvex_main.h"
#include "terminal/serial_link.h"
#include "terminal/tools.h"

// Shows the directory of the connected device in a list and fetches, deletes or saves files from
// it. The buttons send text commands; the answers arrive through dir_handle, which joins the
// received pieces into lines and passes each one with dir_menu to rs232_kdo. The handlers then
// fill the list or write the transfer file, which Save moves to the chosen path. A dir of 0 means
// the panel is closed, and received text is then dropped.
int dir;
int tmp_handle;

namespace {

// The unfinished line and its length outlive a call of dir_handle, because a line may arrive in
// several pieces.
char dir_line[RS232_LINE_SIZE];
int dir_linepos;
// Tells whether tmp_handle may be used; the handle's own value is left as it was after closing.
bool dir_transfer_open;
std::string dir_received_line;   // the line being dispatched, as received

void dir_read_dirstart() { DeleteListItem(dir, DIR_LB_DIR, 0, -1); }
// The item value tells the entries apart: 0 for a directory here, 1 for a file below. The button
// actions decide by it.
void dir_read_dir() { InsertListItem(dir, DIR_LB_DIR, -1, argv[0], 0); }
void dir_read_file() { InsertListItem(dir, DIR_LB_DIR, -1, argv[0], 1); }

void dir_close_transfer() {
    if (dir_transfer_open) TPX_CloseFile(tmp_handle);
    dir_transfer_open = false;
}

void dir_read_typefile() {
    // A transfer that never got its end line may still be open, so it is closed before the file is
    // truncated for the new one.
    dir_close_transfer();
    tmp_handle = TPX_OpenFile(DIR_TRANSFER_FILE, VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_ASCII);
    dir_transfer_open = tmp_handle >= 0;
    if (!dir_transfer_open) MyMessagePopup("Fehler", "Die Datei %s kann nicht angelegt werden.", DIR_TRANSFER_FILE);
}

// The file's line is what follows the keyword and its blank, unchanged: blanks are data.
void dir_read_type() {
    if (!dir_transfer_open) return;
    // Takes the raw line instead of argv, so repeated blanks survive. "#TYPE  a b" loses the # and
    // is cut after the first blank, which leaves " a b"; a line with no blank gives an empty line
    // in the file.
    std::string line = dir_received_line;
    if (!line.empty() && line[0] == '#') line.erase(0, 1);
    size_t blank = line.find(' ');
    std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    text += '\n';
    if (TPX_WriteFile(tmp_handle, text.data(), text.size()) < 0) {
        // Closing here makes the remaining lines of this transfer fall through the check at the
        // top, so the message appears once and Save stays dimmed.
        dir_close_transfer();
        MyMessagePopup("Fehler", "Die Datei %s kann nicht geschrieben werden.", DIR_TRANSFER_FILE);
    }
}

// Only a transfer that was written can be saved.
void dir_read_typefileend() {
    // The flag is read first because closing clears it.
    bool written = dir_transfer_open;
    dir_close_transfer();
    if (written) SetCtrlAttribute(dir, DIR_CB_SAVE, ATTR_DIMMED, 0);
}

// The selected entry: false when the list is empty.
bool dir_selected(int* value, std::string* label) {
    int index = -1;
    if (GetCtrlIndex(dir, DIR_LB_DIR, &index) < 0 || index < 0) return false;
    int length = 0;
    GetLabelLengthFromIndex(dir, DIR_LB_DIR, index, &length);
    // One character more than the label length, for the terminator; the resize below takes it off
    // again so that it does not end up in a command.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetLabelFromIndex(dir, DIR_LB_DIR, index, text.data());
    text.resize(std::strlen(text.c_str()));
    *label = text;
    GetValueFromIndex(dir, DIR_LB_DIR, index, value);
    return true;
}

}  // namespace

// The keywords are the settings' texts, so that a device with other words can be served.
const menu_entry dir_menu[] = {
    {1, dir_read_dirstart, dirstart_str}, {1, dir_read_dir, dir_str},
    {1, dir_read_file, file_str},         {1, dir_read_typefile, typefile_str},
    {1, dir_read_type, type_str},         {1, dir_read_typefileend, typefileend_str},
    {MENU_END, nullptr, nullptr},
};

void dir_register_callbacks() {
    tpx::RegisterCallback("DIR_CBF_CB", static_cast<CtrlCallbackPtr>(DIR_CBF_CB));
    tpx::RegisterCallback("DIR_CBF_LB", static_cast<CtrlCallbackPtr>(DIR_CBF_LB));
}

void dir_start() {
    if (!dir) {
        dir = LoadPanel(0, "dorvex.uir", DIR);
        if (dir < 0) {
            // A negative result is turned back into 0, since the other functions test dir for 0 to
            // see whether the panel is open.
            dir = 0;
            return;
        }
        DisplayPanel(dir);
    } else {
        SetActivePanel(dir);
    }
    // The main panel's timer rests while the browser is open; dir_stop starts it again.
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_ENABLED, 0);
    dir_show();
    SetCtrlAttribute(dir, DIR_CB_SAVE, ATTR_DIMMED, 1);
}

void dir_show() { sendstr("dir"); }

void dir_stop() {
    // Received bytes reach comcb as the serial link installed it.
    if (isinit) InstallComCallback(comport, LWRS_RXCHAR, 0, '\r', comcb, nullptr);
    DiscardPanel(dir);
    dir = 0;
    SetActivePanel(mainpanel);
    // An indicator cannot become the active control, so the terminal is made hot just long enough
    // to receive the focus.
    SetCtrlAttribute(mainpanel, DX_TERMINAL, ATTR_CTRL_MODE, VAL_HOT);
    SetActiveCtrl(mainpanel, DX_TERMINAL);
    SetCtrlAttribute(mainpanel, DX_TERMINAL, ATTR_CTRL_MODE, VAL_INDICATOR);
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_ENABLED, 1);
}

void dir_action() {
    int value = 0;
    std::string label;
    if (!dir_selected(&value, &label)) return;
    // After entering a directory the listing is requested again, as the list still shows the old
    // one. For a file its content is requested.
    if (value == 0) {
        sendstr_fmt("cd %s", label.c_str());
        sendstr("dir");
    } else {
        sendstr_fmt("type %s", label.c_str());
    }
}

void dir_import() {
    int value = 0;
    std::string label;
    if (dir_selected(&value, &label) && value == 1) sendstr_fmt("type %s", label.c_str());
}

void dir_delete() {
    int value = 0;
    std::string label;
    if (dir_selected(&value, &label) && value == 1) sendstr_fmt("del %s", label.c_str());
}

void dir_save() {
    int value = 0;
    std::string label;
    if (!dir_selected(&value, &label)) label.clear();
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup("", label.c_str(), "", "Datei speichern", VAL_SAVE_BUTTON, 0, 0, 1, 1, path) ==
        VAL_NO_FILE_SELECTED)
        return;
    if (DeleteAndRename(DIR_TRANSFER_FILE, path) != 0)
        MyMessagePopup("Fehler", "Die Datei %s kann nicht als %s gespeichert werden.", DIR_TRANSFER_FILE, path);
}

void dir_handle(const char* text) {
    if (!dir) {
        dir_linepos = 0;
        return;
    }
    // Bytes are read as unsigned so that characters from 0x80 up pass the test against 0x20. Other
    // control characters are skipped, so "\r\n" ends a line once.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '\r') {
            dir_line[dir_linepos] = 0;
            dir_received_line = dir_line;
            // rs232_kdo gets a copy of its own, while dir_received_line keeps the text for
            // dir_read_type.
            char line[RS232_LINE_SIZE + 2];
            std::memcpy(line, dir_line, static_cast<size_t>(dir_linepos) + 1);
            rs232_kdo(line, dir_menu);
            dir_linepos = 0;
        } else if (*p >= 0x20) {
            dir_line[dir_linepos] = static_cast<char>(*p);
            // The position stays at or below RS232_LINE_SIZE - 2, which leaves room for the
            // terminator. A longer line starts again at 0 and overwrites its beginning.
            dir_linepos = (dir_linepos + 1) % (RS232_LINE_SIZE - 1);
        }
    }
}

int DIR_CBF_CB(int, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    switch (control) {
        case DIR_CB_QUIT: dir_stop(); break;
        case DIR_CB_SAVE: dir_save(); break;
        case DIR_CB_REFRESH: dir_show(); break;
        case DIR_CB_DELETE:
            dir_delete();
            dir_show();
            break;
        case DIR_CB_IMPORT: dir_import(); break;
        default: break;
    }
    return 0;
}

int DIR_CBF_LB(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) dir_action();
    // A newly selected entry no longer matches the fetched file, whose name Save would propose
    // from the selection, so Save is dimmed until another transfer ends.
    if (event == EVENT_VAL_CHANGED) SetCtrlAttribute(dir, DIR_CB_SAVE, ATTR_DIMMED, 1);
    return 0;
}
