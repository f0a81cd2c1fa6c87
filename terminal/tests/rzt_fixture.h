// Test fixture of the load-limiter panels: the program with the RZT-2271 enabled, the
// simulated load limiter on COM6 and the live panel opened from the menu.
#pragma once

#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <string>

#include "dorvex_fixture.h"
#include "terminal/rzt_panel.h"
#include "terminal/rztcfg_panel.h"

namespace dorvex_test {

class LoadLimiterTest : public DorvexTest {
protected:
    static constexpr const char* kOpening = "ver\r\nparam\r\n";

    void SetUp() override {
        DorvexTest::SetUp();
        rzt = rztc = rzttab1 = rzttab2 = 0;
        rztgraph = paramdownload = stellenA = 0;
        stellen[0] = stellen[1] = 0;
        for (double& v : rzt_graphval) v = 0;
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 6\n[HARDWARE]\nRZT-2271 = 1\n");
        sim_ = &StartSim(6, ReadFile(KOVO_TEST_SOURCE_DIR "/device_sim/scripts/rzt2271.script"));
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_RZT2271));
        ASSERT_GT(rzt, 0);
        ASSERT_EQ(sim_->TakeReceived(std::strlen(kOpening)), kOpening);
        // The listing ends with CCCHECK=, which sets the decimals.
        ASSERT_TRUE(PumpUntil([] {
            return stellenA == 2 && Text(rzttab1, RZTTAB1_VERSION) == "RZT-2271 V1.07 05.02.2024";
        }));
    }
    void TearDown() override {
        rzt = rztc = rzttab1 = rzttab2 = 0;
        DorvexTest::TearDown();
    }
    // A reply shown in VERSION: everything the device sent before it has been handled.
    void RoundTrip(const std::string& marker) {
        ASSERT_TRUE(sim_->Send("VER " + marker + "\r\n"));
        ASSERT_TRUE(PumpUntil([&] { return Text(rzttab1, RZTTAB1_VERSION) == marker; }));
    }
    // One tick of the poll timer, after the device has said all it had to say.
    void Tick() {
        ASSERT_TRUE(sim_->Settle(6));
        tpx::AdvanceClock(0.5);
    }
    static std::string Text(int panel, int control) {
        int length = 0;
        GetCtrlAttribute(panel, control, ATTR_STRING_TEXT_LENGTH, &length);
        std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
        GetCtrlVal(panel, control, text.data());
        return text.c_str();
    }
    // Picks a page of the live panel's tab control with the mouse.
    static void ShowPage(int index) {
        auto* tabs = qobject_cast<QTabWidget*>(tpx::ControlWidget(rzt, RZT2271_TAB));
        ASSERT_NE(tabs, nullptr);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
        ASSERT_EQ(tabs->currentIndex(), index);
    }
    static void Type(int panel, int control, const std::string& text) {
        QWidget* w = tpx::ControlWidget(panel, control);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w, QString::fromStdString(text));
        QTest::keyClick(w, Qt::Key_Return);
    }

    DeviceSim* sim_ = nullptr;
};

}  // namespace dorvex_test
