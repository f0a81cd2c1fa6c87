// Colour numerics picked in a colour dialog, LEDs with on and off texts, and strip-chart traces
// with their plot style, read back per trace.
#include <QAbstractButton>
#include <QColorDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "test_support.h"

#include <filesystem>

namespace tpx::testing {
namespace {

// Other events are dropped, so a test can compare the recorded list exactly without listing clicks
// or focus changes.
int RecordColourEvent(int panel, int control, int event, void*, int d1, int d2) {
    if (event == EVENT_VAL_CHANGED || event == EVENT_COMMIT) Calls().push_back({panel, control, event, d1, d2});
    return 0;
}

// Each test gets a fresh panel from a resource given as text. The tests address the controls by
// number in the order of their definition: 2 is the colour numeric, 3 the LED and 4 the strip
// chart.
struct ColourLedTraceTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        // The call list is shared between tests, so entries of an earlier one must go.
        Calls().clear();
        RegisterResource("clt.uir",
                         "panel P 1\n"
                         "control FARBE colornum\n  label = Farbe\n  value = 0xFF0000\n  position = 20 10\n"
                         "control LAMPE led\n  label = Relais\n  ontext = EIN\n  offtext = AUS\n  position = 60 10\n"
                         "  size = 60 16\n"
                         "control OSZI stripchart\n  traces = 3\n  points = 4\n  position = 100 10\n");
        panel = LoadPanel(0, "clt.uir", 1);
        ASSERT_GT(panel, 0);
        ASSERT_EQ(DisplayPanel(panel), 0);
    }
    // Opens the dialog by a real click and finds it as a child of the swatch. The click returns
    // while the dialog is open, so the test can operate it. The result may be null, which callers
    // must check: ASSERT macros cannot be used in a function that returns a value.
    QColorDialog* OpenDialog() {
        EXPECT_TRUE(Click(panel, 2));
        return ControlWidget(panel, 2)->findChild<QColorDialog*>();
    }
    int panel = 0;
};

TEST_F(ColourLedTraceTest, ColourNumericTakesTheColourPickedInItsDialog) {
    int style = 0, value = 0;
    GetCtrlAttribute(panel, 2, ATTR_CTRL_STYLE, &style);
    GetCtrlVal(panel, 2, &value);
    EXPECT_EQ(style, CTRL_COLOR_NUMERIC);
    // Colours are 0xRRGGBB, so this is pure red, as the swatch shows below.
    EXPECT_EQ(value, 0xFF0000);
    auto* swatch = qobject_cast<QPushButton*>(ControlWidget(panel, 2));
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->palette().color(QPalette::Button), QColor(0xFF, 0, 0));
    InstallCtrlCallback(panel, 2, RecordColourEvent, nullptr);

    // Cancelled: nothing changes.
    QColorDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentColor(), QColor(0xFF, 0, 0));
    // A colour set in the open dialog is only a candidate; rejecting must leave both value and
    // event list untouched.
    dialog->setCurrentColor(QColor(1, 2, 3));
    dialog->reject();
    GetCtrlVal(panel, 2, &value);
    EXPECT_EQ(value, 0xFF0000);
    EXPECT_TRUE(Calls().empty());

    dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
    dialog->accept();
    GetCtrlVal(panel, 2, &value);
    EXPECT_EQ(value, 0x123456);
    EXPECT_EQ(swatch->palette().color(QPalette::Button), QColor(0x12, 0x34, 0x56));
    // Accepting gives exactly one change followed by one commit, and the cancelled round before
    // adds nothing.
    const std::vector<Call> expected = {{panel, 2, EVENT_VAL_CHANGED, 0, 0}, {panel, 2, EVENT_COMMIT, 0, 0}};
    EXPECT_EQ(Calls(), expected);

    // The program's own value shows at once.
    ASSERT_EQ(SetCtrlVal(panel, 2, 0x00FF00), 0);
    EXPECT_EQ(swatch->palette().color(QPalette::Button), QColor(0, 0xFF, 0));
}

// The colour dialog speaks German, each text whole. With TPX_PNG_DIR set, it is grabbed to colour_dialog.png.
TEST_F(ColourLedTraceTest, TheColourDialogSpeaksGerman) {
    QColorDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // Lets the layout settle, since the widths are compared with the size hints below.
    QCoreApplication::processEvents();
    QStringList texts{dialog->windowTitle()}, cut;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dialog)) continue;
        QString text;
        if (auto l = qobject_cast<QLabel*>(w)) text = l->text();
        // A widget that is neither label nor button leaves text empty and is skipped by the next
        // check.
        if (auto b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        // The screen picker's place-holder line holds a line feed only.
        if (text.trimmed().isEmpty()) continue;
        texts << text;
        // A text counts as cut when its widget is narrower than its size hint.
        if (w->sizeHint().width() > w->width()) cut << text;
    }
    // findChildren does not follow the order on screen, so both lists are sorted. The shortcut
    // marks stay in and are compared too.
    texts.removeDuplicates();
    texts.sort();
    QStringList expected{"Farbe auswählen", "Farb&ton:", "&Sättigung:", "&Wert:", "&Rot:", "&Grün:", "Bla&u:",
                         "&HTML:", "Grund&farben", "&Eigene Farben", "Zu eigenen Farben hin&zufügen",
                         "Farbe vom Bildschirm &aufnehmen", "OK", "Abbrechen"};
    expected.sort();
    // Joined into one string, a failure shows both complete lists at once.
    EXPECT_EQ(texts.join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_EQ(cut.join(" | ").toStdString(), "");
    if (const char* dir = std::getenv("TPX_PNG_DIR")) {
        std::filesystem::create_directories(dir);
        dialog->grab().save(QString::fromStdString((std::filesystem::path(dir) / "colour_dialog.png").string()));
    }
    dialog->reject();
}

TEST_F(ColourLedTraceTest, LedCarriesItsOnAndOffTexts) {
    char text[16] = {0};
    ASSERT_EQ(GetCtrlAttribute(panel, 3, ATTR_ON_TEXT, text), 0);
    EXPECT_STREQ(text, "EIN");
    ASSERT_EQ(GetCtrlAttribute(panel, 3, ATTR_OFF_TEXT, text), 0);
    EXPECT_STREQ(text, "AUS");
    ASSERT_EQ(SetCtrlAttribute(panel, 3, ATTR_ON_TEXT, "AN"), 0);
    GetCtrlAttribute(panel, 3, ATTR_ON_TEXT, text);
    EXPECT_STREQ(text, "AN");
    // Paints both states; only that a picture results is checked, not its content.
    for (int on : {0, 1}) {
        ASSERT_EQ(SetCtrlVal(panel, 3, on), 0);
        EXPECT_FALSE(ControlWidget(panel, 3)->grab().isNull());
    }
}

// The values are interleaved, one per trace in turn: 15 values for 3 traces make 5 points each,
// and value i goes to trace i % 3. The first trace thus gets 1, 2, 3, 4, 5 and keeps the last
// four.
TEST_F(ColourLedTraceTest, StripChartKeepsThePointsOfEachTraceAndItsPlotStyle) {
    const double points[] = {1, 10, 100, 2, 20, 200, 3, 30, 300, 4, 40, 400, 5, 50, 500};
    ASSERT_EQ(PlotStripChart(panel, 4, points, 15, 0, 0, VAL_DOUBLE), 0);
    auto traces = GraphPlots(panel, 4);
    ASSERT_EQ(traces.size(), 3u);
    // Four points a screen: the first has scrolled out.
    EXPECT_EQ(traces[0].ys, (std::vector<double>{2, 3, 4, 5}));
    EXPECT_EQ(traces[1].ys, (std::vector<double>{20, 30, 40, 50}));
    EXPECT_EQ(traces[2].ys, (std::vector<double>{200, 300, 400, 500}));
    // After scrolling, x counts from 0 again at the oldest point kept.
    EXPECT_EQ(traces[2].xs, (std::vector<double>{0, 1, 2, 3}));
    // Trace numbers start at 1, so index 2 of the vector is trace 3.
    EXPECT_EQ(traces[2].handle, 3);

    int style = -1;
    GetTraceAttribute(panel, 4, 2, ATTR_PLOT_STYLE, &style);
    EXPECT_EQ(style, VAL_THIN_LINE);
    ASSERT_EQ(SetTraceAttribute(panel, 4, 2, ATTR_PLOT_STYLE, VAL_FAT_LINE), 0);
    GetTraceAttribute(panel, 4, 2, ATTR_PLOT_STYLE, &style);
    EXPECT_EQ(style, VAL_FAT_LINE);
    // An unknown style and a trace beyond the count have different error codes; trace 4 is the
    // first one too many here.
    EXPECT_EQ(SetTraceAttribute(panel, 4, 2, ATTR_PLOT_STYLE, 99), UIEValueOutOfRange);
    EXPECT_EQ(SetTraceAttribute(panel, 4, 4, ATTR_PLOT_STYLE, VAL_FAT_LINE), UIEIndexOutOfRange);
    // More traces later: the new ones start thin and empty.
    ASSERT_EQ(SetCtrlAttribute(panel, 4, ATTR_NUM_TRACES, 5), 0);
    // Trace 5 exists only since the count was raised.
    GetTraceAttribute(panel, 4, 5, ATTR_PLOT_STYLE, &style);
    EXPECT_EQ(style, VAL_THIN_LINE);
    EXPECT_EQ(GraphPlots(panel, 4).size(), 5u);
    EXPECT_FALSE(ControlWidget(panel, 4)->grab().isNull());

    // Clearing removes the points of every trace.
    ASSERT_EQ(ClearStripChart(panel, 4), 0);
    for (const auto& t : GraphPlots(panel, 4)) EXPECT_TRUE(t.ys.empty());
}

}  // namespace
}  // namespace tpx::testing
