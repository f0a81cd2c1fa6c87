// Handshake-line test panel: slide positions over timer ticks against the escapes the line
// backend received, input-line bits against the LEDs, and the port of the settings.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "dorvex_fixture.h"
#include "terminal/handshake_panel.h"

namespace dorvex_test {
namespace {

// Takes the place of the real modem lines: a test sets status to choose what the next tick reads,
// and finds in escapes, in order, what the panel sent. The status is the same for every port,
// while the port of each escape is kept so that tests can check which one was addressed.
struct LineBackend : tpx::LineStatusBackend {
    int status = 0;
    std::vector<std::pair<int, int>> escapes;   // port, escape code
    int ModemStatus(int) override { return status; }
    void Escape(int port, int code) override { escapes.emplace_back(port, code); }
};

// Runs the panel on simulated port 7 and moves time by hand, so that each tick happens exactly
// when a test asks for it.
class HandshakePanel : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        tpx::SetLineStatusBackend(lines_);
        // Settings and simulated port must be there before Start(), which opens the configured
        // port; isinit confirms that it did.
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n");
        StartSim(7);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(isinit, 1);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_PINTEST));
        ASSERT_GT(pinfen, 0);
        // The alternating slide position depends on this counter, so every test starts from the
        // same phase.
        pin_tick = 0;
    }
    void TearDown() override {
        pinfen = 0;
        tpx::SetLineStatusBackend(nullptr);
        DorvexTest::TearDown();
    }
    // As the user does: focus the slide and move it with the keyboard.
    static void MoveSlide(int control, int position) {
        QWidget* slide = tpx::ControlWidget(pinfen, control);
        QTest::keyClick(slide, Qt::Key_Home);
        for (int i = 0; i < position; ++i) QTest::keyClick(slide, Qt::Key_Right);
        int value = -1;
        GetCtrlVal(pinfen, control, &value);
        EXPECT_EQ(value, position);
    }
    static int Led(int control) {
        // Starts at -1 so that a failed read is not taken for a dark LED.
        int on = -1;
        GetCtrlVal(pinfen, control, &on);
        return on;
    }

    std::shared_ptr<LineBackend> lines_ = std::make_shared<LineBackend>();
};

TEST_F(HandshakePanel, SlidesDriveTheOutputLinesOnEveryTick) {
    const struct {
        int dtr, rts, ticks;
        std::vector<std::pair<int, int>> escapes;
    } cases[] = {
        {0, 1, 2, {{7, SETDTR}, {7, CLRRTS}, {7, SETDTR}, {7, CLRRTS}}},
        {2, 2, 3, {{7, SETDTR}, {7, SETRTS}, {7, CLRDTR}, {7, CLRRTS}, {7, SETDTR}, {7, SETRTS}}},
        {1, 2, 2, {{7, CLRDTR}, {7, SETRTS}, {7, CLRDTR}, {7, CLRRTS}}},
    };
    for (const auto& c : cases) {
        MoveSlide(PIN_DTR, c.dtr);
        MoveSlide(PIN_RTS, c.rts);
        // Reset only after the slides are in place, so that the first counted tick is the one that
        // sets an alternating line.
        pin_tick = 0;
        lines_->escapes.clear();
        for (int i = 0; i < c.ticks; ++i) tpx::AdvanceClock(0.25);
        EXPECT_EQ(lines_->escapes, c.escapes) << "DTR " << c.dtr << " RTS " << c.rts;
    }
}

TEST_F(HandshakePanel, InputLinesLightTheirLeds) {
    // The four upper bits stand for one LED each: 0x10 CTS, 0x20 DSR, 0x40 RING and 0x80 RLSD. The
    // lower four bits light none.
    const struct { int status, cts, dsr, ring, rlsd; } cases[] = {
        {0x10, 1, 0, 0, 0}, {0x20, 0, 1, 0, 0}, {0x40, 0, 0, 1, 0},
        {0x80, 0, 0, 0, 1}, {0xF0, 1, 1, 1, 1}, {0x0F, 0, 0, 0, 0},
        {kRS232NoLineStatus, 0, 0, 0, 0},   // an error code is no line
    };
    for (const auto& c : cases) {
        lines_->status = c.status;
        // The LEDs follow the lines only on a tick, so a changed status needs one before it can be
        // read.
        tpx::AdvanceClock(0.25);
        EXPECT_EQ(Led(PIN_CTS), c.cts) << c.status;
        EXPECT_EQ(Led(PIN_DSR), c.dsr) << c.status;
        EXPECT_EQ(Led(PIN_RING), c.ring) << c.status;
        EXPECT_EQ(Led(PIN_RLSD), c.rlsd) << c.status;
    }
}

TEST_F(HandshakePanel, ClosedPortIsStillTheOneAddressedAndOkEndsTheTicks) {
    lines_->status = 0xF0;
    tpx::AdvanceClock(0.25);
    ASSERT_EQ(Led(PIN_CTS), 1);
    stopkomm();
    lines_->escapes.clear();
    tpx::AdvanceClock(0.25);
    EXPECT_TRUE(lines_->escapes.empty());   // port 7 is closed: nothing reaches the lines
    // The backend still reports 0xF0, so the LED goes dark because the port is closed and not
    // because the line dropped.
    EXPECT_EQ(Led(PIN_CTS), 0);
    // Closing keeps the port number.
    EXPECT_EQ(comport, 7);
    startkomm(7);
    tpx::AdvanceClock(0.25);
    EXPECT_EQ(lines_->escapes, (std::vector<std::pair<int, int>>{{7, SETDTR}, {7, SETRTS}}));

    // The menu item again only brings the panel forward.
    int panel = pinfen;
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_PINTEST));
    EXPECT_EQ(pinfen, panel);
    ASSERT_TRUE(tpx::Click(pinfen, PIN_OKBUTTON));
    EXPECT_EQ(pinfen, 0);
    lines_->escapes.clear();
    // Four tick intervals pass, so a timer still running after OK would have left escapes.
    tpx::AdvanceClock(1.0);
    EXPECT_TRUE(lines_->escapes.empty());
}

}  // namespace
}  // namespace dorvex_test
