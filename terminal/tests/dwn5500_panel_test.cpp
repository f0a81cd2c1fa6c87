// Data-logger panel against the simulated logger on a pseudo-terminal: the poll cycle, the
// configuration replies, the download of only what differs, .cfg files and the clock lines.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "dorvex_fixture.h"
#include "terminal/dwn5500_panel.h"

namespace dorvex_test {
namespace {

// Channel 1..8 analog reports, the pulse and digital reports and the storage interval.
const char* const kLoggerConfig =
    "AC 1 1 100 3900 50.000000 0.500000 kg\r\n"
    "AC 2 1 120 3800 25.000000 1.250000  bar \r\n"
    "AC 3 0 0 4095 10.000000 0.000000 V\r\n"
    "DC 1 1\r\n"
    "DC 16 1\r\n"
    "FC 1 1 2.500000 l/min\r\n"
    "FC 2 0 1.000000 Hz\r\n"
    "SK 0 0 60\r\n";

// The fixture starts the program against a simulated logger, opens the panel through the menu and
// consumes the opening request, so a test begins with a live panel and nothing left unread. Tests
// push reply lines through sim_ and then pump events until a control shows the value of the last
// line; replies are handled in order, so the earlier ones are in by then. Outgoing traffic is
// checked with TakeReceived, which hands out the next bytes, or with Received, which still holds
// everything since the start.
class DataLoggerPanel : public DorvexTest {
protected:
    // Order matters: the ini file names port 5, and both it and the simulator on that same port
    // have to be there before Start() runs. The nine bytes taken at the end are "getkonf" plus CR
    // LF, the request that opening the panel sends.
    void SetUp() override {
        DorvexTest::SetUp();
        // The configuration records are globals and outlive a test. RepliesOutOfRangeChangeNothing
        // compares them with an empty record, so it depends on this fresh start.
        dwn5500_reset();
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 5\n[HARDWARE]\nDWN-5500 = 1\n");
        sim_ = &StartSim(5, ReadFile(KOVO_TEST_SOURCE_DIR "/device_sim/scripts/dwn5500.script"));
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_DWN5500));
        ASSERT_GT(dwn, 0);
        ASSERT_EQ(sim_->TakeReceived(9), "getkonf\r\n");
    }
    void TearDown() override {
        // The panel handle is a global too. Clearing it keeps the dwn > 0 check in the next SetUp
        // from passing on an old handle.
        dwn = 0;
        DorvexTest::TearDown();
    }
    // lastChannelField must be the control that the final line fills: kLoggerConfig ends in "SK 0
    // 0 60", so callers wait for DWN5500_MEMTAKT to show 60. The expected value must differ from
    // what the control shows beforehand, or the wait ends before the lines are handled.
    void Report(const std::string& lines, int lastChannelField, int expected) {
        ASSERT_TRUE(sim_->Send(lines));
        ASSERT_TRUE(PumpUntil([&] {
            int v = -1;
            GetCtrlVal(dwn, lastChannelField, &v);
            return v == expected;
        }));
    }
    // As the user does: focus the field, select its text and type the new one.
    static void Type(int control, const std::string& text) {
        QWidget* w = tpx::ControlWidget(dwn, control);
        w->setFocus();
        // Ctrl+A makes the typed characters replace the old text, and Return at the end commits
        // the edit, so a following download sees the new value.
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w, QString::fromStdString(text));
        QTest::keyClick(w, Qt::Key_Return);
    }
    static int IntVal(int control) {
        int v = -1;
        GetCtrlVal(dwn, control, &v);
        return v;
    }

    // Points at the object StartSim returned by reference; the fixture does not delete it.
    DeviceSim* sim_ = nullptr;
};

TEST_F(DataLoggerPanel, TimerPollsTheFourCommandsInTurnAndShowsTheAnswers) {
    // Five steps for four commands: the fifth tick shows the cycle wrapping round to "ana".
    for (int i = 0; i < 5; ++i) tpx::AdvanceClock(0.5);
    const std::string expected = "ana\r\nfreq\r\ndigi\r\ncan\r\nana\r\n";
    EXPECT_EQ(sim_->TakeReceived(expected.size()), expected);
    // The digital answer belongs to the third command, so once D_16 is lit the analog and pulse
    // answers before it have been shown as well.
    ASSERT_TRUE(PumpUntil([&] { return IntVal(DWN5500_D_16) == 1; }));
    EXPECT_EQ(IntVal(DWN5500_DMS_ADU_8), 4095);
    EXPECT_EQ(IntVal(DWN5500_PULS_1), 1500);
    EXPECT_EQ(IntVal(DWN5500_D_1), 1);
    EXPECT_EQ(IntVal(DWN5500_D_2), 0);
}

TEST_F(DataLoggerPanel, ClockLinesCarryTheFullYearHalfASecondApart) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The fraction is chosen so that the half second between the lines crosses a second boundary:
    // 06.6 + 0.5 = 07.1, hence "07" and not "06" in the time line.
    tpx::UseTestClock(1709300706.6);   // 01.03.2024 13:45:06.6 UTC
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_ZEIT));
    // The zone is process-wide, so it is put back for the tests that follow.
    unsetenv("TZ");
    tzset();
    // The poll goes on meanwhile: its tick falls due in the half second between the lines.
    const std::string expected = "date 01 03 2024\r\ntime 13 45 07\r\nana\r\n";
    EXPECT_EQ(sim_->TakeReceived(expected.size()), expected);
}

TEST_F(DataLoggerPanel, ReportedConfigurationFillsThePanelAndAnUneditedDownloadSendsNothing) {
    Report(kLoggerConfig, DWN5500_MEMTAKT, 60);
    // "AC 2 1 120 3800" puts its third number into MIN of channel 2 and its fourth into MAX. The
    // unit arrives padded as "  bar " and has to show without the blanks.
    EXPECT_EQ(IntVal(DWN5500_DMS_MIN_2), 120);
    EXPECT_EQ(IntVal(DWN5500_DMS_MAX_1), 3900);
    char unit[64] = {0};
    GetCtrlVal(dwn, DWN5500_DMS_EINHEIT_2, unit);
    EXPECT_STREQ(unit, "bar");
    GetCtrlVal(dwn, DWN5500_PEINHEIT_1, unit);
    EXPECT_STREQ(unit, "l/min");
    EXPECT_EQ(IntVal(DWN5500_DAKTIV_16), 1);

    // Every field the device did not report is still zero on both sides; nothing differs.
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_DLOAD));
    tpx::AdvanceClock(0.2);   // less than one poll step
    // A later reply serves as a fence: once the panel shows its 2, the click and the short wait
    // are behind us. Received() then still holds just the request from SetUp, which proves that
    // the download sent nothing.
    ASSERT_TRUE(sim_->Send("FR: 1 2\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return IntVal(DWN5500_PULS_2) == 2; }));
    EXPECT_EQ(sim_->Received(), "getkonf\r\n");
}

TEST_F(DataLoggerPanel, OneEditedTaraSendsOneLineWithTwoBlanksAndSixDecimals) {
    Report(kLoggerConfig, DWN5500_MEMTAKT, 60);
    // The logger reported 1.25 for this channel, so 3.5 is the one value that differs from the
    // report.
    Type(DWN5500_DMS_TARA_2, "3.5");
    double tara = 0;
    GetCtrlVal(dwn, DWN5500_DMS_TARA_2, &tara);
    ASSERT_EQ(tara, 3.5);
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_DLOAD));
    const std::string expected = "settara 2  3.500000\r\n";
    EXPECT_EQ(sim_->TakeReceived(expected.size()), expected);
    ASSERT_TRUE(sim_->Send("FR: 0 9\r\n"));   // a round trip: nothing more was sent before it
    ASSERT_TRUE(PumpUntil([&] { return IntVal(DWN5500_PULS_2) == 9; }));
    EXPECT_EQ(sim_->Received(), "getkonf\r\n" + expected);
    // The progress bar is hidden again after the download but keeps its last position, which ends
    // one below its maximum: 93 of 94.
    int visible = 1, max = 0;
    GetCtrlAttribute(dwn, DWN5500_BALKEN, ATTR_VISIBLE, &visible);
    GetCtrlAttribute(dwn, DWN5500_BALKEN, ATTR_MAX_VALUE, &max);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(max, 94);
    EXPECT_EQ(IntVal(DWN5500_BALKEN), 93);
}

// The panel-only fields (CAN, baud, inversion) were never reported, so what the user sets
// there still goes to the device after a report; so do units, each with its own channel.
TEST_F(DataLoggerPanel, PanelOnlyFieldsAndUnitsTravelAfterAReport) {
    Report(kLoggerConfig, DWN5500_MEMTAKT, 60);
    // Set by program and not by a user action, yet expected in the download below, which therefore
    // has to read the control itself.
    SetCtrlVal(dwn, DWN5500_INVERS_3, 1);   // hidden: no user can reach it
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_CAKTIV_2));
    Type(DWN5500_CID_2, "291");
    // Index 8 is the ring's last entry, "undef", whose value is 255. The value and not the index
    // goes out, as "setcanbd  255".
    ASSERT_TRUE(tpx::SelectIndexAsUser(dwn, DWN5500_CANBAUD, 8));
    Type(DWN5500_DMS_EINHEIT_7, "Nm");
    Type(DWN5500_PEINHEIT_2, "rpm");
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_DLOAD));
    // The lines follow the download's own order (analog, digital, pulse, CAN, baud rate), not the
    // order of the edits above. setcanbd has no channel number but keeps the two blanks.
    const std::string expected =
        "seteina 7  Nm\r\n"
        "setdinv 3  1\r\n"
        "seteinf 2  rpm\r\n"
        "setcan 2  1\r\n"
        "setid 2  291\r\n"
        "setcanbd  255\r\n";
    EXPECT_EQ(sim_->TakeReceived(expected.size()), expected);
}

TEST_F(DataLoggerPanel, RepliesOutOfRangeChangeNothing) {
    // Just outside the valid channels 1..16, 1..2 and 1..8; "AC 0" covers the lower end, where a
    // channel turned into a zero-based index would become -1. The valid SK line comes last, so its
    // 7 shows that the rejected lines have been handled.
    ASSERT_TRUE(sim_->Send("DC 17 1\r\nFC 3 1 9.0 x\r\nAC 0 1 1 1 1.0 1.0 y\r\nAC 9 1 1 1 1.0 1.0 y\r\nSK 0 0 7\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return IntVal(DWN5500_MEMTAKT) == 7; }));
    dwn_config empty{};
    empty.memtakt = 7;
    // Comparing whole records also catches a value that landed in a neighbouring channel or field.
    // Both are checked because a report fills both, as the 7 in each shows.
    EXPECT_EQ(std::memcmp(&dwncfgvgl, &empty, sizeof empty), 0);
    EXPECT_EQ(std::memcmp(&dwncfg, &empty, sizeof empty), 0);
}

TEST_F(DataLoggerPanel, LiveValuesAndDigitalMask) {
    // The mask is hexadecimal in either case, may follow extra blanks and is read up to the first
    // character that does not fit: "12zz" gives 0x12 and "x1" gives 0.
    const struct { const char* mask; unsigned int lit; } cases[] = {
        {"8001", 0x8001}, {"00ff", 0x00FF}, {" FfFf", 0xFFFF}, {"12zz", 0x0012}, {"x1", 0},
    };
    for (const auto& c : cases) {
        // The FR line carries the expected mask as a marker, 32769 for "8001". Neighbouring cases
        // have different values, so the wait cannot end on the previous case's marker.
        ASSERT_TRUE(sim_->Send(std::string("D: ") + c.mask + "\r\nFR: 7 " + std::to_string(c.lit) + "\r\n"));
        ASSERT_TRUE(PumpUntil([&] { return IntVal(DWN5500_PULS_2) == static_cast<int>(c.lit); }));
        unsigned int lit = 0;
        const int leds[] = {DWN5500_D_1, DWN5500_D_2, DWN5500_D_3, DWN5500_D_4, DWN5500_D_5, DWN5500_D_6,
                            DWN5500_D_7, DWN5500_D_8, DWN5500_D_9, DWN5500_D_10, DWN5500_D_11, DWN5500_D_12,
                            DWN5500_D_13, DWN5500_D_14, DWN5500_D_15, DWN5500_D_16};
        // D_1 is bit 0 and D_16 is bit 15, so "8001" lights the first and the last lamp.
        for (int i = 0; i < 16; ++i) lit |= static_cast<unsigned>(IntVal(leds[i]) ? 1 : 0) << i;
        EXPECT_EQ(lit, c.lit) << c.mask;
    }
    ASSERT_TRUE(sim_->Send("AN: 1 2 3 4 5 6 7 812\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return IntVal(DWN5500_DMS_ADU_8) == 812; }));
    // A set button copies the channel's current ADU reading into its own limit: 812 goes to MIN_8
    // and 3 to MAX_3, while MAX_8 stays 0.
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_ADUMIN_8));
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_ADUMAX_3));
    EXPECT_EQ(IntVal(DWN5500_DMS_MIN_8), 812);
    EXPECT_EQ(IntVal(DWN5500_DMS_MAX_3), 3);
    EXPECT_EQ(IntVal(DWN5500_DMS_MAX_8), 0);
}

TEST_F(DataLoggerPanel, SavedConfigurationLoadsBackAndLongUnitsAreCut) {
    Report(kLoggerConfig, DWN5500_MEMTAKT, 60);
    // Nine characters, of which "kN/m^2x" remains in the saved file.
    Type(DWN5500_DMS_EINHEIT_4, "kN/m^2xyz");
    SetCtrlVal(dwn, DWN5500_INVERS_9, 1);   // longer than the device's 7 characters
    // One handler answers both the save and the load dialog with the same path, and the recorded
    // titles show that each button asked once.
    tpx::SetPopupHandler([&](const tpx::PopupRequest& r) {
        popups.push_back(r.title);
        tpx::PopupAnswer a;
        a.result = VAL_NEW_FILE_SELECTED;
        a.text = (dir_ / "logger.cfg").string();
        return a;
    });
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_SAVE));
    // Sorted keys; the unit cut to 7 characters; the inversion travels although it is hidden.
    EXPECT_EQ(ReadFile(dir_ / "logger.cfg"), ReadFile(KOVO_TEST_SOURCE_DIR "/golden/dwn5500_logger.cfg"));

    // Both fields are moved away from the saved values, so that 100 and 60 below can only come
    // from the file.
    Type(DWN5500_DMS_MIN_1, "7");
    Type(DWN5500_MEMTAKT, "5");
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_LOAD));
    EXPECT_EQ(IntVal(DWN5500_DMS_MIN_1), 100);
    EXPECT_EQ(IntVal(DWN5500_MEMTAKT), 60);
    EXPECT_EQ(IntVal(DWN5500_INVERS_9), 1);
    EXPECT_EQ(popups, (std::vector<std::string>{"DWN Konfiguration", "DWN Konfiguration"}));
}

TEST_F(DataLoggerPanel, ResourceCarriesTheLoggerTexts) {
    char text[256] = {0};
    GetPanelAttribute(dwn, ATTR_TITLE, text);
    EXPECT_STREQ(text, "DWN-5500 Konfiguration");
    // The buttons carry -1 where the other controls name their data type.
    ExpectControlTexts(dwn, {
        {DWN5500_AKTIV_8, "Aktiv", VAL_INTEGER},        {DWN5500_DMS_MIN_1, "MIN", VAL_INTEGER},
        {DWN5500_DMS_MAX_8, "MAX", VAL_INTEGER},        {DWN5500_ADUMIN_4, "__Set", -1},
        {DWN5500_ADUMAX_5, "__Set", -1},                {DWN5500_DMS_EW_3, "Endwert", VAL_DOUBLE},
        {DWN5500_DMS_TARA_6, "Tara", VAL_DOUBLE},       {DWN5500_DMS_EINHEIT_7, "Einheit", VAL_STRING},
        {DWN5500_DMS_ADU_2, "ADU", VAL_INTEGER},        {DWN5500_DAKTIV_16, "Aktiv", VAL_INTEGER},
        {DWN5500_INVERS_1, "Invers", VAL_INTEGER},      {DWN5500_D_1, "Digitaleingänge", VAL_INTEGER},
        {DWN5500_PAKTIV_2, "Aktiv", VAL_INTEGER},       {DWN5500_PFACT_1, "Endwert", VAL_DOUBLE},
        {DWN5500_PEINHEIT_2, "Einheit", VAL_STRING},    {DWN5500_CAKTIV_3, "Aktiv", VAL_INTEGER},
        {DWN5500_CID_1, "ID", VAL_INTEGER},             {DWN5500_CANBAUD, "CAN Baudrate", VAL_INTEGER},
        {DWN5500_MEMTAKT, "Speichertakt [s]", VAL_INTEGER},
        {DWN5500_ZEIT, "__Zeit/Datum setzen", -1},      {DWN5500_DLOAD, "__Download", -1},
        {DWN5500_LOAD, "__Laden", -1},                  {DWN5500_SAVE, "__Sichern", -1},
        {DWN5500_ENDE, "__Ende", -1},
    });
    // Index and value agree up to 7; the last entry breaks the pattern with 255, so code must not
    // use one for the other.
    const std::vector<std::pair<std::string, int>> baud = {
        {"10kbit/s", 0},  {"20kbit/s", 1},  {"50kbit/s", 2}, {"100kbit/s", 3}, {"125kbit/s", 4},
        {"250kbit/s", 5}, {"500kbit/s", 6}, {"1Mbit/s", 7},  {"undef", 255}};
    std::vector<std::pair<std::string, int>> ring;
    int count = 0;
    GetNumListItems(dwn, DWN5500_CANBAUD, &count);
    for (int i = 0; i < count; ++i) {
        int value = -1;
        GetLabelFromIndex(dwn, DWN5500_CANBAUD, i, text);
        GetValueFromIndex(dwn, DWN5500_CANBAUD, i, &value);
        ring.emplace_back(text, value);
    }
    EXPECT_EQ(ring, baud);
    double interval = 0;
    GetCtrlAttribute(dwn, DWN5500_DWNTIMER, ATTR_INTERVAL, &interval);
    EXPECT_EQ(interval, 0.5);
    int visible = 1;
    GetCtrlAttribute(dwn, DWN5500_INVERS_16, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    GetCtrlAttribute(dwn, DWN5500_BALKEN, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);

    // The menu item brings the open panel forward and asks again; Ende closes it.
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_DWN5500));
    EXPECT_EQ(sim_->TakeReceived(9), "getkonf\r\n");
    ASSERT_TRUE(tpx::Click(dwn, DWN5500_ENDE));
    EXPECT_EQ(dwn, 0);
}

}  // namespace
}  // namespace dorvex_test
