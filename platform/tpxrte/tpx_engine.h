// The engine's C++ side: callback names for the panel resource, embedded resources, the clock,
// the popup handler, the modem-line backend, the COM namespace and the helpers tests drive panels with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tpxrte/tpxrte.h"

class QWidget;

namespace tpx {

// ---- callbacks named in the panel resource -------------------------------------------------
// Register before LoadPanel; a name the resource uses but nobody registered leaves the
// control without callback and is listed by UnresolvedCallbacks().
void RegisterCallback(std::string_view name, CtrlCallbackPtr callback);
void RegisterCallback(std::string_view name, PanelCallbackPtr callback);
void RegisterCallback(std::string_view name, MenuCallbackPtr callback);
std::vector<std::string> UnresolvedCallbacks();

// ---- embedded panel resources --------------------------------------------------------------
// LoadPanel(0, name, n) looks here first (by file name, without folder, case-insensitively),
// then reads the named file. The generated <name>_uir.h registers its text by itself.
bool RegisterResource(std::string_view fileName, std::string_view text);

// ---- clock -----------------------------------------------------------------------------------
// Timer(), Delay(), the absolute time and timer controls run on the engine clock.
// The test clock stands still until AdvanceClock; Delay advances it at once.
void UseTestClock(double wallClockSecondsSince1970 = 1700000000.0);
void UseRealClock();
bool UsingTestClock();
// Moves the test clock on, firing every timer control that falls due on the way, in time order,
// each with the clock standing at its due time.
void AdvanceClock(double seconds);

// ---- popups ------------------------------------------------------------------------------------
enum class PopupKind { Message, Confirm, Prompt, FileSelect, DirSelect };
struct PopupRequest {
    PopupKind kind = PopupKind::Message;
    std::string title;
    std::string message;           // message / confirm / prompt text
    std::string defaultDirectory;  // file and directory dialogs
    std::string defaultFileSpec;
    std::string fileTypeList;
    int buttonLabel = VAL_OK_BUTTON;
    bool allowCancel = true;
    bool allowMakeDirectory = false;
    std::vector<std::string> directoryHistory;
};
struct PopupAnswer {
    int result = 0;     // ConfirmPopup 1/0; FileSelectPopup VAL_..._SELECTED; DirSelectPopup 0/1
    std::string text;   // chosen path or prompt response
};
using PopupHandler = std::function<PopupAnswer(const PopupRequest&)>;
// Replaces the Qt dialogs; pass nullptr to restore them.
void SetPopupHandler(PopupHandler handler);
// The folder history of the file dialogs, most recent first.
std::vector<std::string> FilePopupDirHistory();

// ---- modem-status lines that a pseudo-terminal lacks -------------------------------------------
// The backend answers GetComLineStatus and receives ComSetEscape for every port; without one the
// lines come from the device through TIOCMGET/TIOCMSET.
class LineStatusBackend {
public:
    virtual ~LineStatusBackend() = default;
    virtual int ModemStatus(int portNumber) = 0;                 // MS_..._ON bits or a negative code
    virtual void Escape(int portNumber, int escapeCode) = 0;     // SETDTR, CLRRTS, ...
};
void SetLineStatusBackend(std::shared_ptr<LineStatusBackend> backend);
// True when every byte the device has sent was handed to the program: none waits on the line,
// with the reader or for the event loop. A port that is not open is quiet.
bool LineQuiet(int portNumber);
// The bytes the program has read from the port since it opened (0 when it is not open): a test
// waits for this count to know that what the device sent has been handled.
unsigned long long BytesTaken(int portNumber);
// The framing the port was opened with; false when it is not open. A pseudo-terminal keeps
// only the rate and the stop bits of it (its kernel driver forces 8 data bits, no parity).
bool PortFraming(int portNumber, long* baud, int* parity, int* dataBits, int* stopBits);

// ---- the COM namespace ------------------------------------------------------------------------
// COMn is the device that $DORVEX_PORTS/comn points to (default ~/.config/dorvex/ports); the
// machine's serial devices without a link are numbered after the highest linked number, in the
// order /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, each sorted by its number.
struct PortEntry {
    int number = 0;              // n of COMn
    std::string device;          // "/dev/ttyUSB0", the link target
    std::string friendlyName;    // "USB Serial Port (COM12)": sysfs product or driver name + " (COMn)"
    std::string deviceMapName;   // "\Device\ttyUSB0": the value name of the device map
};
std::string PortsFolder();
// Only ports whose device exists now, by number.
std::vector<PortEntry> ListPorts();
std::optional<std::string> DeviceOfPort(int portNumber);
void SetSerialDeviceRoots(std::vector<std::string> roots);   // default {"/dev"}; tests pass {}
// Port discovery re-reads the namespace on changes of the ports folder and /dev and then
// delivers WM_DEVICECHANGE to the installed window-message callbacks.
void PostDeviceChange(unsigned int wParam);
// Compares the namespace with the last look now (instead of waiting for the watcher) and posts
// a device change when it differs.
void CheckPortsNow();

// ---- driving panels from tests (real widgets; QT_QPA_PLATFORM=offscreen) ------------------------
QWidget* PanelWidget(int panel);
QWidget* ControlWidget(int panel, int control);
// What a text box shows, as the next frame shows it: its lines joined by LF, and how many there are
// (an empty box shows one empty line).
std::string ShownText(int panel, int control);
int ShownLineCount(int panel, int control);
// As the user would: Click presses the left mouse button on the window at the control's centre,
// which commits buttons, toggles and check boxes; it is false when the control is hidden, dimmed
// or covered there by another widget. SetValueAsUser types or selects a value and commits it;
// PressKey sends a key (Qt key and modifiers) to the panel.
bool Click(int panel, int control);
std::vector<int> ControlIds(int panel);
// What a user would find wrong with a displayed panel and its tab pages, one line each: a text
// that its label, button, check box, LED or text box cannot show whole, two controls (or a
// control and another's label) that overlap where neither frame holds the other, a control
// that reaches out of its panel. Empty when the panel reads well.
std::vector<std::string> LayoutProblems(int panel);
// What a graph control holds, in drawing order; a strip chart's traces, the handle the trace
// number and x the point index; empty for anything else.
struct GraphPlotPoints {
    int handle = 0;
    int color = 0;
    std::vector<double> xs, ys;
};
std::vector<GraphPlotPoints> GraphPlots(int panel, int control);
bool ClickMenuItem(int menuBar, int menuItem);
bool CloseByUser(int panel);
bool PressKey(int panel, int qtKey, int qtModifiers = 0, std::string_view text = {});
// Runs fn from the event loop as soon as it next runs (e.g. inside GetUserEvent or InstallPopup).
void Later(std::function<void()> fn);
// As the user would: types the text into a numeric or string control, or selects the index of a
// ring or list, and commits it.
bool SetValueAsUser(int panel, int control, std::string_view text);
bool SelectIndexAsUser(int panel, int control, int index);
// Discards every panel, registered callback name, open port, hook and queued user event, and
// goes back to the real clock: a fresh engine for the next test.
void ResetForTest();

}  // namespace tpx
