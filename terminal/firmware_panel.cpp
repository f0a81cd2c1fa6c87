// The firmware-update panel: opens from the main panel's two firmware buttons, loads and saves
// images, keeps the eight most recent files, takes dropped files and starts the transfers.
#include "terminal/firmware_panel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tpxrte/tpxrte.h"
#include "dorvex_uir.h"
#include "terminal/device_modules.h"
#include "terminal/device_settings.h"
#include "terminal/dorvex_main.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"

namespace {

// Keeps at most one update panel open, its handle in fw_panel, where 0 means closed. File dialog,
// dropped files, recent list and the one-click update all end in load_pg_file, whose messages
// reach the panel because opening it sets fw_text_panel and fw_text_control first. UPDATE_CBF_CB
// turns the panel's buttons into calls and hands its timer ticks to the running transfer in
// active_download. After fw_start the main panel's timer stays off until fw_stop turns it on
// again, while fw_update turns it back on itself.
constexpr const char* FIRMWARE_UIR = "dorvex.uir";

void MacroTimer(int on) { SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_ENABLED, on); }

// Opens the panel, or brings it forward; true when it was opened now.
bool OpenUpdatePanel() {
    if (fw_panel) {
        SetActivePanel(fw_panel);
        return false;
    }
    int panel = LoadPanel(0, FIRMWARE_UIR, UPDATE);
    // The handle is stored only after a successful load, so a failed one leaves fw_panel at 0 and
    // the next call tries again.
    if (panel < 0) return false;
    fw_panel = panel;
    fw_text_panel = panel;
    fw_text_control = UPDATE_TEXT;
    DisplayPanel(panel);
    return true;
}

// A file that does not load is remembered too: the list is what the user chose, not what worked.
void LoadAndRemember(const char* path) {
    load_pg_file(path);
    fw_save_lastfiles(path);
    fw_display_lastfiles();
}

}  // namespace

void firmware_register_callbacks() {
    // The cast selects the kind of callback being registered: most are control callbacks,
    // Loader_Start belongs to a menu and Firmware_Update_cb to a panel.
    tpx::RegisterCallback("AVRLOAD", static_cast<CtrlCallbackPtr>(AVRLOAD));
    tpx::RegisterCallback("UPDATE_CBF_CB", static_cast<CtrlCallbackPtr>(UPDATE_CBF_CB));
    tpx::RegisterCallback("CBF_CB_EEPD", static_cast<CtrlCallbackPtr>(CBF_CB_EEPD));
    tpx::RegisterCallback("UPDATE_C51_CBF_CB", static_cast<CtrlCallbackPtr>(UPDATE_C51_CBF_CB));
    tpx::RegisterCallback("CBF_CB_LOADER", static_cast<CtrlCallbackPtr>(CBF_CB_LOADER));
    tpx::RegisterCallback("CBF_CB_FB", static_cast<CtrlCallbackPtr>(CBF_CB_FB));
    tpx::RegisterCallback("CBF_RB", static_cast<CtrlCallbackPtr>(CBF_RB));
    tpx::RegisterCallback("Loader_Start", static_cast<MenuCallbackPtr>(Loader_Start));
    tpx::RegisterCallback("Firmware_Update_cb", static_cast<PanelCallbackPtr>(Firmware_Update_cb));
}

void fw_start() {
    // Drag and drop and the recent list are set up only for a newly opened panel; one merely
    // brought forward already exists.
    if (OpenUpdatePanel()) {
        EnableDragAndDrop(fw_panel);
        fw_display_lastfiles();
    }
    updatemodus = 0;
    MacroTimer(0);
}

void fw_update() {
    MacroTimer(0);
    // The panel has to be open before the load, because the loader's messages go nowhere while
    // fw_text_panel is 0.
    OpenUpdatePanel();
    int loaded = load_pg_file(avr_file);
    // A result of -1 gets no message here, since load_pg_file has already shown its reason; only 1
    // starts a transfer.
    if (loaded == 0) {
        fw_show("File:\"%s\" not found\r\n", avr_file);
    } else if (loaded == 1) {
        fw_download();
        updatemodus = 1;
    }
    MacroTimer(1);
}

// The bar repaints at once whenever it moves a pixel (every other page or every twentieth line of a fast
// download), on the thread that has just written the step the device waits for, whose bytes the kernel's
// worker passes on only once it gets a core.
void fw_show_progress(int value, bool firstOrLast) {
    constexpr double kFrame = 0.05;
    static double shown = 0;
    const double now = Timer();
    // With the last repaint at 10.00 s, a step at 10.03 is dropped and one at 10.06 is drawn. The
    // first and last step bypass the limit, so the bar ends on its final value. A clock reading
    // below the stored one also repaints instead of blocking the bar.
    if (!firstOrLast && now >= shown && now - shown < kFrame) return;
    shown = now;
    SetCtrlVal(fw_panel, UPDATE_FORTSCHRITT, value);
}

void fw_stop() {
    // The transfer is stopped while its panel still exists; without a transfer the port is
    // released directly.
    if (active_download) active_download->stop();
    else download_release_port();
    // Cleared only if it still names this panel, as another firmware panel may have taken over the
    // messages.
    if (fw_text_panel == fw_panel) fw_text_panel = 0;
    if (fw_panel) DiscardPanel(fw_panel);
    fw_panel = 0;
    SetActivePanel(mainpanel);
    SetActiveCtrl(mainpanel, DX_TERMINAL);
    MacroTimer(1);
}

void fw_load() {
    char path[MAX_PATHNAME_LEN] = "";
    char folder[MAX_PATHNAME_LEN] = "";
    // The dialog starts in the folder of avr_file, the file the one-click update uses.
    SplitPath(avr_file, nullptr, folder, nullptr);
    if (FileSelectPopup(folder, "*.bin;*.hex;*.rom", "*.bin;*.hex;*.rom", "Firmware File to Read", VAL_LOAD_BUTTON,
                        0, 0, 1, 0, path) > 0)
        LoadAndRemember(path);
}

void fw_save() {
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup("", "*.c", "*.bin;*.hex;*.rom;*.c", "Firmware File to Save", VAL_SAVE_BUTTON, 0, 0, 1, 1,
                        path) <= 0)
        return;
    // The text after the last dot picks the writer, ignoring case: "image.HEX" goes to the
    // Intel-hex writer. An unlisted extension writes nothing.
    const char* dot = std::strrchr(path, '.');
    if (std::strlen(path) <= 3 || !dot) return;
    if (strcasecmp(dot, ".bin") == 0) save_pg_file_as_bin(path);
    else if (strcasecmp(dot, ".rom") == 0) save_pg_file_as_rom(path);
    else if (strcasecmp(dot, ".hex") == 0) save_pg_file_as_hex(path);
    else if (strcasecmp(dot, ".c") == 0) save_as_c(path);
}

void fw_save_lastfiles(const char* path) {
    // A path already listed keeps its place, so the order is that of first use, not of latest use.
    for (auto& last : last_files)
        if (std::strcmp(last, path) == 0) return;
    // Shifting runs from the end so that no entry is overwritten before it is copied: A, B becomes
    // C, A, B when C arrives, and the eighth entry drops out.
    for (int i = 7; i > 0; --i) std::memcpy(last_files[i], last_files[i - 1], sizeof last_files[i]);
    std::snprintf(last_files[0], sizeof last_files[0], "%s", path);
}

void fw_display_lastfiles() {
    if (!fw_panel) return;
    ClearListCtrl(fw_panel, UPDATE_LASTFILES);
    // Each row carries its slot number as value, which fw_load_lastfiles reads back to find the
    // path.
    for (int i = 0; i < 8; ++i) InsertListItem(fw_panel, UPDATE_LASTFILES, -1, last_files[i], i);
}

void fw_load_lastfiles(int y, int x) {
    int index = -1;
    GetIndexFromPoint(fw_panel, UPDATE_LASTFILES, MakePoint(x, y), &index, nullptr, nullptr);
    // The index stays negative when the click hits no row.
    if (index < 0) return;
    int value = -1;
    GetValueFromIndex(fw_panel, UPDATE_LASTFILES, index, &value);
    // An empty row names no file; loading it would blank the image that START still sends.
    if (value < 0 || value > 7 || !last_files[value][0]) return;
    char path[sizeof last_files[0]];
    std::snprintf(path, sizeof path, "%s", last_files[value]);
    load_pg_file(path);
}

int AVRLOAD(int, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // The same two buttons serve both controller families; a value other than 0 or 1 makes them do
    // nothing.
    if (controller_family == 0) {
        if (control == DX_AVR) fw_start();
        else if (control == DX_AVRUPDATE) fw_update();
    } else if (controller_family == 1) {
        if (control == DX_AVR) fw51_start();
        else if (control == DX_AVRUPDATE) fw51_update();
    }
    return 0;
}

int UPDATE_CBF_CB(int, int control, int event, void*, int eventData1, int eventData2) {
    if (event == EVENT_COMMIT) {
        switch (control) {
            case UPDATE_FLASH: fw_flash(); break;
            case UPDATE_SAVE: fw_save(); break;
            case UPDATE_ENDE: fw_stop(); break;
            case UPDATE_START: fw_download(); break;
            case UPDATE_LOAD: fw_load(); break;
            default: break;
        }
    } else if (event == EVENT_LEFT_CLICK && control == UPDATE_LASTFILES) {
        // A mouse event delivers the vertical position first, hence the y, x order of the
        // parameters.
        fw_load_lastfiles(eventData1, eventData2);
    } else if (event == EVENT_TIMER_TICK && control == UPDATE_TIMEOUT_TIMER) {
        if (active_download) active_download->tick();
    }
    return 0;
}

int CBF_CB_EEPD(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) SetActiveCtrl(fw_panel, UPDATE_FLASH);
    return 0;
}

int Firmware_Update_cb(int panel, int event, void*, int, int) {
    if (event != EVENT_FILESDROPPED) return 0;
    char** names = nullptr;
    if (GetDragAndDropData(&names, nullptr) < 0 || !names) return 0;
    ResetTextBox(panel, UPDATE_TEXT, "INSERT --->");
    // The name array ends with a null pointer, and both the strings and the array are freed here.
    // Files load in the order given, so of two new ones the second ends on top of the recent list.
    for (char** name = names; *name; ++name) {
        fw_show("%s\r\n", *name);
        LoadAndRemember(*name);
        std::free(*name);
    }
    std::free(names);
    return 0;
}
