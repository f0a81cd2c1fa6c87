// Controls: values in their data types, text boxes as the terminal uses them, rings and lists,
// attributes, and controls made or discarded at run time.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QGuiApplication>
#include <QRadioButton>
#include <QTest>
#include <random>
#include <vector>
#include <QTextBlock>
#include <QWindow>
#include <QImage>
#include <cmath>
#include <limits>

#include "test_support.h"

namespace tpx::testing {
namespace {

// A box the user types in keeps its text in an editor's document, an indicator in lines of its own.
constexpr int kTextBoxModes[] = {VAL_HOT, VAL_INDICATOR};

struct ControlTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        panel = LoadPanel(0, "sample.uir", MAIN);
        ASSERT_GT(panel, 0);
    }
    std::string Text(int control) {
        int len = 0;
        EXPECT_EQ(GetCtrlAttribute(panel, control, ATTR_STRING_TEXT_LENGTH, &len), 0);
        std::string s(static_cast<size_t>(len) + 1, '\0');
        EXPECT_EQ(GetCtrlVal(panel, control, s.data()), 0);
        s.resize(static_cast<size_t>(len));
        return s;
    }
    std::string Shown(int control) { return ShownText(panel, control); }
    int panel = 0;
};

TEST_F(ControlTest, ValuesTravelInTheControlsDataType) {
    int count = 0;
    double level = 0;
    ASSERT_EQ(GetCtrlVal(panel, MAIN_COUNT, &count), 0);
    ASSERT_EQ(GetCtrlVal(panel, MAIN_LEVEL, &level), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(level, 2.5);
    EXPECT_EQ(Text(MAIN_NAME), "Muster");
    ASSERT_EQ(SetCtrlVal(panel, MAIN_COUNT, 77), 0);
    ASSERT_EQ(SetCtrlVal(panel, MAIN_LEVEL, 0.125), 0);
    ASSERT_EQ(SetCtrlVal(panel, MAIN_NAME, "Zähler"), 0);
    GetCtrlVal(panel, MAIN_COUNT, &count);
    GetCtrlVal(panel, MAIN_LEVEL, &level);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(level, 0.125);
    EXPECT_EQ(Text(MAIN_NAME), "Zähler");
    EXPECT_EQ(qobject_cast<QDoubleSpinBox*>(ControlWidget(panel, MAIN_COUNT))->value(), 77);
    EXPECT_EQ(qobject_cast<QDoubleSpinBox*>(ControlWidget(panel, MAIN_LEVEL))->decimals(), 3);
    // The value attribute is the same value.
    ASSERT_EQ(SetCtrlAttribute(panel, MAIN_COUNT, ATTR_CTRL_VAL, 9), 0);
    GetCtrlAttribute(panel, MAIN_COUNT, ATTR_CTRL_VAL, &count);
    EXPECT_EQ(count, 9);
}

TEST_F(ControlTest, BytesThatAreNotUtf8SurviveAndShowAsLatin1) {
    ASSERT_EQ(SetCtrlVal(panel, MAIN_NAME, "A\xB7" "B\xAC"), 0);
    EXPECT_EQ(Text(MAIN_NAME), "A\xB7" "B\xAC");
    ResetTextBox(panel, MAIN_TERM, "");
    SetCtrlVal(panel, MAIN_TERM, "x\xB7y");
    EXPECT_EQ(Shown(MAIN_TERM), "x\u00B7y");
}

TEST_F(ControlTest, TextBoxAppendsAndCountsLines) {
    int lines = -1;
    GetNumTextBoxLines(panel, MAIN_TERM, &lines);
    EXPECT_EQ(lines, 0);
    SetCtrlVal(panel, MAIN_TERM, "OK");
    SetCtrlVal(panel, MAIN_TERM, "\n");
    GetNumTextBoxLines(panel, MAIN_TERM, &lines);
    EXPECT_EQ(lines, 2);   // "OK" and the empty line being written
    SetCtrlVal(panel, MAIN_TERM, "10%");
    // A bare CR: the next text replaces the current line.
    GetNumTextBoxLines(panel, MAIN_TERM, &lines);
    ASSERT_EQ(DeleteTextBoxLine(panel, MAIN_TERM, lines - 1), 0);
    SetCtrlVal(panel, MAIN_TERM, "20%");
    EXPECT_EQ(Text(MAIN_TERM), "OK\n20%");
    EXPECT_EQ(Shown(MAIN_TERM), "OK\n20%");
    char line[32];
    ASSERT_EQ(GetTextBoxLine(panel, MAIN_TERM, 1, line), 0);
    EXPECT_STREQ(line, "20%");
}

TEST_F(ControlTest, TextBoxLineEditing) {
    struct Case {
        const char* start;
        int first, count;
        const char* after;
    };
    const Case deletes[] = {
        {"a\nb\nc", 0, 1, "b\nc"},
        {"a\nb\nc", 2, 1, "a\nb\n"},
        {"a\nb\nc", 1, -1, "a\n"},
        {"a\nb\nc", 0, -1, ""},
        {"a\n", 1, 1, "a\n"},
    };
    for (const Case& c : deletes) {
        ResetTextBox(panel, MAIN_TERM, c.start);
        ASSERT_EQ(DeleteTextBoxLines(panel, MAIN_TERM, c.first, c.count), 0) << c.start;
        EXPECT_EQ(Text(MAIN_TERM), c.after) << c.start << " " << c.first;
        EXPECT_EQ(Shown(MAIN_TERM), c.after);
    }
    ResetTextBox(panel, MAIN_TERM, "a\nc");
    InsertTextBoxLine(panel, MAIN_TERM, 1, "b");
    InsertTextBoxLine(panel, MAIN_TERM, -1, "d");
    EXPECT_EQ(Text(MAIN_TERM), "a\nb\nc\nd");
    ReplaceTextBoxLine(panel, MAIN_TERM, 0, "A");
    EXPECT_EQ(Text(MAIN_TERM), "A\nb\nc\nd");
    EXPECT_EQ(DeleteTextBoxLine(panel, MAIN_TERM, 4), UIEIndexOutOfRange);
    EXPECT_EQ(DeleteTextBoxLine(panel, MAIN_COUNT, 0), UIETypeMismatch);
    // The style tells callers that a value set appends.
    int style = 0;
    GetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_STYLE, &style);
    EXPECT_EQ(style, CTRL_TEXT_BOX);
}

// Devices and the program end lines with LF, CR LF or a bare CR: each is one line end, also when a CR LF comes in
// two appends; every line reads back whole, counted from either end of the text.
TEST_F(ControlTest, TextBoxLinesEndAtLfCrLfAndABareCr) {
    struct Case {
        std::vector<const char*> appends;
        std::vector<std::string> lines;
        const char* shown;
    };
    const Case cases[] = {
        {{"l0\rl1\r\nl2\nl3\r\r\nl5"}, {"l0", "l1", "l2", "l3", "", "l5"}, "l0\nl1\nl2\nl3\n\nl5"},
        {{"A\r", "\nB"}, {"A", "B"}, "A\nB"},
        {{"A\r", "\r", "\n", "\n"}, {"A", "", "", ""}, "A\n\n\n"},
        {{"Relais 1 aus\r", "Relais 2 ein\r"}, {"Relais 1 aus", "Relais 2 ein", ""}, "Relais 1 aus\nRelais 2 ein\n"},
    };
    for (int mode : kTextBoxModes) {
        SCOPED_TRACE(mode);
        SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, mode);
        for (const Case& c : cases) {
            ResetTextBox(panel, MAIN_TERM, "");
            std::string all;
            for (const char* piece : c.appends) {
                SetCtrlVal(panel, MAIN_TERM, piece);
                all += piece;
            }
            EXPECT_EQ(Text(MAIN_TERM), all);  // the bytes stay as they came
            int lines = 0;
            GetNumTextBoxLines(panel, MAIN_TERM, &lines);
            ASSERT_EQ(lines, static_cast<int>(c.lines.size())) << all;
            for (int i = 0; i < lines; ++i) {
                char line[64] = {};
                ASSERT_EQ(GetTextBoxLine(panel, MAIN_TERM, i, line), 0);
                EXPECT_EQ(line, c.lines[static_cast<size_t>(i)]) << all << " line " << i;
            }
            QTest::qWait(100);
            EXPECT_EQ(Shown(MAIN_TERM), c.shown) << all;
            EXPECT_EQ(ShownLineCount(panel, MAIN_TERM), lines) << all;
        }
    }
}

// The widget gets appended text once a frame; every change of lines keeps its lines one to one
// with the engine's lines, whatever characters the text holds, in a box the user types in and in an indicator.
TEST_F(ControlTest, TextBoxWidgetFollowsTheEnginesLines) {
    auto box = qobject_cast<QPlainTextEdit*>(ControlWidget(panel, MAIN_TERM));
    ResetTextBox(panel, MAIN_TERM, "");
    for (int i = 0; i < 5; ++i) SetCtrlVal(panel, MAIN_TERM, ("L" + std::to_string(i) + "\n").c_str());
    EXPECT_EQ(box->toPlainText(), "");   // not before the next frame
    QTest::qWait(100);
    EXPECT_EQ(box->toPlainText(), "L0\nL1\nL2\nL3\nL4\n");

    struct Case {
        const char* start;
        int first, count;
        const char* after;   // the engine's text
        const char* shown;   // the widget's
    };
    const Case cases[] = {
        // A bare CR ends a line, CR LF is one line end.
        {"a\rb\nc\nd", 0, 1, "b\nc\nd", "b\nc\nd"},
        {"a\nb\rc\nd", 2, 1, "a\nb\rd", "a\nb\nd"},
        {"a\r\nb\r\nc\r", 1, 1, "a\r\nc\r", "a\nc\n"},
        {"a\r\nb\r\nc", 2, -1, "a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n\nc", 1, 1, "a\r\nc", "a\nc"},  // the CR and the LF around the line meet as one line end
        {"a\xE2\x80\xA9" "b\nc\nd", 1, 1, "a\xE2\x80\xA9" "b\nd", "a\xEF\xBF\xBD" "b\nd"},
        {"x\ny\nz", 1, -1, "x\n", "x\n"},
        {"p\nq\nr\ns", 1, 2, "p\ns", "p\ns"},
        {"p\nq", 0, -1, "", ""},
    };
    for (int mode : kTextBoxModes) {
        SCOPED_TRACE(mode);
        SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, mode);
        for (const Case& c : cases) {
            ResetTextBox(panel, MAIN_TERM, "");
            SetCtrlVal(panel, MAIN_TERM, c.start);   // still pending when the lines go
            ASSERT_EQ(DeleteTextBoxLines(panel, MAIN_TERM, c.first, c.count), 0) << c.start;
            EXPECT_EQ(Text(MAIN_TERM), c.after) << c.start;
            EXPECT_EQ(Shown(MAIN_TERM), c.shown) << c.start;
            int lines = 0;
            GetNumTextBoxLines(panel, MAIN_TERM, &lines);
            EXPECT_EQ(ShownLineCount(panel, MAIN_TERM), std::max(lines, 1)) << c.start;
        }
    }
}

// The engine's text as the widget shows it: each line end (LF, CR LF, a bare CR) one line break.
std::string ShownLines(const std::string& engine) {
    std::string shown;
    for (size_t i = 0; i < engine.size(); ++i) {
        if (engine[i] == '\r') shown += '\n';
        else if (engine[i] != '\n' || i == 0 || engine[i - 1] != '\r') shown += engine[i];
    }
    return shown;
}

// A terminal drops its oldest lines while text keeps coming: a hot box's document takes them at the next
// frame together with what came meanwhile, so that lines dropped between two frames never reach it; both
// kinds of box show the engine's lines whenever a frame comes, however appends, drops, other removals and
// frames interleave.
TEST_F(ControlTest, TextBoxDropsItsOldestLinesAtTheNextFrame) {
    auto box = qobject_cast<QPlainTextEdit*>(ControlWidget(panel, MAIN_TERM));
    ResetTextBox(panel, MAIN_TERM, "");
    ControlWidget(panel, MAIN_TERM);
    qsizetype added = 0;
    auto counting = QObject::connect(box->document(), &QTextDocument::contentsChange,
                                     [&added](int, int, int charsAdded) { added += charsAdded; });
    SetCtrlVal(panel, MAIN_TERM, "old 1\nold 2\n");
    ControlWidget(panel, MAIN_TERM);   // a frame: the old lines are in the document
    added = 0;
    SetCtrlVal(panel, MAIN_TERM, "dropped 1\r\ndropped 2\rdropped 3\nkept\n");
    ASSERT_EQ(DeleteTextBoxLines(panel, MAIN_TERM, 0, 3), 0);
    SetCtrlVal(panel, MAIN_TERM, "more");
    ASSERT_EQ(DeleteTextBoxLines(panel, MAIN_TERM, 0, 2), 0);
    EXPECT_EQ(Text(MAIN_TERM), "kept\nmore");
    EXPECT_EQ(Shown(MAIN_TERM), "kept\nmore");
    EXPECT_EQ(added, static_cast<qsizetype>(std::string("kept\nmore").size()));
    QObject::disconnect(counting);

    // Appends, removals and frames in any order, each frame checked whole.
    const char* const pieces[] = {"a", "bc\n", "\r", "\n", "d\r\ne", "\r\n", "xyz", "1\n2\n3\n"};
    for (int mode : kTextBoxModes) {
        SCOPED_TRACE(mode);
        SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, mode);
        std::mt19937 random(41);
        ResetTextBox(panel, MAIN_TERM, "");
        for (int step = 0; step < 1500; ++step) {
            int lines = 0;
            GetNumTextBoxLines(panel, MAIN_TERM, &lines);
            const unsigned pick = random() % 12;
            if (pick < 6) {
                SetCtrlVal(panel, MAIN_TERM, pieces[random() % std::size(pieces)]);
            } else if (pick < 9 && lines > 1) {
                ASSERT_EQ(DeleteTextBoxLines(panel, MAIN_TERM, 0, 1 + static_cast<int>(random() % (lines - 1))), 0);
            } else if (pick < 10 && lines > 0) {
                const int first = static_cast<int>(random() % lines);
                const int count = random() % 3 == 0 ? -1 : 1 + static_cast<int>(random() % (lines - first));
                ASSERT_EQ(DeleteTextBoxLines(panel, MAIN_TERM, first, count), 0);
            } else {
                const std::string engine = Text(MAIN_TERM);
                ASSERT_EQ(Shown(MAIN_TERM), ShownLines(engine)) << "step " << step;
                GetNumTextBoxLines(panel, MAIN_TERM, &lines);
                ASSERT_EQ(ShownLineCount(panel, MAIN_TERM), std::max(lines, 1)) << "step " << step;
            }
        }
        EXPECT_EQ(Shown(MAIN_TERM), ShownLines(Text(MAIN_TERM)));
    }
}

// An indicator box shows; it takes no typed text and no paste. A hot box takes both, and its
// lines follow what was typed.
TEST_F(ControlTest, OnlyAHotTextBoxTakesTypingAndPastes) {
    DisplayPanel(panel);
    QWindow* window = PanelWidget(panel)->windowHandle();
    ASSERT_TRUE(window);
    QGuiApplication::clipboard()->setText("X");
    ResetTextBox(panel, MAIN_TERM, "");
    SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, VAL_INDICATOR);
    ASSERT_EQ(SetActiveCtrl(panel, MAIN_TERM), 0);
    QTest::keyClick(window, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(MAIN_TERM), "");
    EXPECT_EQ(Shown(MAIN_TERM), "");

    SetCtrlAttribute(panel, MAIN_TERM, ATTR_CTRL_MODE, VAL_HOT);
    QTest::keyClick(window, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window, Qt::Key_Insert, Qt::ShiftModifier);   // nothing to paste: nothing happens
    EXPECT_EQ(Text(MAIN_TERM), "a\nX");
    // Typing right after the program appended keeps what it appended.
    SetCtrlVal(panel, MAIN_TERM, "\nY");
    QTest::keyClick(window, Qt::Key_Z);
    EXPECT_EQ(Text(MAIN_TERM), "a\nX\nYz");
    int lines = 0;
    GetNumTextBoxLines(panel, MAIN_TERM, &lines);
    EXPECT_EQ(lines, 3);
}

// A frame declared after the button it frames lies under it, from the resource and from NewCtrl.
TEST_F(ControlTest, DecorationsLieUnderTheControlsTheyFrame) {
    DisplayPanel(panel);
    ASSERT_TRUE(Click(panel, MAIN_OK));
    int frame = NewCtrl(panel, CTRL_DECORATION, "", 250, 340);
    ASSERT_GT(frame, 0);
    SetCtrlAttribute(panel, frame, ATTR_WIDTH, 130);
    SetCtrlAttribute(panel, frame, ATTR_HEIGHT, 46);
    ASSERT_TRUE(Click(panel, MAIN_OK));
    int p = 0, c = 0;
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_COMMIT);
    EXPECT_EQ(c, MAIN_OK);
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_COMMIT);
    EXPECT_EQ(c, MAIN_OK);
}

TEST_F(ControlTest, RingSelectsByValueAndListsKeepTheirItems) {
    int baud = 0;
    GetCtrlVal(panel, MAIN_BAUD, &baud);
    EXPECT_EQ(baud, 9600);
    ASSERT_EQ(InsertListItem(panel, MAIN_BAUD, -1, ",19200", 0), 0);
    ASSERT_EQ(SetCtrlVal(panel, MAIN_BAUD, 19200), 0);
    int index = -1;
    GetCtrlIndex(panel, MAIN_BAUD, &index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(SetCtrlVal(panel, MAIN_BAUD, 1234), UIEValueOutOfRange);
    char label[16];
    GetLabelFromIndex(panel, MAIN_BAUD, 2, label);
    EXPECT_STREQ(label, ",19200");
    auto combo = qobject_cast<QComboBox*>(ControlWidget(panel, MAIN_BAUD));
    EXPECT_EQ(combo->count(), 3);
    // The value no entry has is held and shown as unknown, not as the entry shown before.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->placeholderText(), "unbekannt (1234)");
    GetCtrlVal(panel, MAIN_BAUD, &baud);
    EXPECT_EQ(baud, 1234);
    ASSERT_EQ(SetCtrlVal(panel, MAIN_BAUD, 19200), 0);
    EXPECT_EQ(combo->currentIndex(), 1);

    for (int i = 0; i < 3; ++i) InsertListItem(panel, MAIN_FILES, -1, ("f" + std::to_string(i)).c_str(), "v");
    InsertListItem(panel, MAIN_FILES, 0, "first", "w");
    int n = 0;
    GetNumListItems(panel, MAIN_FILES, &n);
    EXPECT_EQ(n, 4);
    char value[8];
    GetValueFromIndex(panel, MAIN_FILES, 0, value);
    EXPECT_STREQ(value, "w");
    DeleteListItem(panel, MAIN_FILES, 1, 2);
    GetLabelFromIndex(panel, MAIN_FILES, 1, label);
    EXPECT_STREQ(label, "f2");
    EXPECT_EQ(qobject_cast<QListWidget*>(ControlWidget(panel, MAIN_FILES))->count(), 2);
    ClearListCtrl(panel, MAIN_FILES);
    EXPECT_EQ(GetCtrlVal(panel, MAIN_FILES, value), UIEIndexOutOfRange);
    EXPECT_EQ(GetLabelFromIndex(panel, MAIN_FILES, 0, label), UIEIndexOutOfRange);
    EXPECT_EQ(InsertListItem(panel, MAIN_COUNT, -1, "x", 1), UIETypeMismatch);
}

TEST_F(ControlTest, AttributesReachTheWidget) {
    ASSERT_EQ(SetCtrlAttribute(panel, MAIN_OK, ATTR_LABEL_TEXT, "__AT89C51-Loader [F1]"), 0);
    EXPECT_EQ(qobject_cast<QAbstractButton*>(ControlWidget(panel, MAIN_OK))->text(), "&AT89C51-Loader [F1]");
    ASSERT_EQ(SetCtrlAttribute(panel, MAIN_OK, ATTR_LABEL_TEXT, "A & B"), 0);
    EXPECT_EQ(qobject_cast<QAbstractButton*>(ControlWidget(panel, MAIN_OK))->text(), "A && B");
    DisplayPanel(panel);
    SetCtrlAttribute(panel, MAIN_OK, ATTR_VISIBLE, 0);
    EXPECT_FALSE(ControlWidget(panel, MAIN_OK)->isVisible());
    SetCtrlAttribute(panel, MAIN_OK, ATTR_DIMMED, 1);
    EXPECT_FALSE(ControlWidget(panel, MAIN_OK)->isEnabled());
    int v = -1;
    GetCtrlAttribute(panel, MAIN_OK, ATTR_VISIBLE, &v);
    EXPECT_EQ(v, 0);
    // Minimum and maximum in the data type; not on controls without a range.
    ASSERT_EQ(SetCtrlAttribute(panel, MAIN_LEVEL, ATTR_MAX_VALUE, 4.5), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, MAIN_LEVEL, ATTR_MIN_VALUE, 0.5), 0);
    double mx = 0, mn = 0;
    GetCtrlAttribute(panel, MAIN_LEVEL, ATTR_MAX_VALUE, &mx);
    GetCtrlAttribute(panel, MAIN_LEVEL, ATTR_MIN_VALUE, &mn);
    EXPECT_EQ(mx, 4.5);
    EXPECT_EQ(mn, 0.5);
    EXPECT_EQ(SetCtrlAttribute(panel, MAIN_NAME, ATTR_MAX_VALUE, 1), UIEInvalidAttribute);
    EXPECT_EQ(SetCtrlAttribute(panel, MAIN_OK, 99999, 1), UIEInvalidAttribute);
    EXPECT_EQ(SetCtrlAttribute(panel, 999, ATTR_VISIBLE, 1), UIEInvalidControl);
    // Text messages show their value.
    SetCtrlVal(panel, MAIN_HINT, "Modem INIT");
    EXPECT_EQ(qobject_cast<QLabel*>(ControlWidget(panel, MAIN_HINT))->text(), "Modem INIT");
}

TEST_F(ControlTest, NewControlsFollowTheirSplitterAndCanBeDiscarded) {
    int c = NewCtrl(panel, CTRL_ROUND_RADIO_BUTTON, "(COM7) Communications Port", 30, 344);
    ASSERT_GT(c, 0);
    EXPECT_GT(c, MAIN_PORTS);
    ASSERT_EQ(SetCtrlAttribute(panel, c, ATTR_LABEL_COLOR, VAL_RED), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, c, ATTR_LABEL_ITALIC, 1), 0);
    auto radio = qobject_cast<QRadioButton*>(ControlWidget(panel, c));
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->text(), "(COM7) Communications Port");
    EXPECT_TRUE(radio->font().italic());
    ASSERT_EQ(AddCtrlToSplitter(panel, MAIN_VSPLIT, c, VAL_MOVE_WITH_SPLITTER, 0, 0), 0);
    ASSERT_EQ(OperateSplitter(panel, MAIN_VSPLIT, 50), 0);
    int left = 0, splitLeft = 0;
    GetCtrlAttribute(panel, c, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, MAIN_VSPLIT, ATTR_LEFT, &splitLeft);
    EXPECT_EQ(left, 394);
    EXPECT_EQ(splitLeft, 430);
    EXPECT_EQ(radio->x(), 394);
    ASSERT_EQ(SetCtrlVal(panel, c, 1), 0);
    EXPECT_TRUE(radio->isChecked());
    ASSERT_EQ(DiscardCtrl(panel, c), 0);
    EXPECT_EQ(SetCtrlVal(panel, c, 1), UIEInvalidControl);
    EXPECT_EQ(OperateSplitter(panel, MAIN_VSPLIT, 10), 0);   // the gone control is no longer attached
    EXPECT_EQ(NewCtrl(panel, 4711, "", 0, 0), UIEValueOutOfRange);
    EXPECT_EQ(OperateSplitter(panel, MAIN_OK, 1), UIETypeMismatch);
}

TEST_F(ControlTest, ChartsPlotAndRefuseWhatTheyDoNotHave) {
    RegisterResource("chart.uir",
                     "panel C 1\ncontrol S stripchart\n  traces = 2\n  points = 3\ncontrol G graph\n");
    int c = LoadPanel(0, "chart.uir", 1);
    ASSERT_GT(c, 0);
    const double pts[] = {1, 10, 2, 20, 3, 30, 4, 40};
    ASSERT_EQ(PlotStripChart(c, 2, pts, 8, 0, 0, VAL_DOUBLE), 0);
    ASSERT_EQ(SetTraceAttribute(c, 2, 2, ATTR_TRACE_COLOR, VAL_BLUE), 0);
    EXPECT_EQ(SetTraceAttribute(c, 2, 3, ATTR_TRACE_COLOR, VAL_BLUE), UIEIndexOutOfRange);
    int color = 0;
    GetTraceAttribute(c, 2, 2, ATTR_TRACE_COLOR, &color);
    EXPECT_EQ(color, VAL_BLUE);
    const int wave[] = {1, 2, 3};
    int plot = PlotWaveform(c, 3, wave, 3, VAL_INTEGER, 1.0, 0.0, 0.0, 1.0, VAL_THIN_LINE, VAL_SOLID, VAL_SOLID, 1, VAL_RED);
    EXPECT_GT(plot, 0);
    EXPECT_EQ(DeleteGraphPlot(c, 3, plot, VAL_IMMEDIATE_DRAW), 0);
    EXPECT_EQ(DeleteGraphPlot(c, 3, plot, VAL_IMMEDIATE_DRAW), UIEValueOutOfRange);
    EXPECT_EQ(SetAxisScalingMode(c, 3, VAL_LEFT_YAXIS, VAL_MANUAL, 5, 1), UIEValueOutOfRange);
    EXPECT_EQ(SetAxisScalingMode(c, 3, VAL_LEFT_YAXIS, VAL_MANUAL, 0, 100), 0);
    EXPECT_EQ(PlotStripChart(c, 3, pts, 1, 0, 0, VAL_DOUBLE), UIETypeMismatch);
    ControlWidget(c, 2)->grab();   // paints without trouble
}

// Points that are not finite numbers leave a gap in the line and do not stretch the axes.
TEST_F(ControlTest, GraphLeavesAGapAtValuesThatAreNotFinite) {
    RegisterResource("gap.uir", "panel C 1\ncontrol G graph\n  size = 300 200\n");
    int c = LoadPanel(0, "gap.uir", 1);
    ASSERT_GT(c, 0);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const double ys[] = {0, 1, 2, 3, nan, inf, -inf, 7, 8, 9, 10};
    int plot = PlotWaveform(c, 2, ys, 11, VAL_DOUBLE, 1.0, 0.0, 0.0, 1.0, VAL_THIN_LINE, VAL_SOLID, VAL_SOLID, 1, VAL_RED);
    ASSERT_GT(plot, 0);
    auto plots = GraphPlots(c, 2);
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0].handle, plot);
    EXPECT_EQ(plots[0].xs, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(std::isnan(plots[0].ys[4]));
    EXPECT_EQ(plots[0].ys[5], inf);

    QImage image = ControlWidget(c, 2)->grab().toImage();
    auto redIn = [&](double x) {
        int column = static_cast<int>(x / 10.0 * (image.width() - 1));
        int count = 0;
        for (int y = 0; y < image.height(); ++y) count += image.pixel(column, y) == qRgb(255, 0, 0);
        return count;
    };
    EXPECT_GT(redIn(1.5), 0);
    EXPECT_GT(redIn(8.5), 0);
    EXPECT_EQ(redIn(3.5), 0);
    EXPECT_EQ(redIn(5.0), 0);
    EXPECT_EQ(redIn(6.5), 0);
    // Autoscaled to the finite values: y = 10 lies on the top row, y = 0 on the bottom row.
    int last = image.width() - 1;
    EXPECT_EQ(image.pixel(last, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(0, image.height() - 1), qRgb(255, 0, 0));
}

}  // namespace
}  // namespace tpx::testing
