// Recordings on the test clock: the raw file against the simulator's bytes, the log file
// compared whole, what the terminal shows while logging, and a target that cannot be written.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/recordings.h"

namespace dorvex_test {
namespace {

class Recordings : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        tpx::SetPopupHandler([this](const tpx::PopupRequest& r) {
            if (r.kind == tpx::PopupKind::FileSelect) return tpx::PopupAnswer{VAL_NEW_FILE_SELECTED, target};
            popups.push_back(r.title + "|" + r.message);
            return tpx::PopupAnswer{};
        });
        WriteFile("dorvex.ini", "[HARDWARE]\nTWLB = 1\n[INTERFACE]\nport = 7\n");
        sim_ = &StartSim(7);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(isinit, 1);
    }
    void TearDown() override {
        recordings_stop_all();
        DorvexTest::TearDown();
    }

    // Sends bytes and runs the event loop until comcb has done what they should do.
    void Deliver(const std::string& bytes, const std::function<bool()>& done) {
        ASSERT_TRUE(sim_->Send(bytes));
        ASSERT_TRUE(PumpUntil(done));
    }
    // Sends bytes, then waits until the file holds `size` bytes.
    void DeliverUntilFileHas(const std::string& bytes, const fs::path& file, size_t size) {
        ASSERT_TRUE(sim_->Send(bytes));
        PumpUntil([&] { return fs::exists(file) && fs::file_size(file) >= size; });
    }
    static int Checked(int item) {
        int checked = -1;
        GetMenuBarAttribute(mbt_mbar, item, ATTR_CHECKED, &checked);
        return checked;
    }
    static int Visible(int control) {
        int visible = -1;
        GetCtrlAttribute(mainpanel, control, ATTR_VISIBLE, &visible);
        return visible;
    }

    std::string target;
    DeviceSim* sim_ = nullptr;
};

TEST_F(Recordings, TextRecordingHoldsTheReceivedBytesUnchanged) {
    target = (dir_ / "raw.txt").string();
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_AUFZ));
    EXPECT_EQ(txt_aufz, 1);
    EXPECT_EQ(Checked(MBT_UEBERTRAGUNG_AUFZ), 1);
    EXPECT_EQ(Visible(DX_TXT_AKTIV), 1);

    const std::string first("A\0B\xB7\r\nline 1\rpar", 17);
    const std::string second = "tial\r\n\0";
    DeliverUntilFileHas(first, target, first.size());
    DeliverUntilFileHas(std::string(second.data(), 7), target, first.size() + 7);
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_AUFZ));
    EXPECT_EQ(txt_aufz, 0);
    EXPECT_EQ(Checked(MBT_UEBERTRAGUNG_AUFZ), 0);
    EXPECT_EQ(Visible(DX_TXT_AKTIV), 0);
    EXPECT_EQ(ReadFile(target), first + std::string(second.data(), 7));
    EXPECT_TRUE(popups.empty());
}

TEST_F(Recordings, CancelledDialogStartsNothing) {
    tpx::SetPopupHandler([](const tpx::PopupRequest&) { return tpx::PopupAnswer{VAL_NO_FILE_SELECTED, ""}; });
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_LOGAUFZ));
    EXPECT_EQ(log_aufz, 0);
    EXPECT_EQ(Checked(MBT_HARDWARE_LOGAUFZ), 0);
}

TEST_F(Recordings, LogFileTimesAndTestsEveryLine) {
    target = (dir_ / "twlb.log").string();
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_LOGAUFZ));
    ASSERT_EQ(log_aufz, 1);
    EXPECT_EQ(Checked(MBT_HARDWARE_LOGAUFZ), 1);
    EXPECT_EQ(Visible(DX_LOG_AKTIV), 1);

    // The test clock starts at 22:13:20 UTC with the engine timer at 0.
    const std::string entries[] = {
        "[22:13:20] [Pause:  0.500] [Dauer:  0.000] \r",
        "[22:13:21] [Pause:  1.000] [Dauer:  0.250] [  OK  ] ABCC6\r",
        "[22:13:22] [Pause:  0.250] [Dauer:  0.000] [FEHLER] ABCC7\r",
        "[22:13:23] [Pause:  0.000] [Dauer:  1.000] [  OK  ] \nXYZ15\r",
    };
    std::string expected;
    auto logged = [&](int n) {
        expected += entries[n];
        return [&] { return ReadFile(target) == expected; };
    };
    // The test clock starts at 22:13:20 UTC with the engine timer at 0.
    tpx::AdvanceClock(0.5);
    Deliver("\r", logged(0));      // a bare CR: no mark, no duration
    tpx::AdvanceClock(1.0);
    Deliver("ABC", [] { return log_linepos == 3; });
    tpx::AdvanceClock(0.25);
    Deliver("C6\r", logged(1));    // 0x41 + 0x42 + 0x43 = 0xC6
    tpx::AdvanceClock(0.25);
    auto third = logged(2);
    Deliver("ABCC7\r\n", [&] { return third() && log_linepos == 1; });   // the LF opens the next line
    tpx::AdvanceClock(1.0);
    Deliver("XYZ15\r", logged(3)); // LF + X + Y + Z = 0x115: the LF counts

    EXPECT_EQ(ReadFile(target), expected);
    // The terminal shows the entries, not the raw text, each ending its line at its CR.
    std::string lines = expected;
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    EXPECT_EQ(TerminalText(), lines);

    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_LOGAUFZ));
    EXPECT_EQ(Checked(MBT_HARDWARE_LOGAUFZ), 0);
    EXPECT_EQ(Visible(DX_LOG_AKTIV), 0);
    clr_terminal();
    Deliver("raw\r", [] { return TerminalText() == "raw\n"; });
    EXPECT_EQ(ReadFile(target), expected);
}

TEST_F(Recordings, EntryLongerThanTheLineBufferIsWrittenWhole) {
    target = (dir_ / "long.log").string();
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_LOGAUFZ));
    std::string line(4090, 'a');   // 4090 * 0x61 = 0x60DBA
    line += "BA\r";
    const std::string expected = "[22:13:20] [Pause:  0.000] [Dauer:  0.000] [  OK  ] " + line;
    ASSERT_GT(expected.size(), 4096u);
    Deliver(line, [&] { return fs::file_size(target) >= expected.size(); });
    EXPECT_TRUE(ReadFile(target) == expected);
}

TEST_F(Recordings, FailedWriteStopsTheRecordingWithAMessage) {
    struct Case { int item; int text; int* running; } cases[] = {
        {MBT_UEBERTRAGUNG_AUFZ, DX_TXT_AKTIV, &txt_aufz},
        {MBT_HARDWARE_LOGAUFZ, DX_LOG_AKTIV, &log_aufz},
    };
    target = "/dev/full";
    for (const Case& c : cases) {
        popups.clear();
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, c.item));
        ASSERT_EQ(*c.running, 1);
        Deliver("x\r", [&] { return *c.running == 0; });
        EXPECT_EQ(*c.running, 0);
        EXPECT_EQ(Checked(c.item), 0);
        EXPECT_EQ(Visible(c.text), 0);
        EXPECT_EQ(popups, std::vector<std::string>{
                              "Fehler|Die Datei /dev/full kann nicht geschrieben werden.\n"
                              "Die Aufzeichnung wurde beendet."});
    }
}

}  // namespace
}  // namespace dorvex_test
