// Internal state of the engine: loaded panels with their controls, menu bars, handles,
// callback names, and the text conversions between engine bytes and Qt.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/tpxrte/tpxrte.h"
#include "platform/tpxrte/uir_resource.h"

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace tpx::detail {

using Value = std::variant<long long, double, std::string>;

struct ListItem {
    std::string label;
    Value value;
};

struct GraphPlot {
    int handle = 0;
    std::vector<double> xs, ys;
    int color = VAL_RED;
};

struct GraphData {
    std::vector<GraphPlot> plots;
    int nextPlot = 1;
    int traces = 1;
    int pointsPerScreen = 100;
    std::vector<std::deque<double>> strip;   // one per trace
    std::vector<int> traceColor;
    std::vector<int> traceVisible;
    std::vector<int> traceStyle;   // VAL_THIN_LINE … VAL_FAT_LINE
    std::vector<std::string> traceLabel;
    int scaling[3] = {VAL_AUTOSCALE, VAL_AUTOSCALE, VAL_AUTOSCALE};
    double min[3] = {0, 0, 0}, max[3] = {10, 10, 10};
};

enum class LabelSide { Top, Left, Right };

struct Control {
    int id = 0;
    std::string constName;
    std::string kind;
    int style = 0;
    int dataType = VAL_INTEGER;
    QPointer<QWidget> widget;
    QPointer<QLabel> labelWidget;   // separate label of numerics, strings, rings, boxes, LEDs, charts
    LabelSide labelSide = LabelSide::Top;
    bool labelVisible = true;          // a column's repeated heading shows once, on its first row
    CtrlCallbackPtr callback = nullptr;
    void* callbackData = nullptr;
    std::string label;
    Value value = 0LL;
    Value min = 0LL, max = 0LL, incr = 1LL;
    bool hasRange = false;
    int precision = 2;
    int mode = VAL_HOT;
    bool visible = true;
    bool dimmed = false;
    bool masked = false;               // strings: shown as dots, as a password
    bool keepTab = false;              // Tab and Shift+Tab are its input, Ctrl+Tab leaves it
    int top = 0, left = 0, width = 0, height = 0;
    int textColor = VAL_BLACK, labelColor = VAL_BLACK;
    bool textItalic = false, textBold = false, labelItalic = false, labelBold = false;
    int textPointSize = 0, labelPointSize = 0;
    std::string font;
    int onColor = VAL_GREEN, offColor = 0x404040;
    std::string onText, offText;       // binary switches and LEDs
    std::vector<ListItem> items;       // rings and lists
    int index = -1;
    bool unknownValue = false;         // rings: value holds what no entry has; index is -1
    double interval = 1.0;             // timers
    bool enabled = true;
    double nextDue = 0;
    std::vector<std::pair<int, int>> attached;   // splitters: (control, operation)
    std::unique_ptr<GraphData> graph;
    std::vector<int> tabPages;         // tab: page panel handles
    size_t newlines = 0;               // text boxes: the line breaks in value
};

struct MenuItem {
    int id = 0;
    std::string constName;
    bool isMenu = false;
    QPointer<QMenu> menu;
    QAction* action = nullptr;
    MenuCallbackPtr callback = nullptr;
    void* callbackData = nullptr;
    bool checked = false;
    bool checkable = false;   // drawn with a check box: the resource or the program gave it a mark
    bool dimmed = false;
    std::string label;
};

struct MenuBar {
    int handle = 0;
    int panel = 0;
    std::string constName;
    QPointer<QMenuBar> bar;
    std::map<int, MenuItem> items;
};

struct Panel {
    int handle = 0;
    int resourceId = 0;
    int parent = 0;
    std::string constName;
    QPointer<QMainWindow> window;
    QPointer<QWidget> canvas;
    std::map<int, Control> controls;
    PanelCallbackPtr callback = nullptr;
    void* callbackData = nullptr;
    int menuBar = 0;
    std::string title;
    bool dragDrop = false;
    bool popup = false;
    int nextCtrlId = 2;
    int top = 40, left = 40, width = 400, height = 300;
    bool visible = false;
    bool dimmed = false;
    bool framed = false;   // a child panel with its own frame and title bar
};

struct UserEvent {
    int event, panel, control;
};

struct State {
    std::map<int, std::unique_ptr<Panel>> panels;
    std::map<int, std::unique_ptr<MenuBar>> menuBars;
    int nextHandle = 1;
    std::vector<int> popupStack;
    std::deque<UserEvent> userEvents;
    std::map<std::string, CtrlCallbackPtr> ctrlCallbacks;
    std::map<std::string, PanelCallbackPtr> panelCallbacks;
    std::map<std::string, MenuCallbackPtr> menuCallbacks;
    std::vector<std::string> unresolved;
    int waitCursor = 0;
    bool localizedDecimal = false;
    bool breakOnLibraryErrors = true;
    int activePanel = 0;
};

State& S();
// Records a callback name nobody registered; true the first time the name is seen.
bool NoteUnresolved(const std::string& name);
void EnsureApplication();
// Makes the application: the program's start (InitTPXRTE) and every first engine call go through it.
void MakeApplication(char* argv[]);
// Qt's own texts of the engine's windows in German (german_texts.cpp).
void InstallGermanTexts();

Panel* FindPanel(int handle);
Control* FindControl(int panel, int control, int* error);
// The control when it is of one of the styles; else null and UIETypeMismatch.
Control* FindControlOfStyle(int panel, int control, std::initializer_list<int> styles, int* error);
MenuBar* FindMenuBar(int handle);

// Engine texts are bytes: UTF-8 when they are valid UTF-8, Latin-1 otherwise.
QString ToQt(const std::string& bytes);
std::string FromQt(const QString& text);
// "__X" marks the shortcut letter, shown by Qt as "&X"; a lone "&" is doubled.
QString LabelToQt(const std::string& label);

bool IsIntType(int dataType);
bool IsRealType(int dataType);
// Reads one vararg of the control's data type.
Value ReadValueArg(int dataType, va_list* ap);
// Writes a value through a pointer of the data type.
void WriteValue(int dataType, const Value& v, void* out);
long long AsInt(const Value& v);
double AsReal(const Value& v);
std::string AsText(const Value& v);
bool ValuesEqual(const Value& a, const Value& b);

// controls.cpp
void BuildControl(Panel& panel, Control& c, const UirControl* def);
void RefreshControl(Panel& panel, Control& c);      // pushes the model into the widget
void ApplyGeometry(Control& c);
int SetValue(Panel& panel, Control& c, const Value& v);   // a text box appends
// text_boxes.cpp: the text of a text box and its widget change only through these.
void AppendToTextBox(Control& c, const std::string& text);
void SetTextBoxText(Control& c, std::string text);
void TakeTypedTextBoxText(Control& c, std::string text);   // the widget has it already
void ShowPendingText(Control& c);
// events.cpp
void WatchWidget(QWidget* w);
int CallCtrl(int panel, int control, int event, int d1, int d2);
int CallPanel(int panel, int event, int d1, int d2);
void UserCommit(int panel, int control);            // value already taken from the widget
void PushUserEvent(const UserEvent& e);
// rs232.cpp, device_changes.cpp, threads.cpp
void CloseAllPorts();
void DiscardAllThreadSafeQueues();
void ForgetWinMsgCallbacks();
// event_loop_mailbox.cpp: PostToEventLoop, from any thread, runs the call on the event loop's
// thread, in posting order; the event loop's thread prepares the mailbox before any post.
void PrepareEventLoopMailbox();
void PostToEventLoop(std::function<void()> call);
// drag_drop.cpp
void SetDroppedFiles(std::vector<std::string> files, Point at);
// clock.cpp
double EngineNow();                 // seconds since the engine started
double WallNow();                   // seconds since 1970, UTC
void AdvanceTestClockTo(double t);  // test clock only
// timers.cpp
void FireDueTimers(double upTo);     // test clock: fires in order, moving the clock to each tick
void ScheduleTimer(int panel, Control& c);
void RescheduleWake();
void ForgetTimers(int panel);
// menus.cpp
int LoadMenuBar(const UirResource& res, const std::string& constName, Panel& panel);
void DiscardMenuBar(int handle);
// panels.cpp
// `tabPage`: the panel is a page of a tab control of its parent, which frames it; any other child panel has a
// frame and a title bar of its own inside its parent.
int LoadPanelFrom(const UirResource& res, const UirPanel& def, int parent, bool tabPage = false);
// The frame and title bar around a child panel: the frame's width and the title bar's height, and the title bar
// within the panel's window.
int ChildFrameWidth();
int ChildTitleHeight(const Panel& p);
QRect ChildTitleBar(const Panel& p);
void DiscardPanelTree(int handle);

}  // namespace tpx::detail
