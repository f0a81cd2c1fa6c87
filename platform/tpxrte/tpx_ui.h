// The engine's user-interface calls: panels from the embedded resource, controls, callbacks and
// events, timers, menus, popups, graphs, the event loop and the engine clock.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- callbacks ---------------------------------------------------------------------------- */
typedef int (*CtrlCallbackPtr)(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
typedef int (*PanelCallbackPtr)(int panel, int event, void* callbackData, int eventData1, int eventData2);
typedef void (*MenuCallbackPtr)(int menuBar, int menuItem, void* callbackData, int panel);

/* ---- events (callback argument "event") --------------------------------------------------- */
#define EVENT_NONE 0
#define EVENT_COMMIT 1
#define EVENT_VAL_CHANGED 2
#define EVENT_LEFT_CLICK 3        /* eventData1 = y, eventData2 = x, panel coordinates */
#define EVENT_LEFT_DOUBLE_CLICK 4
#define EVENT_RIGHT_CLICK 5
#define EVENT_RIGHT_DOUBLE_CLICK 6
#define EVENT_KEYPRESS 7          /* eventData1 = key code, see VAL_..._VKEY and modifiers below */
#define EVENT_GOT_FOCUS 8
#define EVENT_LOST_FOCUS 9
#define EVENT_IDLE 10
#define EVENT_CLOSE 11
#define EVENT_PANEL_SIZE 12
#define EVENT_PANEL_MOVE 13
#define EVENT_DISCARD 14
#define EVENT_TIMER_TICK 15
#define EVENT_MENU_COMMIT 20      /* GetUserEvent: a menu item without callback was chosen */
#define EVENT_FILESDROPPED 1005   /* panel callback; files come from GetDragAndDropData */

/* ---- key codes of EVENT_KEYPRESS: character in bits 0-7, virtual key in bits 8-15 ----------- */
#define VAL_SHIFT_MODIFIER 0x00010000
#define VAL_MENUKEY_MODIFIER 0x00020000 /* Ctrl */
#define VAL_UNDERLINE_MODIFIER 0x00040000 /* Alt */
#define VAL_BACKSPACE_VKEY 0x0200
#define VAL_ESC_VKEY 0x0300
#define VAL_TAB_VKEY 0x0400
#define VAL_ENTER_VKEY 0x0500
#define VAL_UP_ARROW_VKEY 0x0600
#define VAL_DOWN_ARROW_VKEY 0x0700
#define VAL_LEFT_ARROW_VKEY 0x0800
#define VAL_RIGHT_ARROW_VKEY 0x0900
#define VAL_INSERT_VKEY 0x0A00
#define VAL_HOME_VKEY 0x0B00
#define VAL_END_VKEY 0x0C00
#define VAL_PAGE_UP_VKEY 0x0D00
#define VAL_PAGE_DOWN_VKEY 0x0E00
#define VAL_F1_VKEY 0x0F00        /* F1 .. F12 = 0x0F00 .. 0x1A00 */
#define VAL_F12_VKEY 0x1A00
#define VAL_FWD_DELETE_VKEY 0x1B00
#define VAL_VKEY_MASK 0xFF00
#define VAL_ASCII_KEY_MASK 0x00FF

/* ---- control styles (ATTR_CTRL_STYLE, NewCtrl) --------------------------------------------- */
#define CTRL_NUMERIC 1
#define CTRL_STRING 2
#define CTRL_TEXT_MSG 3
#define CTRL_COMMAND_BUTTON 4
#define CTRL_TOGGLE_BUTTON 5
#define CTRL_CHECK_BOX 6
#define CTRL_LED 7
#define CTRL_RING 8
#define CTRL_LIST 9
#define CTRL_TIMER 10
#define CTRL_STRIP_CHART 11
#define CTRL_GRAPH 12
#define CTRL_HORIZONTAL_SPLITTER 13
#define CTRL_VERTICAL_SPLITTER 14
#define CTRL_TAB 15
#define CTRL_PICTURE 16
#define CTRL_DECORATION 17
#define CTRL_SLIDE 18             /* numeric slide; also the three-position slides */
#define CTRL_PROGRESS_BAR 19
#define CTRL_TEXT_BOX 170
#define CTRL_TEXT_BOX_LS 171
#define CTRL_ROUND_RADIO_BUTTON 240 /* two-state control with its label to the right */
#define CTRL_NUMERIC_KNOB 20      /* numeric knob: a dial over its range */
#define CTRL_BINARY_SWITCH 21     /* two-state switch that shows its off or on text */
#define CTRL_COLOR_NUMERIC 22     /* int colour 0xRRGGBB, shown as a swatch; a click picks another */

/* ---- data types (ATTR_DATA_TYPE; plot arrays) ---------------------------------------------- */
#define VAL_CHAR 0
#define VAL_INTEGER 1
#define VAL_SHORT_INTEGER 2
#define VAL_FLOAT 3
#define VAL_DOUBLE 4
#define VAL_STRING 5
#define VAL_UNSIGNED_SHORT_INTEGER 6
#define VAL_UNSIGNED_INTEGER 7
#define VAL_UNSIGNED_CHAR 8

/* ---- control attributes ---------------------------------------------------------------------
   Get...Attribute writes through a pointer of the attribute's type; Set... takes the value itself:
   int attributes take int, double ones double, text ones const char*. ATTR_CTRL_VAL, ATTR_MIN_VALUE
   and ATTR_MAX_VALUE use the control's data type (int, double or text).                          */
#define ATTR_DIMMED 500            /* int 0/1; also panels and menu items */
#define ATTR_LABEL_TEXT 520        /* text; "__" before a letter marks the shortcut */
#define ATTR_VISIBLE 530           /* int 0/1; also panels */
#define ATTR_TOP 540               /* int pixels; also panels */
#define ATTR_LEFT 541
#define ATTR_WIDTH 542
#define ATTR_HEIGHT 543
#define ATTR_TEXT_COLOR 550        /* int 0xRRGGBB */
#define ATTR_TEXT_ITALIC 551       /* int 0/1 */
#define ATTR_TEXT_BOLD 552
#define ATTR_TEXT_POINT_SIZE 553
#define ATTR_TEXT_FONT 554         /* text */
#define ATTR_LABEL_COLOR 555
#define ATTR_LABEL_ITALIC 556
#define ATTR_LABEL_BOLD 557
#define ATTR_LABEL_POINT_SIZE 558
#define ATTR_ON_COLOR 560          /* LED */
#define ATTR_OFF_COLOR 561
#define ATTR_ON_TEXT 562           /* text; LEDs and binary switches */
#define ATTR_OFF_TEXT 563
#define ATTR_CALLBACK_DATA 570     /* void* */
#define ATTR_CALLBACK_FUNCTION_POINTER 571
#define ATTR_CONSTANT_NAME 580     /* text, read only */
#define ATTR_CTRL_STYLE 611        /* int, read only */
#define ATTR_CTRL_MODE 620         /* int: VAL_HOT, VAL_NORMAL, VAL_INDICATOR */
#define ATTR_CTRL_VAL 630
#define ATTR_DATA_TYPE 640         /* int, read only */
#define ATTR_STRING_TEXT_LENGTH 650 /* int: length of a text control's value; read only */
#define ATTR_CTRL_INDEX 660        /* int: selected index of a ring or list, from 0 */
#define ATTR_NUM_ITEMS 661         /* int, read only */
#define ATTR_FIRST_VISIBLE_LINE 670 /* text box */
#define ATTR_MAX_VALUE 730
#define ATTR_MIN_VALUE 731
#define ATTR_INCR_VALUE 732
#define ATTR_PRECISION 740         /* int, digits after the decimal point */
#define ATTR_INTERVAL 1060         /* double seconds; timer controls */
#define ATTR_ENABLED 1061          /* int 0/1; timer controls */
#define ATTR_NUM_TRACES 1300       /* strip chart */
#define ATTR_POINTS_PER_SCREEN 1301
#define ATTR_TITLE 1400            /* text; panels */
#define ATTR_PANEL_PARENT 1401     /* int, read only */
#define ATTR_ACTIVATE_WHEN_CLICKED_ON 1402
/* trace attributes (SetTraceAttribute) */
#define ATTR_TRACE_COLOR 1500
#define ATTR_TRACE_VISIBLE 1501
#define ATTR_TRACE_LABEL 1502     /* text */
#define ATTR_PLOT_STYLE 1503      /* int: VAL_THIN_LINE … VAL_FAT_LINE */
/* menu-bar attributes */
#define ATTR_CHECKED 1040
#define ATTR_ITEM_NAME 1041       /* text */
/* system attributes (SetSystemAttribute) */
#define ATTR_USE_LOCALIZED_DECIMAL_SYMBOL 1451

/* ATTR_CTRL_MODE values: an indicator shows but takes no typing; it still takes the focus */
#define VAL_INDICATOR 0
#define VAL_NORMAL 1
#define VAL_HOT 2
#define VAL_VALIDATE 3

/* colours: 0xRRGGBB */
#define VAL_BLACK 0x000000
#define VAL_WHITE 0xFFFFFF
#define VAL_RED 0xFF0000
#define VAL_GREEN 0x00FF00
#define VAL_BLUE 0x0000FF
#define VAL_YELLOW 0xFFFF00
#define VAL_CYAN 0x00FFFF
#define VAL_MAGENTA 0xFF00FF
#define VAL_DK_RED 0x800000
#define VAL_DK_GREEN 0x008000
#define VAL_DK_BLUE 0x000080
#define VAL_GRAY 0x808080
#define VAL_LT_GRAY 0xCCCCCC

/* ---- results: 0 or a positive handle on success, negative on failure ----------------------- */
#define UIENoError 0
#define UIENotInitialized -1
#define UIEResourceNotFound -2     /* no embedded resource and no file of that name */
#define UIEResourceInvalid -3      /* the resource text does not parse */
#define UIEPanelNotFound -4        /* the resource has no panel of that number */
#define UIEHandleInvalid -5        /* not a panel or menu-bar handle */
#define UIEInvalidControl -6
#define UIEInvalidAttribute -7     /* attribute not valid for this object */
#define UIEValueOutOfRange -8
#define UIEIndexOutOfRange -9
#define UIEInvalidMenuItem -10
#define UIETypeMismatch -11        /* e.g. a list call on a numeric control */
#define UIENotAPopup -12
#define UIEOutOfMemory -13

/* ---- engine ------------------------------------------------------------------------------- */
/* Creates the application object (once). 1 on success, 0 when no display can be had. */
int InitTPXRTE(void* hInstance, char* argv[], void* reserved);
void CloseTPXRTE(void);

/* ---- panels ------------------------------------------------------------------------------- */
/* parent 0 for a top-level panel; returns the new panel's handle (> 0) or a UIE code. */
int LoadPanel(int parentPanel, const char* resourceFileName, int panelResourceId);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);
int SetActivePanel(int panel);
int GetActivePanel(void);
int InstallPopup(int panel);        /* shows the panel modally: only it takes user input */
int RemovePopup(int removeAll);     /* hides the top popup (or all); it stays loaded */
int SetPanelAttribute(int panel, int attribute, ...);
int GetPanelAttribute(int panel, int attribute, void* value);
int GetPanelHandleFromTabPage(int panel, int tabControl, int pageIndex, int* tabPanel);
int InstallPanelCallback(int panel, PanelCallbackPtr callback, void* callbackData);

/* ---- controls ----------------------------------------------------------------------------- */
/* SetCtrlVal takes the value in the control's data type; on a text box it appends. */
int SetCtrlVal(int panel, int control, ...);
int GetCtrlVal(int panel, int control, void* value);
int SetCtrlAttribute(int panel, int control, int attribute, ...);
int GetCtrlAttribute(int panel, int control, int attribute, void* value);
int SetActiveCtrl(int panel, int control);
int GetActiveCtrl(int panel);
/* returns the new control's id; the label "__" convention applies */
int NewCtrl(int panel, int style, const char* label, int top, int left);
int DiscardCtrl(int panel, int control);
int InstallCtrlCallback(int panel, int control, CtrlCallbackPtr callback, void* callbackData);

/* rings and list boxes: index from 0, -1 appends; the value is in the control's data type */
int InsertListItem(int panel, int control, int index, const char* label, ...);
int ReplaceListItem(int panel, int control, int index, const char* label, ...);
int DeleteListItem(int panel, int control, int index, int count); /* count -1: to the end */
int ClearListCtrl(int panel, int control);
int GetNumListItems(int panel, int control, int* count);
int GetCtrlIndex(int panel, int control, int* index);   /* -1 when empty */
int SetCtrlIndex(int panel, int control, int index);
int GetIndexFromValue(int panel, int control, int* index, ...);
int GetLabelFromIndex(int panel, int control, int index, char* label);
int GetLabelLengthFromIndex(int panel, int control, int index, int* length);
int GetValueFromIndex(int panel, int control, int index, void* value);

typedef struct { int x; int y; } Point;
Point MakePoint(int x, int y);
/* point in panel coordinates; *index -1 when no item lies under it; area and column may be NULL */
int GetIndexFromPoint(int panel, int control, Point point, int* index, int* area, int* column);

/* text boxes: lines from 0 */
int ResetTextBox(int panel, int control, const char* text);
int InsertTextBoxLine(int panel, int control, int index, const char* text); /* -1 appends */
int ReplaceTextBoxLine(int panel, int control, int index, const char* text);
int DeleteTextBoxLine(int panel, int control, int index);
int DeleteTextBoxLines(int panel, int control, int firstIndex, int count); /* count -1: to the end */
int GetNumTextBoxLines(int panel, int control, int* count);
int GetTextBoxLine(int panel, int control, int index, char* buffer);
int GetTextBoxLineLength(int panel, int control, int index, int* length);

/* splitters: moving one moves (or stretches) the controls attached to it */
#define VAL_MOVE_WITH_SPLITTER 0
#define VAL_STRETCH_WITH_SPLITTER 1
int OperateSplitter(int panel, int splitter, int offset);
int AddCtrlToSplitter(int panel, int splitter, int control, int operation, int limit, int reserved);

/* ---- graphs and strip charts -------------------------------------------------------------- */
#define VAL_XAXIS 0
#define VAL_LEFT_YAXIS 1
#define VAL_RIGHT_YAXIS 2
#define VAL_MANUAL 0
#define VAL_AUTOSCALE 1
#define VAL_LOCK 2
#define VAL_THIN_LINE 0
#define VAL_CONNECTED_POINTS 1
#define VAL_SCATTER 2
#define VAL_FAT_LINE 3
#define VAL_SOLID 0
#define VAL_EMPTY_SQUARE 1
#define VAL_ALL_PLOTS -1
#define VAL_IMMEDIATE_DRAW 1
#define VAL_DELAYED_DRAW 0
/* one point per trace, interleaved: numberOfPoints = traces * points */
int PlotStripChart(int panel, int control, const void* yArray, size_t numberOfPoints, int startingIndex,
                   int skipCount, int yArrayDataType);   /* as many points as traces: one point each */
int ClearStripChart(int panel, int control);
/* returns a plot handle (> 0) */
int PlotWaveform(int panel, int control, const void* waveformArray, size_t numberOfPoints, int waveformDataType,
                 double yGain, double yOffset, double initialX, double xIncrement, int plotStyle, int pointStyle,
                 int lineStyle, int pointFrequency, int color);
int PlotXY(int panel, int control, const void* xArray, const void* yArray, size_t numberOfPoints, int xDataType,
           int yDataType, int plotStyle, int pointStyle, int lineStyle, int pointFrequency, int color);
int DeleteGraphPlot(int panel, int control, int plotHandle, int refresh);
int SetAxisScalingMode(int panel, int control, int axis, int axisScaling, double min, double max);
int GetAxisScalingMode(int panel, int control, int axis, int* axisScaling, double* min, double* max);
int SetTraceAttribute(int panel, int control, int trace, int attribute, ...); /* trace from 1 */
int GetTraceAttribute(int panel, int control, int trace, int attribute, void* value);

/* ---- menus -------------------------------------------------------------------------------- */
int GetPanelMenuBar(int panel);      /* menu-bar handle or 0 */
int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, ...);
int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, void* value);
int DiscardMenuItem(int menuBar, int menuItem);
int InstallMenuCallback(int menuBar, int menuItem, MenuCallbackPtr callback, void* callbackData);

/* ---- popups (all through the replaceable popup handler, see tpx_testing.h) ------------------ */
#define VAL_OK_BUTTON 0
#define VAL_SAVE_BUTTON 1
#define VAL_SELECT_BUTTON 2
#define VAL_LOAD_BUTTON 3
#define VAL_NO_FILE_SELECTED 0
#define VAL_EXISTING_FILE_SELECTED 1
#define VAL_NEW_FILE_SELECTED 2
#define VAL_NO_DIRECTORY_SELECTED 0
#define VAL_DIRECTORY_SELECTED 1
#define MAX_PATHNAME_LEN 260
#define MAX_DIRNAME_LEN 260
#define MAX_FILENAME_LEN 260
int MessagePopup(const char* title, const char* message);
int ConfirmPopup(const char* title, const char* message);   /* 1 yes, 0 no */
int PromptPopup(const char* title, const char* message, char* responseBuffer, int maxResponseLength);
/* pathName receives at most MAX_PATHNAME_LEN bytes; result VAL_..._SELECTED */
int FileSelectPopup(const char* defaultDirectory, const char* defaultFileSpec, const char* fileTypeList,
                    const char* title, int buttonLabel, int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char* pathName);
int DirSelectPopup(const char* defaultDirectory, const char* title, int allowCancel, int allowMakeDirectory,
                   char* pathName);
int AddToFilePopupDirHistory(const char* directory);
int ClearFilePopupDirHistory(void);

/* ---- event loop ----------------------------------------------------------------------------- */
int RunUserInterface(void);          /* returns the code given to QuitUserInterface */
int QuitUserInterface(int returnCode);
int ProcessSystemEvents(void);
/* waitMode 1 waits until a commit (of a control or a menu item) arrives; 0 only looks.
   Returns the event (EVENT_COMMIT, EVENT_MENU_COMMIT or EVENT_NONE); panel/control may be NULL. */
int GetUserEvent(int waitMode, int* panel, int* control);
int SetWaitCursor(int on);
int GetWaitCursorState(void);
int SetSystemAttribute(int attribute, ...);
int GetSystemAttribute(int attribute, void* value);
int DisableBreakOnLibraryErrors(void); /* both return the previous state */
int EnableBreakOnLibraryErrors(void);

/* ---- engine clock --------------------------------------------------------------------------- */
double Timer(void);                  /* seconds since the engine started, on the engine clock */
void Delay(double seconds);          /* blocks; on the test clock it advances time at once */
typedef struct { double secondsSince1900; } TPXAbsoluteTime; /* UTC */
int GetCurrentTPXAbsoluteTime(TPXAbsoluteTime* absoluteTime);
int TPXAbsoluteTimeToLocalCalendar(TPXAbsoluteTime absoluteTime, int* year, int* month, int* day, int* hour,
                                   int* minute, int* second, double* fractionOfSecond, int* weekDay);
int GetSystemDate(int* month, int* day, int* year);
int TPX_GetSystemTime(int* hours, int* minutes, int* seconds);

#ifdef __cplusplus
}
#endif
