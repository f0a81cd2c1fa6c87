// Reference voltmeter on a second pseudo-terminal beside the board's: the framing each meter
// type gets (the rate and stop bits read back by the simulated meter), RTS, the requests on the
// PGA308 panel's tick, the meter lines that count, and closing the link.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/pga_panel.h"
#include "terminal/voltmeter_link.h"

namespace dorvex_test {
namespace {

constexpr int kBoardPort = 5;
constexpr int kMeterPort = 7;

struct MeterLineBackend : tpx::LineStatusBackend {
    std::vector<std::pair<int, int>> escapes;   // port, escape code
    int ModemStatus(int) override { return 0; }
    void Escape(int port, int code) override { escapes.emplace_back(port, code); }
};

class VoltmeterLink : public DorvexTest {
protected:
    void TearDown() override {
        pga = 0;
        tpx::SetLineStatusBackend(nullptr);
        DorvexTest::TearDown();
    }
    // The board on COM5 and the meter on COM7; the PGA308 panel open with the given settings.
    void Open(int meterType, int meterPort = kMeterPort) {
        pga_reset();
        voltmeter_reset();
        tpx::SetLineStatusBackend(lines_);
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 5\n[HARDWARE]\nPGA308 = 1\n[PGACFG]\nMXD_COM = " +
                                    std::to_string(meterPort) + "\nVM_TYP = " + std::to_string(meterType) + "\n");
        board_ = &StartSim(kBoardPort);
        meter_ = &StartSim(kMeterPort);
        ASSERT_EQ(meter_->Command("protocol meter"), "ok protocol");
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_PGA));
        ASSERT_GT(pga, 0);
        ASSERT_EQ(board_->WaitReceived(12), "pgaparram\r\r\n");
    }
    // The meter's bytes, handled by the program before the next look.
    void MeterSays(const std::string& bytes) {
        const unsigned long long before = tpx::BytesTaken(kMeterPort);
        ASSERT_TRUE(meter_->Send(bytes));
        ASSERT_TRUE(PumpUntil([&] { return tpx::BytesTaken(kMeterPort) >= before + bytes.size(); }));
    }
    void Tick() {
        ASSERT_TRUE(meter_->Settle(kMeterPort));
        ASSERT_TRUE(board_->Settle(kBoardPort));
        tpx::AdvanceClock(1.0);
    }
    // The framing the meter reads from its end of the line, and the one the port was opened
    // with: a pseudo-terminal keeps the rate and the stop bits but always carries 8 data bits.
    std::string MeterFraming() { return meter_->Command("framing"); }
    static std::string OpenedFraming() {
        long baud = 0;
        int parity = -1, data = 0, stop = 0;
        if (!tpx::PortFraming(kMeterPort, &baud, &parity, &data, &stop)) return "closed";
        return std::to_string(baud) + " " + std::to_string(data) + (parity == NOPARITY ? "N" : "?") + std::to_string(stop);
    }
    static double Shown(int control) {
        double v = 0;
        GetCtrlVal(pga, control, &v);
        return v;
    }

    std::shared_ptr<MeterLineBackend> lines_ = std::make_shared<MeterLineBackend>();
    DeviceSim* board_ = nullptr;
    DeviceSim* meter_ = nullptr;
};

TEST_F(VoltmeterLink, Hm8012IsOpenedAt4800With8N1AndAskedEverySecond) {
    Open(0);
    ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
    ASSERT_EQ(MXDisopen, 1);
    EXPECT_EQ(MeterFraming(), "framing 4800 8N1");
    EXPECT_EQ(OpenedFraming(), "4800 8N1");
    EXPECT_TRUE(lines_->escapes.empty());
    ASSERT_EQ(meter_->Command("reading \"+1.2345 V\\r\\n\""), "ok reading");
    Tick();
    ASSERT_TRUE(PumpUntil([] { return MXD_val == 1.2345; }));
    EXPECT_EQ(Shown(PGA_MXD), 0.0);   // shown at the next tick
    Tick();
    EXPECT_EQ(Shown(PGA_MXD), 1.2345);
    EXPECT_EQ(meter_->WaitReceived(6), "S?\rS?\r");
    EXPECT_EQ(board_->WaitReceived(36), "pgaparram\r\r\npgaparram\r\r\npgaparram\r\r\n");
}

TEST_F(VoltmeterLink, Hm8012LinesCountOnlyInVolts) {
    Open(0);
    ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
    const struct { const char* line; double value; } cases[] = {
        {"1.5 V\r\n", 1.5},
        {"2.5 mV\r\n", 1.5},
        {"3.5 A\r\n", 1.5},
        {"V 4.0\r\n", 1.5},
        {"  -7.25   V  \r", -7.25},
        {"1.\x01" "75 V\r", 1.75},       // control bytes are dropped
        {" V\r", 9.0},                    // "9.0" waited for its CR across two reads
        {"\r\r", 9.0},
    };
    for (const auto& c : cases) {
        if (c.line == std::string(" V\r")) {
            ASSERT_TRUE(meter_->Send("9.0"));   // no CR: nobody is called
        }
        MeterSays(c.line);
        EXPECT_EQ(MXD_val, c.value) << c.line;
    }
}

TEST_F(VoltmeterLink, Mxd4660aIsOpenedAt9600With7N2AndRtsCleared) {
    Open(1);
    ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
    ASSERT_EQ(MXDisopen, 1);
    EXPECT_EQ(MeterFraming(), "framing 9600 8N2");
    EXPECT_EQ(OpenedFraming(), "9600 7N2");
    EXPECT_EQ(lines_->escapes, (std::vector<std::pair<int, int>>{{kMeterPort, CLRRTS}}));
    ASSERT_EQ(meter_->Command("reading \"DC 0.512 V\\r\""), "ok reading");
    Tick();
    ASSERT_TRUE(PumpUntil([] { return MXD_val == 0.512; }));
    EXPECT_EQ(meter_->WaitReceived(1), "D");

    const struct { const char* line; double value; } cases[] = {
        {"AC 0.9 V\r", 0.512}, {"DC\r", 0.512}, {"dc 0.7 V\r", 0.512}, {"DC -1.25E-3 V\r", -0.00125},
        {"OHM 12.0 k\r", -0.00125},
    };
    for (const auto& c : cases) {
        MeterSays(c.line);
        EXPECT_EQ(MXD_val, c.value) << c.line;
    }
}

TEST_F(VoltmeterLink, SwitchingTheTypeClosesTheLinkUntilItIsStartedAgain) {
    Open(0);
    ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
    ASSERT_TRUE(tpx::Click(pga, PGA_TYP));
    EXPECT_EQ(MXDisopen, 0);
    EXPECT_EQ(OpenedFraming(), "closed");
    Tick();
    EXPECT_EQ(meter_->Received(), "");
    // Started again, the link takes the type now on the panel.
    ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
    EXPECT_EQ(MeterFraming(), "framing 9600 8N2");
    EXPECT_EQ(OpenedFraming(), "9600 7N2");
    EXPECT_EQ(vm_typ, 1);
    Tick();
    EXPECT_EQ(meter_->WaitReceived(1), "D");
}

// The user moves the device's link onto the meter's port: the port is the device's from then on.
TEST_F(VoltmeterLink, ThePortTheDeviceLinkTookOverIsNeitherAskedNorClosedByTheMeter) {
    Open(0);
    ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
    startkomm(kMeterPort);
    ASSERT_EQ(isinit, 1);
    ASSERT_TRUE(tpx::Click(pga, PGA_TYP));
    EXPECT_EQ(MXDisopen, 0);
    EXPECT_EQ(OpenedFraming(), "9600 8N1");   // still the device's link
    Tick();
    EXPECT_EQ(meter_->WaitReceived(12), "pgaparram\r\r\n");
}

TEST_F(VoltmeterLink, ReadingsAreDroppedWhileThePanelIsClosedAndTheLinkStaysOpen) {
    Open(0);
    MXD_val = 0.25;
    ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
    ASSERT_TRUE(tpx::Click(pga, PGA_ENDE));
    ASSERT_EQ(pga, 0);
    EXPECT_EQ(MXDisopen, 1);
    MeterSays("3.0 V\r");
    EXPECT_EQ(MXD_val, 0.25);
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_PGA));
    MeterSays("3.0 V\r");
    EXPECT_EQ(MXD_val, 3.0);
}

TEST_F(VoltmeterLink, MeterLinesLeaveTheReplyArgumentsAlone) {
    Open(0);
    ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
    ASSERT_TRUE(board_->Send("PGACH 3 x\r\n"));
    ASSERT_TRUE(PumpUntil([] { return argc == 2; }));
    MeterSays("1 2 3 4 5 6 V\r4.5 V\r");
    EXPECT_EQ(MXD_val, 4.5);
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], "3");
    EXPECT_STREQ(argv[1], "x");
    EXPECT_STREQ(argv[2], "NO");
}

TEST_F(VoltmeterLink, APortThatCannotBeOpenedWarnsAndAsksNothing) {
    const struct { int type, port; const char* popup; } cases[] = {
        {0, 9, "Warnung|Die Schnittstelle HM8012 konnte nicht geöffnet werden !\r COM wechseln und danach neu verbinden!"},
        {0, 0, "Warnung|Die Schnittstelle HM8012 konnte nicht geöffnet werden !\r COM wechseln und danach neu verbinden!"},
        {1, 1001, "Warnung|Die Schnittstelle MXD konnte nicht geöffnet werden !\r COM wechseln und danach neu verbinden!"},
        // The board's own port is never taken from it.
        {1, kBoardPort, "Warnung|Die Schnittstelle MXD konnte nicht geöffnet werden !\r COM wechseln und danach neu verbinden!"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        Open(c.type, c.port);
        popups.clear();
        ASSERT_TRUE(tpx::Click(pga, PGA_STARTMXD));
        EXPECT_EQ(popups, std::vector<std::string>{c.popup});
        EXPECT_EQ(MXDisopen, 0);
        Tick();
        EXPECT_EQ(meter_->Received(), "");
        // The board is still polled on its own port.
        EXPECT_EQ(board_->WaitReceived(24), "pgaparram\r\r\npgaparram\r\r\n");
    }
}

}  // namespace
}  // namespace dorvex_test
