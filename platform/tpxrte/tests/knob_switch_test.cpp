// Knobs and binary switches: turned and flipped as the user does, clamped to their range,
// their value and events as every other numeric control has them.
#include <QAbstractSlider>
#include <QPushButton>
#include <QTest>

#include "test_support.h"

namespace tpx::testing {
namespace {

// Creates a knob and a switch on a loaded panel and works them through their Qt widgets. Input
// reaches the widget, the engine calls the installed callback, and the tests compare the recorded
// events and the value read back. The recorder keeps value changes and commits alone, so focus or
// mouse events do not upset the comparison. Calls() outlives a test, which is why the fixture
// empties it first.
int RecordKnobSwitchEvent(int panel, int control, int event, void*, int d1, int d2) {
    if (event == EVENT_VAL_CHANGED || event == EVENT_COMMIT) Calls().push_back({panel, control, event, d1, d2});
    return 0;
}

struct KnobSwitchTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        Calls().clear();
        panel = LoadPanel(0, "sample.uir", MAIN);
        ASSERT_GT(panel, 0);
        ASSERT_EQ(DisplayPanel(panel), 0);
    }
    int Value(int control) {
        // Starts at -1, which no test expects, so a read that stores nothing is noticed.
        int v = -1;
        GetCtrlVal(panel, control, &v);
        return v;
    }
    int panel = 0;
};

TEST_F(KnobSwitchTest, KnobTurnsWithTheKeysWithinItsRange) {
    int knob = NewCtrl(panel, CTRL_NUMERIC_KNOB, "Verstärkung", 300, 300);
    ASSERT_GT(knob, 0);
    int style = 0, max = 0;
    GetCtrlAttribute(panel, knob, ATTR_CTRL_STYLE, &style);
    GetCtrlAttribute(panel, knob, ATTR_MAX_VALUE, &max);
    EXPECT_EQ(style, CTRL_NUMERIC_KNOB);
    EXPECT_EQ(max, 10);
    // Range and value are set before the callback goes in. From 2 the first Up gives 3 and the
    // second has nowhere to go.
    ASSERT_EQ(SetCtrlAttribute(panel, knob, ATTR_MAX_VALUE, 3), 0);
    ASSERT_EQ(SetCtrlVal(panel, knob, 2), 0);
    InstallCtrlCallback(panel, knob, RecordKnobSwitchEvent, nullptr);
    auto* dial = qobject_cast<QAbstractSlider*>(ControlWidget(panel, knob));
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(dial->value(), 2);
    dial->setFocus();
    QTest::keyClick(dial, Qt::Key_Up);
    QTest::keyClick(dial, Qt::Key_Up);   // stops at the maximum
    EXPECT_EQ(Value(knob), 3);
    QTest::keyClick(dial, Qt::Key_Home);
    EXPECT_EQ(Value(knob), 0);
    // Three keys but two pairs: 2 to 3, nothing at the limit, then 3 to 0 with Home. Each change
    // is followed by its commit.
    const std::vector<Call> expected = {{panel, knob, EVENT_VAL_CHANGED, 0, 0}, {panel, knob, EVENT_COMMIT, 0, 0},
                                        {panel, knob, EVENT_VAL_CHANGED, 0, 0}, {panel, knob, EVENT_COMMIT, 0, 0}};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(KnobSwitchTest, SwitchFlipsOnAClick) {
    int sw = NewCtrl(panel, CTRL_BINARY_SWITCH, "Multiplexer", 300, 300);
    ASSERT_GT(sw, 0);
    InstallCtrlCallback(panel, sw, RecordKnobSwitchEvent, nullptr);
    ASSERT_TRUE(Click(panel, sw));
    EXPECT_EQ(Value(sw), 1);
    EXPECT_TRUE(qobject_cast<QPushButton*>(ControlWidget(panel, sw))->isChecked());
    ASSERT_TRUE(Click(panel, sw));
    EXPECT_EQ(Value(sw), 0);
    ASSERT_EQ(SetCtrlVal(panel, sw, 1), 0);
    EXPECT_TRUE(qobject_cast<QPushButton*>(ControlWidget(panel, sw))->isChecked());
    // Two clicks with a change and a commit each make 4.
    EXPECT_EQ(Calls().size(), 4u);   // the program's own SetCtrlVal raises no event
}

}  // namespace
}  // namespace tpx::testing
