// dorvex in its window as a user meets it: mouse clicks at each control's centre, keys and
// pastes on the terminal box, and a device that never ends its line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include "dorvex_fixture.h"
#include "terminal/firmware_panel.h"
#include "platform/win32/crt_format.h"

namespace dorvex_test {
namespace {

// Records the first widget a mouse press is delivered to.
class PressSpy : public QObject {
public:
    PressSpy() { qApp->installEventFilter(this); }
    ~PressSpy() override { qApp->removeEventFilter(this); }
    QWidget* Take() {
        QWidget* w = first_;
        first_ = nullptr;
        return w;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress && o->isWidgetType() && !first_) first_ = static_cast<QWidget*>(o);
        return false;
    }

private:
    QPointer<QWidget> first_;
};

class Window : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        WriteFile("dorvex.ini", "[HARDWARE]\nBRIXTA = 1\n[INTERFACE]\nport = 7\n");
        sim_ = &StartSim(7);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(isinit, 1);
    }
    DeviceSim& sim() { return *sim_; }

    static QWindow* MainWindow() { return tpx::PanelWidget(mainpanel)->windowHandle(); }
    static std::string BoxText() {
        return tpx::ShownText(mainpanel, DX_TERMINAL);
    }
    // Keys as the window system delivers them, to whatever has the focus.
    static void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(MainWindow(), key, modifiers);
    }
    static void FocusTerminal() {
        // The panel's got-focus event hands the focus to the terminal box.
        cb_dorvex(mainpanel, EVENT_GOT_FOCUS, nullptr, 0, 0);
        ASSERT_EQ(GetActiveCtrl(mainpanel), DX_TERMINAL);
    }

    DeviceSim* sim_ = nullptr;
};

// Every control a user can see answers a mouse press at its centre: no frame, text or other
// control declared later lies on top of it.
TEST_F(Window, EveryVisibleControlOfEveryPanelTakesAClickAtItsCentre) {
    int panels[] = {mainpanel, LoadPanel(0, "dorvex.uir", BALKEN), LoadPanel(0, "dorvex.uir", CONFIG),
                    LoadPanel(0, "dorvex.uir", INFO), LoadPanel(0, "dorvex.uir", MACRO)};
    PressSpy spy;
    int checked = 0;
    for (int panel : panels) {
        ASSERT_GT(panel, 0);
        DisplayPanel(panel);
        QWidget* top = tpx::PanelWidget(panel);
        ASSERT_TRUE(top->windowHandle());
        for (int control : tpx::ControlIds(panel)) {
            QWidget* w = tpx::ControlWidget(panel, control);
            int style = 0;
            GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style);
            // A frame lies under what it frames; its centre may well be one of them.
            if (!w || !w->isVisible() || style == CTRL_DECORATION) continue;
            char name[64] = "";
            GetCtrlAttribute(panel, control, ATTR_CONSTANT_NAME, name);
            QPoint centre = w->mapTo(top, w->rect().center());
            // Pressed and released away from the control: nothing is committed.
            QTest::mousePress(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
            QWidget* got = spy.Take();
            QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(1, top->height() - 2));
            while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            EXPECT_TRUE(got && (got == w || w->isAncestorOf(got)))
                << name << " is covered by " << (got ? got->metaObject()->className() : "nothing");
            ++checked;
        }
    }
    EXPECT_GT(checked, 60);
    // Nothing was sent by the presses.
    EXPECT_EQ(sim().WaitReceived(1, 0.2), "");
}

// The customer edition's channel buttons lie inside their frame and answer the mouse.
TEST_F(Window, ChannelButtonsInsideTheirFrameAnswerTheMouse) {
    ASSERT_TRUE(tpx::Click(mainpanel, DX_BT_K12));
    ASSERT_TRUE(tpx::Click(mainpanel, DX_BT_QUIT));
    EXPECT_EQ(sim().WaitReceived(13), "kanal 12\r\nq\r\n");
}

// Typed keys go to the device only; the box shows what the device sends and nothing else.
TEST_F(Window, TheTerminalBoxNeverTakesTypedKeysOrPastes) {
    FocusTerminal();
    QApplication::clipboard()->clear();
    Type(Qt::Key_A);
    Type(Qt::Key_Insert, Qt::ShiftModifier);   // nothing on the clipboard: hex input mode, no paste
    int hexMode = 0;
    GetCtrlAttribute(mainpanel, DX_HEX_AKTIV, ATTR_VISIBLE, &hexMode);
    EXPECT_EQ(hexMode, 1);
    Type(Qt::Key_Insert, Qt::ShiftModifier);
    QApplication::clipboard()->setText("PASTED");
    Type(Qt::Key_Insert, Qt::ShiftModifier);
    Type(Qt::Key_Insert, Qt::ShiftModifier);
    Type(Qt::Key_B);
    EXPECT_EQ(sim().WaitReceived(2), "ab");
    EXPECT_EQ(TerminalText(), "");
    EXPECT_EQ(BoxText(), "");

    // The focus taken again by the panel leaves the box an indicator.
    FocusTerminal();
    Type(Qt::Key_C);
    EXPECT_EQ(sim().WaitReceived(3), "abc");
    EXPECT_EQ(BoxText(), "");

    // With the port closed nothing is sent, pasted or echoed.
    stopkomm();
    Type(Qt::Key_D);
    Type(Qt::Key_Insert, Qt::ShiftModifier);
    Type(Qt::Key_Insert, Qt::ShiftModifier);
    ProcessSystemEvents();
    EXPECT_EQ(BoxText(), "");
    EXPECT_EQ(TerminalText(), "");
    EXPECT_EQ(sim().WaitReceived(4, 0.2), "abc");

    // What the device sends is still shown once the port is open again.
    startkomm(7);
    ASSERT_TRUE(sim().Send("OK\r\n"));
    PumpUntil([] { return TerminalText() == "OK\n\n"; });
    EXPECT_EQ(BoxText(), "OK\n\n");
}

// A device that never sends a line end: the display breaks its line every 4,096 bytes and shows
// every byte, control characters made visible included.
TEST_F(Window, ALineWithoutEndIsShownWholeInLinesOf4096Bytes) {
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_KONFIGUR_STEUER));
    std::string sent;
    for (int i = 0; sent.size() < 300000; ++i) sent += win32::FormatA("%07d ", i);
    std::string shown;   // every blank visible as 0xB7, a break after each 4,096 bytes
    for (char c : sent) {
        if (shown.size() % 4097 == 4096) shown += '\n';
        shown += c == ' ' ? '\xB7' : c;
    }
    const std::string expected = Shown(shown);
    for (size_t at = 0; at < sent.size(); at += 60000) ASSERT_TRUE(sim().Send(sent.substr(at, 60000)));
    EXPECT_TRUE(PumpUntil([&] { return TerminalText().size() >= expected.size(); }, 20.0));
    EXPECT_EQ(TerminalText(), expected);
    int length = 0;
    GetTextBoxLineLength(mainpanel, DX_TERMINAL, 73, &length);
    // 300,000 bytes: 73 full lines of 4,096 characters and the rest, 992 characters, of which
    // the blanks take two bytes each in the program's text.
    const std::string last = sent.substr(73 * 4096);
    EXPECT_EQ(last.size(), 992u);
    EXPECT_EQ(length, static_cast<int>(last.size() + std::count(last.begin(), last.end(), ' ')));
    EXPECT_EQ(Shown(BoxText()), expected);
}

// Tab in the terminal is the device's: it sends 09, and the focus stays on the terminal, so the
// next digit typed goes to the device too instead of changing the baud rate.
TEST_F(Window, TabInTheTerminalSendsNineAndLeavesFocusAndBaudAlone) {
    FocusTerminal();
    int baudBefore = 0, portBefore = aktcomisopen;
    GetCtrlVal(mainpanel, DX_BAUD, &baudBefore);
    Type(Qt::Key_Tab);
    Type(Qt::Key_5);
    Type(Qt::Key_Tab);
    Type(Qt::Key_Down);
    Type(Qt::Key_1);
    EXPECT_EQ(sim().WaitReceived(7), "\t5\t\x1B[B1");
    EXPECT_EQ(GetActiveCtrl(mainpanel), DX_TERMINAL);
    EXPECT_EQ(QApplication::focusWidget(), tpx::ControlWidget(mainpanel, DX_TERMINAL));
    int baudAfter = 0;
    GetCtrlVal(mainpanel, DX_BAUD, &baudAfter);
    EXPECT_EQ(baudAfter, baudBefore);
    EXPECT_EQ(aktcomisopen, portBefore);
}

// Ctrl+Tab is the way out of the terminal: it sends nothing and lands on the baud ring, whose
// keys are its own. Down there takes the next rate, the line runs at it, and the focus is the
// terminal's again, where the next key goes to the device.
TEST_F(Window, CtrlTabLeavesTheTerminalAndTheRingTakesItsArrowKeys) {
    FocusTerminal();
    Type(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(GetActiveCtrl(mainpanel), DX_BAUD);
    int index = -1;
    GetCtrlIndex(mainpanel, DX_BAUD, &index);
    char next[32] = "";
    GetLabelFromIndex(mainpanel, DX_BAUD, index + 1, next);
    Type(Qt::Key_Down);
    int baud = 0;
    GetCtrlVal(mainpanel, DX_BAUD, &baud);
    EXPECT_EQ(std::to_string(baud), next);
    EXPECT_EQ(sim().Command("framing"), "framing " + std::string(next) + " 8N1");
    EXPECT_EQ(GetActiveCtrl(mainpanel), DX_TERMINAL);
    Type(Qt::Key_X);
    EXPECT_EQ(sim().WaitReceived(1), "x");
}

// The ring's list, opened by Space, takes Down, Down and Return: the second rate below is the line's,
// and not one of the keys reaches the device.
TEST_F(Window, TheRingsListTakesArrowsAndReturnAndSendsNothing) {
    FocusTerminal();
    Type(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(GetActiveCtrl(mainpanel), DX_BAUD);
    int index = -1;
    GetCtrlIndex(mainpanel, DX_BAUD, &index);
    char wanted[32] = "";
    GetLabelFromIndex(mainpanel, DX_BAUD, index + 2, wanted);
    Type(Qt::Key_Space);
    QWidget* list = QApplication::activePopupWidget();
    ASSERT_TRUE(list);
    QTest::keyClick(list->windowHandle(), Qt::Key_Down);
    QTest::keyClick(list->windowHandle(), Qt::Key_Down);
    QTest::keyClick(list->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(sim().Command("framing"), "framing " + std::string(wanted) + " 8N1");
    EXPECT_EQ(GetActiveCtrl(mainpanel), DX_TERMINAL);
    Type(Qt::Key_X);
    EXPECT_EQ(sim().WaitReceived(1), "x");
}

// From the ring, Tab walks the main panel's buttons in their order, Shift+Tab walks back, and
// Space presses the focused one: the device gets its command and not the keys.
TEST_F(Window, TabWalksTheButtonsAndSpacePressesTheFocusedOne) {
    FocusTerminal();
    Type(Qt::Key_Tab, Qt::ControlModifier);
    std::vector<int> walked;
    for (int i = 0; i < 7; ++i) {
        Type(Qt::Key_Tab);
        walked.push_back(GetActiveCtrl(mainpanel));
    }
    EXPECT_EQ(walked, (std::vector<int>{DX_CLR, DX_AVR, DX_AVRUPDATE, DX_AVRLOAD_INFO, DX_AVRUPDATE_4460,
                                        DX_AVRUPDATE_4470, DX_BT_K12}));
    Type(Qt::Key_Space);
    EXPECT_EQ(sim().WaitReceived(10), "kanal 12\r\n");
    Type(Qt::Key_Tab);
    Type(Qt::Key_Tab);
    Type(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(GetActiveCtrl(mainpanel), DX_BT_K20);
    Type(Qt::Key_Space);
    EXPECT_EQ(sim().WaitReceived(20), "kanal 12\r\nkanal 20\r\n");
    // Ctrl+Shift+Tab from the terminal goes back the other way, again without a byte.
    FocusTerminal();
    Type(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(GetActiveCtrl(mainpanel), DX_TERMINAL);
    FocusTerminal();
    Type(Qt::Key_Y);
    EXPECT_EQ(sim().WaitReceived(21), "kanal 12\r\nkanal 20\r\ny");
}

// The key a button names in its caption presses it, from the terminal too (F1 opens the loader);
// Shift+F1 stays the first macro's.
TEST_F(Window, TheFunctionKeyInTheLoadersCaptionPressesIt) {
    FocusTerminal();
    Type(Qt::Key_F1);
    EXPECT_NE(fw_panel, 0);
    if (fw_panel) fw_stop();
    FocusTerminal();
    std::snprintf(mac_text[0], sizeof mac_text[0], "M1");
    Type(Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_EQ(fw_panel, 0);
    EXPECT_EQ(sim().WaitReceived(2), "M1");
}

// The menus walked by the keyboard take their keys: Alt opens the bar, the arrows and Return choose
// "Info", and none of it reaches the device; the terminal has its keys again afterwards.
TEST_F(Window, MenuKeysStayInTheMenus) {
    FocusTerminal();
    auto* window = qobject_cast<QMainWindow*>(tpx::PanelWidget(mainpanel)->window());
    ASSERT_TRUE(window);
    QTest::keyClick(window->menuBar(), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyClick(window->menuBar(), Qt::Key_Right);
    QTest::keyClick(window->menuBar(), Qt::Key_Left);
    QTest::keyClick(window->menuBar(), Qt::Key_Left);   // around to "Info"
    QTest::keyClick(window->menuBar(), Qt::Key_Return);
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_TRUE(menu);
    QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
    QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
    EXPECT_NE(infofen, 0);
    DiscardPanel(infofen);
    infofen = 0;
    FocusTerminal();
    Type(Qt::Key_Z);
    EXPECT_EQ(sim().WaitReceived(1), "z");
}

// The darkest pixel of a widget's middle, where its caption is drawn.
static QColor CaptionInk(QWidget* w) {
    QImage image = w->grab().toImage();
    QColor darkest(255, 255, 255);
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.lightness() < darkest.lightness()) darkest = c;
        }
    return darkest;
}

// A dimmed button looks dimmed and a click on it does nothing; the same button undimmed sends.
TEST_F(Window, ADimmedButtonLooksDimmedAndIgnoresTheMouse) {
    SetCtrlAttribute(mainpanel, DX_BT_K12, ATTR_DIMMED, 1);
    QWidget* dimmed = tpx::ControlWidget(mainpanel, DX_BT_K12);
    QWidget* enabled = tpx::ControlWidget(mainpanel, DX_BT_K20);
    const QColor dimInk = CaptionInk(dimmed), ink = CaptionInk(enabled);
    EXPECT_GT(dimInk.lightness() - ink.lightness(), 60) << dimInk.name().toStdString() << " " << ink.name().toStdString();

    QWidget* top = tpx::PanelWidget(mainpanel);
    auto clickAt = [top](QWidget* w) {
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, w->mapTo(top, w->rect().center()));
    };
    clickAt(dimmed);
    EXPECT_EQ(sim().WaitReceived(1, 0.3), "");
    SetCtrlAttribute(mainpanel, DX_BT_K12, ATTR_DIMMED, 0);
    EXPECT_LT(CaptionInk(dimmed).lightness(), dimInk.lightness() - 60);
    clickAt(dimmed);
    EXPECT_EQ(sim().WaitReceived(10), "kanal 12\r\n");
}

// Received text is Windows-1252 whatever the read boundaries: a text split after each of its
// bytes in turn shows once and right; C4 B7 is "Ä·", not one UTF-8 character.
TEST_F(Window, ReceivedTextIsWindows1252AtEverySplit) {
    const std::string sent = "Gr\xFC\xDF" "e \xC4\xB7 \x80 5\xB0" "C \xB5m \x93ok\x94\r\n";
    const std::string shown = "Grüße Ä· € 5°C µm “ok”\n\n";   // CR and LF each end a line
    unsigned long long taken = tpx::BytesTaken(7);
    for (size_t at = 1; at < sent.size(); ++at) {
        SCOPED_TRACE(at);
        clr_terminal();
        for (const std::string& part : {sent.substr(0, at), sent.substr(at)}) {
            ASSERT_TRUE(sim().Send(part));
            taken += part.size();
            ASSERT_TRUE(PumpUntil([taken] { return tpx::BytesTaken(7) >= taken; }));
        }
        ASSERT_TRUE(PumpUntil([&] { return TerminalText() == shown; }, 5.0)) << TerminalText();
        EXPECT_EQ(BoxText(), shown);
    }
}

}  // namespace
}  // namespace dorvex_test
