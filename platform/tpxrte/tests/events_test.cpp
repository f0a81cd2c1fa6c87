// Callbacks and events: commits, value changes, key codes, focus, closing and resizing, clicks
// with their position, menus, GetUserEvent, and callback names the program did not register.
#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <ctime>

#include "test_support.h"

namespace tpx::testing {
namespace {

// Drives the sample panel the way a user would and checks which callbacks run, in which order and
// with which data. The callbacks append to the shared list behind Calls(), and the tests compare
// that list, whole or filtered by event, with the expected sequence. SetUp empties the list and
// registers the callback names before it loads the panel that refers to them. Where no callback is
// involved, commits are fetched with GetUserEvent instead.
int CtrlCb(int panel, int control, int event, void*, int d1, int d2) {
    Calls().push_back({panel, control, event, d1, d2});
    return 0;
}
// Logs control 0, which tells a panel's entry from a control's when both see the same event.
int PanelCb(int panel, int event, void*, int d1, int d2) {
    Calls().push_back({panel, 0, event, d1, d2});
    return 0;
}
// A nonzero return swallows the event; just key presses are swallowed, the rest pass on.
int SwallowKeys(int panel, int control, int event, void*, int d1, int d2) {
    Calls().push_back({panel, control, event, d1, d2});
    return event == EVENT_KEYPRESS ? 1 : 0;
}
// Menu callbacks get no event code, so -1 stands in for it and Of(-1) finds them; the bar goes
// into d1.
void MenuCb(int bar, int item, void*, int panel) { Calls().push_back({panel, item, -1, bar, 0}); }

struct EventTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        Calls().clear();
        RegisterCallback("ctrl_cb", CtrlCb);
        RegisterCallback("main_cb", PanelCb);
        RegisterCallback("menu_quit", MenuCb);
        panel = LoadPanel(0, "sample.uir", MAIN);
        ASSERT_GT(panel, 0);
        DisplayPanel(panel);
    }
    // Keeps the order of arrival, so comparing the result also checks the sequence.
    std::vector<Call> Of(int event) {
        std::vector<Call> out;
        for (const Call& c : Calls())
            if (c.event == event) out.push_back(c);
        return out;
    }
    int panel = 0;
};

TEST_F(EventTest, ClickingAButtonCommitsIt) {
    ASSERT_TRUE(Click(panel, MAIN_OK));
    EXPECT_EQ(Of(EVENT_COMMIT), (std::vector<Call>{{panel, MAIN_OK, EVENT_COMMIT, 0, 0}}));
    // A dimmed control cannot be clicked, and Click reports that by returning false.
    SetCtrlAttribute(panel, MAIN_OK, ATTR_DIMMED, 1);
    EXPECT_FALSE(Click(panel, MAIN_OK));
}

TEST_F(EventTest, UserValuesArriveBeforeTheCallbackAsValueChangedThenCommit) {
    ASSERT_TRUE(SetValueAsUser(panel, MAIN_COUNT, "42"));
    ASSERT_TRUE(SetValueAsUser(panel, MAIN_NAME, "Neu"));
    ASSERT_TRUE(SelectIndexAsUser(panel, MAIN_BAUD, 1));
    ASSERT_TRUE(Click(panel, MAIN_ONOFF));
    std::vector<Call> want = {
        {panel, MAIN_COUNT, EVENT_VAL_CHANGED, 0, 0}, {panel, MAIN_COUNT, EVENT_COMMIT, 0, 0},
        {panel, MAIN_NAME, EVENT_VAL_CHANGED, 0, 0},  {panel, MAIN_NAME, EVENT_COMMIT, 0, 0},
        {panel, MAIN_BAUD, EVENT_VAL_CHANGED, 0, 0},  {panel, MAIN_BAUD, EVENT_COMMIT, 0, 0},
        {panel, MAIN_ONOFF, EVENT_VAL_CHANGED, 0, 0}, {panel, MAIN_ONOFF, EVENT_COMMIT, 0, 0},
    };
    std::vector<Call> got;
    // Other events the callbacks may log along the way are left out of the comparison.
    for (const Call& c : Calls())
        if (c.event == EVENT_VAL_CHANGED || c.event == EVENT_COMMIT) got.push_back(c);
    EXPECT_EQ(got, want);
    int count = 0, baud = 0, on = 0;
    GetCtrlVal(panel, MAIN_COUNT, &count);
    GetCtrlVal(panel, MAIN_BAUD, &baud);
    GetCtrlVal(panel, MAIN_ONOFF, &on);
    EXPECT_EQ(count, 42);
    // Index 1 was selected, yet the ring reads back the value of that entry.
    EXPECT_EQ(baud, 19200);
    EXPECT_EQ(on, 1);
}

TEST_F(EventTest, ProgramSetValuesRaiseNoEvents) {
    SetCtrlVal(panel, MAIN_COUNT, 12);
    SetCtrlVal(panel, MAIN_NAME, "x");
    SetCtrlVal(panel, MAIN_BAUD, 19200);
    SetCtrlVal(panel, MAIN_ONOFF, 1);
    SetCtrlVal(panel, MAIN_TERM, "text");
    // Gives anything still queued the chance to arrive before the lists are expected to be empty.
    ProcessSystemEvents();
    EXPECT_TRUE(Of(EVENT_VAL_CHANGED).empty());
    EXPECT_TRUE(Of(EVENT_COMMIT).empty());
}

// A key's code is its character or virtual key, combined by OR with the modifier bits: Shift+A
// gives 'A' | VAL_SHIFT_MODIFIER. Characters outside ASCII come as one Latin-1 byte, so the UTF-8
// pair C3 A4 becomes 0xE4. Alt is reported as VAL_UNDERLINE_MODIFIER.
TEST_F(EventTest, KeyPressesCarryCharacterVirtualKeyAndModifiers) {
    SetActiveCtrl(panel, MAIN_TERM);
    struct Case {
        int key, mods;
        const char* text;
        int code;
    };
    const Case cases[] = {
        {Qt::Key_A, 0, "a", 'a'},
        {Qt::Key_A, Qt::ShiftModifier, "A", 'A' | VAL_SHIFT_MODIFIER},
        {Qt::Key_Adiaeresis, 0, "\xC3\xA4", 0xE4},
        {Qt::Key_Return, 0, "\r", VAL_ENTER_VKEY},
        {Qt::Key_Return, Qt::AltModifier, "\r", VAL_ENTER_VKEY | VAL_UNDERLINE_MODIFIER},
        {Qt::Key_Backspace, 0, "\b", VAL_BACKSPACE_VKEY},
        {Qt::Key_Escape, Qt::ShiftModifier, "", VAL_ESC_VKEY | VAL_SHIFT_MODIFIER},
        {Qt::Key_Up, 0, "", VAL_UP_ARROW_VKEY},
        {Qt::Key_End, 0, "", VAL_END_VKEY},
        {Qt::Key_F3, Qt::ShiftModifier, "", 0x1100 | VAL_SHIFT_MODIFIER},
        {Qt::Key_F12, 0, "", VAL_F12_VKEY},
        {Qt::Key_Insert, Qt::ShiftModifier, "", VAL_INSERT_VKEY | VAL_SHIFT_MODIFIER},
        {Qt::Key_Shift, Qt::ShiftModifier, "", 0},   // a modifier alone is no key
    };
    for (const Case& c : cases) {
        Calls().clear();
        PressKey(panel, c.key, c.mods, c.text);
        std::vector<Call> want;
        // Code 0 marks a case that must raise no key event.
        if (c.code) want.push_back({panel, 0, EVENT_KEYPRESS, c.code, 0});
        EXPECT_EQ(Of(EVENT_KEYPRESS), want) << std::hex << c.code;
    }
}

TEST_F(EventTest, EachKeyIsReportedOnceWhereverTheFocusIs) {
    SetActiveCtrl(panel, MAIN_TERM);
    PressKey(panel, Qt::Key_A, 0, "a");   // the text box hands it on to its panel: still one key
    PanelWidget(panel)->focusWidget()->clearFocus();
    PressKey(panel, Qt::Key_B, 0, "b");   // no focus: the panel gets it
    SetActiveCtrl(panel, MAIN_NAME);
    PressKey(panel, Qt::Key_C, 0, "c");
    std::vector<Call> want = {{panel, 0, EVENT_KEYPRESS, 'a', 0}, {panel, 0, EVENT_KEYPRESS, 'b', 0}};
    std::vector<Call> got = Of(EVENT_KEYPRESS);
    // MAIN_NAME has a control callback: it sees the key first, then the panel.
    want.push_back({panel, MAIN_NAME, EVENT_KEYPRESS, 'c', 0});
    want.push_back({panel, 0, EVENT_KEYPRESS, 'c', 0});
    EXPECT_EQ(got, want);
}

TEST_F(EventTest, AControlCallbackThatSwallowsAKeyKeepsItFromThePanel) {
    InstallCtrlCallback(panel, MAIN_TERM, SwallowKeys, nullptr);
    SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, VAL_INDICATOR);
    SetActiveCtrl(panel, MAIN_TERM);
    // An indicator can still be the active control, so it is the one offered the key.
    EXPECT_EQ(GetActiveCtrl(panel), MAIN_TERM);
    PressKey(panel, Qt::Key_B, 0, "b");
    EXPECT_EQ(Of(EVENT_KEYPRESS), (std::vector<Call>{{panel, MAIN_TERM, EVENT_KEYPRESS, 'b', 0}}));
}

TEST_F(EventTest, ClosingThePanelAsksTheProgramAndLeavesItOpen) {
    ASSERT_TRUE(CloseByUser(panel));
    EXPECT_EQ(Of(EVENT_CLOSE), (std::vector<Call>{{panel, 0, EVENT_CLOSE, 0, 0}}));
    // The close request is just reported; hiding or discarding the panel is left to the program.
    EXPECT_TRUE(PanelWidget(panel)->isVisible());
}

TEST_F(EventTest, UserResizeIsReportedWithTheNewSize) {
    PanelWidget(panel)->resize(700, PanelWidget(panel)->height() + 50);
    // Delivers posted events now, so that the report is in the list before it is counted; width
    // and height changed together and make one event.
    QApplication::sendPostedEvents();
    ASSERT_EQ(Of(EVENT_PANEL_SIZE).size(), 1u);
    int w = 0, h = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &w);
    GetPanelAttribute(panel, ATTR_HEIGHT, &h);
    EXPECT_EQ(w, 700);
    EXPECT_EQ(h, 450);
}

TEST_F(EventTest, LeftClickGivesThePanelPositionAndTheItemUnderIt) {
    for (const char* f : {"a.hex", "b.hex", "c.hex"}) InsertListItem(panel, MAIN_FILES, -1, f, f);
    auto list = qobject_cast<QListWidget*>(ControlWidget(panel, MAIN_FILES));
    QRect second = list->visualItemRect(list->item(1));
    // The list's items live in its viewport, so the click goes there, in viewport coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    auto clicks = Of(EVENT_LEFT_CLICK);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].control, MAIN_FILES);
    // The vertical position comes first, in d1, and the horizontal one in d2.
    int y = clicks[0].d1, x = clicks[0].d2;
    // The reported position is relative to the list's parent, so the viewport point is mapped
    // there before comparing.
    QPoint expected = list->viewport()->mapTo(list->parentWidget(), second.center());
    EXPECT_EQ(x, expected.x());
    EXPECT_EQ(y, expected.y());
    int index = -1;
    ASSERT_EQ(GetIndexFromPoint(panel, MAIN_FILES, MakePoint(x, y), &index, nullptr, nullptr), 0);
    EXPECT_EQ(index, 1);
    // A point outside the list succeeds with no item, index -1.
    GetIndexFromPoint(panel, MAIN_FILES, MakePoint(0, 0), &index, nullptr, nullptr);
    EXPECT_EQ(index, -1);
}

TEST_F(EventTest, MenuItemsCallTheirCallbackAndKeepTheProgramsCheckMark) {
    int bar = GetPanelMenuBar(panel);
    ASSERT_TRUE(ClickMenuItem(bar, MBAR_FILE_QUIT));
    EXPECT_EQ(Of(-1), (std::vector<Call>{{panel, MBAR_FILE_QUIT, -1, bar, 0}}));
    ASSERT_EQ(SetMenuBarAttribute(bar, MBAR_FILE_MARK, ATTR_CHECKED, 1), 0);
    ASSERT_TRUE(ClickMenuItem(bar, MBAR_FILE_MARK));   // no callback: the mark stays as set
    int checked = 0;
    GetMenuBarAttribute(bar, MBAR_FILE_MARK, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 1);
    int p = 0, item = 0;
    // Quit was clicked earlier, but its callback took it; the first event waiting here is the item
    // without a callback.
    EXPECT_EQ(GetUserEvent(0, &p, &item), EVENT_MENU_COMMIT);
    EXPECT_EQ(item, MBAR_FILE_MARK);
    ASSERT_EQ(DiscardMenuItem(bar, MBAR_FILE_MARK), 0);
    // A discarded item is gone for attributes and clicks alike, while the rest of the bar still
    // answers.
    EXPECT_EQ(SetMenuBarAttribute(bar, MBAR_FILE_MARK, ATTR_CHECKED, 1), UIEInvalidMenuItem);
    EXPECT_FALSE(ClickMenuItem(bar, MBAR_FILE_MARK));
    EXPECT_EQ(GetMenuBarAttribute(bar, MBAR_HELP_ABOUT, ATTR_CHECKED, &checked), 0);
    EXPECT_EQ(SetMenuBarAttribute(4711, MBAR_FILE_QUIT, ATTR_CHECKED, 1), UIEHandleInvalid);
}

TEST_F(EventTest, GetUserEventWaitsForACommit) {
    int dialog = LoadPanel(0, "sample.uir", DIALOG);
    InstallPopup(dialog);
    // The click has to be scheduled beforehand, because the waiting call below blocks until a
    // commit comes.
    Later([dialog] { Click(dialog, DIALOG_NEIN); });
    int p = 0, c = 0;
    EXPECT_EQ(GetUserEvent(1, &p, &c), EVENT_COMMIT);
    EXPECT_EQ(p, dialog);
    EXPECT_EQ(c, DIALOG_NEIN);
    // The commit was consumed by the first call; with 0 the call returns at once when nothing is
    // waiting.
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_NONE);
}

TEST_F(EventTest, GetUserEventSleepsWhileItWaits) {
    int dialog = LoadPanel(0, "sample.uir", DIALOG);
    InstallPopup(dialog);
    QTimer::singleShot(500, [dialog] { Click(dialog, DIALOG_NEIN); });
    // The popup's first layout and paint (fonts loaded, glyphs drawn) happen before the wait is measured.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    auto cpu = [] {
        timespec t{};
        // CPU time of this thread, not elapsed time: sleeping adds nothing to it, polling does.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec / 1e9;
    };
    const double before = cpu();
    int p = 0, c = 0;
    EXPECT_EQ(GetUserEvent(1, &p, &c), EVENT_COMMIT);
    // Half a second of waiting: a loop that polls burns most of it, one that sleeps a small part (the click and
    // its repaint, slower under the sanitizers and a loaded machine).
    EXPECT_LT(cpu() - before, 0.15);
}

TEST_F(EventTest, CallbackNamesNobodyRegisteredAreListed) {
    // tick_cb is named by the sample panel but not registered here.
    auto names = UnresolvedCallbacks();
    // Only names without a registered function are listed, so ctrl_cb, registered in SetUp, must
    // be absent.
    EXPECT_NE(std::find(names.begin(), names.end(), "tick_cb"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "ctrl_cb"), names.end());
}

TEST_F(EventTest, QuitBeforeTheLoopRunsEndsItAtOnce) {
    Later([] { QuitUserInterface(7); });
    EXPECT_EQ(RunUserInterface(), 7);
    // Called with no loop running, the quit is remembered: the next run returns 3 at once, not the
    // 7 of the run before.
    QuitUserInterface(3);
    EXPECT_EQ(RunUserInterface(), 3);
}

}  // namespace
}  // namespace tpx::testing
