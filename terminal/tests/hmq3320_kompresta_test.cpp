// Measuring-amplifier and press-monitor panels against a device on a pseudo-terminal: the
// serial number series with its identifiers, and the converter knobs, stop and close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "dorvex_fixture.h"
#include "terminal/hmq3320_panel.h"
#include "terminal/kompresta_panel.h"

namespace dorvex_test {
namespace {

// Drives the two device panels with simulated clicks and keystrokes and compares the bytes that
// reach a simulated device on port 5 with the exact text expected. Tests open a panel from the
// hardware menu, work its controls, then check both the control values and the wire. A running
// offset into the device's receive log links the checks, so a comparison covers just what arrived
// since the one before. The panel handles are globals, nonzero while a panel is open.
class SmallDevicePanels : public DorvexTest {
protected:
    // The settings file and the device have to be in place before Start(), so it comes last; if
    // its assertion fails, the test body does not run.
    void SetUp() override {
        DorvexTest::SetUp();
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 5\n[HARDWARE]\nHMQ-3320 = 1\nDWN-5550 = 1\n");
        sim_ = &StartSim(5);
        ASSERT_EQ(Start(), 0);
    }
    // Some tests end with a panel still open, and the handles outlive the fixture object, so they
    // are zeroed for the next test.
    void TearDown() override {
        quess = kompresta = 0;
        DorvexTest::TearDown();
    }
    // Waits for count bytes beyond those already taken and returns everything from there on,
    // surplus included, so an extra byte that has arrived fails the comparison too. With 10 bytes
    // taken, NewBytes(4) waits for 14 and returns from offset 10. The min keeps substr from
    // throwing if the log is shorter than seen_.
    std::string NewBytes(size_t count) {
        std::string all = sim_->WaitReceived(seen_ + count);
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }
    // Ctrl+A selects the old text so that the new text replaces it. Empty text types nothing,
    // hence the Delete; Return commits the entry before derived fields are read.
    static void Type(int panel, int control, const std::string& text) {
        QWidget* w = tpx::ControlWidget(panel, control);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        if (text.empty()) QTest::keyClick(w, Qt::Key_Delete);
        QTest::keyClicks(w, QString::fromStdString(text));
        QTest::keyClick(w, Qt::Key_Return);
    }
    static std::string Text(int panel, int control) {
        char text[512] = {0};
        GetCtrlVal(panel, control, text);
        return text;
    }

    DeviceSim* sim_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(SmallDevicePanels, AmplifierSeriesSendsItsParametersAndMovesToTheNextNumber) {
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_HMQ3320));
    ASSERT_GT(quess, 0);
    EXPECT_EQ(CtrlInt(quess, QUESSEL_SNO), 1);
    EXPECT_EQ(CtrlInt(quess, QUESSEL_INIDENT), 1100);
    EXPECT_EQ(Text(quess, QUESSEL_INIDENT_HEX), "0x044C");
    EXPECT_EQ(CtrlInt(quess, QUESSEL_OUTIDENT), 1101);
    EXPECT_EQ(Text(quess, QUESSEL_OUTIDENT_HEX), "0x044D");
    EXPECT_EQ(Text(quess, QUESSEL_SNO_STR), "U_0001");

    Type(quess, QUESSEL_SNO, "7");
    // Read after the typing, so the 1.5 s belong to the send alone; a tolerance of 1e-9 presumes a
    // clock that machine load does not disturb.
    double before = Timer();
    ASSERT_TRUE(tpx::Click(quess, QUESSEL_SENDEN));
    EXPECT_NEAR(Timer() - before, 1.5, 1e-9);
    // The identifiers go up in pairs with the number: 1100 + 2 * (7 - 1) = 1112 in, and one more,
    // 1113, out.
    const std::string seven = "param opvpol 0\r\r\nparam inident 1112\r\r\nparam outident 1113\r\r\nparam sno U_0007\r\r\n";
    EXPECT_EQ(NewBytes(seven.size()), seven);
    EXPECT_EQ(CtrlInt(quess, QUESSEL_SNO), 8);
    EXPECT_EQ(CtrlInt(quess, QUESSEL_INIDENT), 1114);
    EXPECT_EQ(Text(quess, QUESSEL_INIDENT_HEX), "0x045A");
    EXPECT_EQ(CtrlInt(quess, QUESSEL_OUTIDENT), 1115);
    EXPECT_EQ(Text(quess, QUESSEL_OUTIDENT_HEX), "0x045B");
    EXPECT_EQ(Text(quess, QUESSEL_SNO_STR), "U_0008");

    // Bipolar, no prefix: the number alone with four digits; five digits stay whole.
    ASSERT_TRUE(tpx::Click(quess, QUESSEL_BIPOL));
    Type(quess, QUESSEL_SNOPREF, "");
    EXPECT_EQ(Text(quess, QUESSEL_SNO_STR), "0008");
    ASSERT_TRUE(tpx::Click(quess, QUESSEL_SENDEN));
    const std::string eight = "param opvpol 1\r\r\nparam inident 1114\r\r\nparam outident 1115\r\r\nparam sno 0008\r\r\n";
    EXPECT_EQ(NewBytes(eight.size()), eight);
    Type(quess, QUESSEL_SNO, "12345");
    EXPECT_EQ(Text(quess, QUESSEL_SNO_STR), "12345");
    // Here 1100 + 2 * 12344 = 25788 is the first identifier, so the second is 25789, hex 64BD.
    EXPECT_EQ(Text(quess, QUESSEL_OUTIDENT_HEX), "0x64BD");

    // Opened again, the series starts afresh.
    ASSERT_TRUE(tpx::Click(quess, QUESSEL_ENDE));
    EXPECT_EQ(quess, 0);
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_HMQ3320));
    EXPECT_EQ(Text(quess, QUESSEL_SNO_STR), "U_0001");
}

TEST_F(SmallDevicePanels, ALongPrefixIsSentWhole) {
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_HMQ3320));
    const std::string prefix(600, 'P');
    Type(quess, QUESSEL_SNOPREF, prefix);
    ASSERT_TRUE(tpx::Click(quess, QUESSEL_SENDEN));
    const std::string sent = "param opvpol 0\r\r\nparam inident 1100\r\r\nparam outident 1101\r\r\nparam sno " + prefix + "0001\r\r\n";
    EXPECT_EQ(NewBytes(sent.size()), sent);
}

// Up turns a knob by 1, Page Up by 10 and End to its top at 100, with one line sent per step. The
// channel in the line is one less than the number in the control's name, so knob 2 sends dzu 1.
TEST_F(SmallDevicePanels, PressMonitorKnobsSendAsTheyTurnAndStopResetsThemSilently) {
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_KOMPRESTA));
    ASSERT_GT(kompresta, 0);
    QWidget* um2 = tpx::ControlWidget(kompresta, KOMPRESTA_UM_2);
    um2->setFocus();
    QTest::keyClick(um2, Qt::Key_Up);
    QTest::keyClick(um2, Qt::Key_PageUp);
    QWidget* um3 = tpx::ControlWidget(kompresta, KOMPRESTA_UM_3);
    um3->setFocus();
    QTest::keyClick(um3, Qt::Key_End);
    ASSERT_TRUE(tpx::Click(kompresta, KOMPRESTA_INIT));
    ASSERT_TRUE(tpx::Click(kompresta, KOMPRESTA_STOP));
    EXPECT_EQ(CtrlInt(kompresta, KOMPRESTA_UM_2), 0);
    EXPECT_EQ(CtrlInt(kompresta, KOMPRESTA_UM_3), 0);
    ASSERT_TRUE(tpx::Click(kompresta, KOMPRESTA_ENDE));
    EXPECT_EQ(kompresta, 0);
    // The first dzstop comes from the stop button, the second from closing the panel; a reset that
    // also sent would put dzu lines between them.
    const std::string sent = "dzu 1 1\r\r\ndzu 1 11\r\r\ndzu 2 100\r\r\ninitu\r\r\ndzstop\r\r\ndzstop\r\r\n";
    EXPECT_EQ(NewBytes(sent.size()), sent);
}

// The keys the captions name do what the buttons do, on the panel the user works in.
TEST_F(SmallDevicePanels, FunctionKeysSendAndStop) {
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_HMQ3320));
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_KOMPRESTA));
    // The key goes to the widget that has the focus in the panel's window, as a real keystroke
    // would, or to the window itself when nothing there has it.
    const auto press = [](int panel, Qt::Key key) {
        QWidget* window = tpx::PanelWidget(panel)->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, key);
    };
    press(kompresta, Qt::Key_F10);   // not the amplifier's key
    press(kompresta, Qt::Key_F12);
    press(quess, Qt::Key_F10);
    // Had F10 on the press monitor reached the amplifier panel, a param block would stand before
    // dzstop and the number would not end at 2.
    const std::string sent = "dzstop\r\r\nparam opvpol 0\r\r\nparam inident 1100\r\r\nparam outident 1101\r\r\n"
                             "param sno U_0001\r\r\n";
    EXPECT_EQ(NewBytes(sent.size()), sent);
    EXPECT_EQ(CtrlInt(quess, QUESSEL_SNO), 2);
}

TEST_F(SmallDevicePanels, ResourceCarriesThePanelsTexts) {
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_HMQ3320));
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_KOMPRESTA));
    char text[256] = {0};
    GetPanelAttribute(quess, ATTR_TITLE, text);
    EXPECT_STREQ(text, "HMQ-3320 - Parameter");
    GetPanelAttribute(kompresta, ATTR_TITLE, text);
    EXPECT_STREQ(text, "Kompresta");
    // Built after both panels are open, because the rows copy the handles.
    const struct { int panel, control; const char* label; int style; } cases[] = {
        {quess, QUESSEL_SNO, "SNO", CTRL_NUMERIC},              {quess, QUESSEL_SNOPREF, "SNO_PREFIX", CTRL_STRING},
        {quess, QUESSEL_SNO_STR, "", CTRL_TEXT_MSG},             {quess, QUESSEL_INIDENT, "INIDENT", CTRL_NUMERIC},
        {quess, QUESSEL_OUTIDENT, "OUTIDENT", CTRL_NUMERIC},     {quess, QUESSEL_INIDENT_HEX, "", CTRL_TEXT_MSG},
        {quess, QUESSEL_OUTIDENT_HEX, "", CTRL_TEXT_MSG},        {quess, QUESSEL_BIPOL, "DMS AMPL Bipolar", CTRL_CHECK_BOX},
        {quess, QUESSEL_SENDEN, "SENDEN [F10]", CTRL_COMMAND_BUTTON}, {quess, QUESSEL_ENDE, "ENDE", CTRL_COMMAND_BUTTON},
        {kompresta, KOMPRESTA_UM_1, "Umrichter 1", CTRL_NUMERIC_KNOB},
        {kompresta, KOMPRESTA_UM_2, "Umrichter 2", CTRL_NUMERIC_KNOB},
        {kompresta, KOMPRESTA_UM_3, "Umrichter 3", CTRL_NUMERIC_KNOB},
        {kompresta, KOMPRESTA_INIT, "__Init", CTRL_COMMAND_BUTTON},
        {kompresta, KOMPRESTA_STOP, "__Stop [F12]", CTRL_COMMAND_BUTTON},
        {kompresta, KOMPRESTA_ENDE, "__Ende", CTRL_COMMAND_BUTTON},
    };
    for (const auto& c : cases) {
        GetCtrlAttribute(c.panel, c.control, ATTR_LABEL_TEXT, text);
        EXPECT_STREQ(text, c.label) << c.control;
        int style = -1;
        GetCtrlAttribute(c.panel, c.control, ATTR_CTRL_STYLE, &style);
        EXPECT_EQ(style, c.style) << c.label;
    }
}

}  // namespace
}  // namespace dorvex_test
