// Control-unit panels against the simulated RZT-2210 on a pseudo-terminal: the value panel's
// poll and commands, the configuration panel's replies, presets, hand-switched outputs, the
// download of what the user changed and the configuration file.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "dorvex_fixture.h"
#include "terminal/nir_panel.h"
#include "terminal/pga_panel.h"
#include "terminal/rzt2210_panel.h"

namespace dorvex_test {
namespace {

// Drives the RZT-2210 value and configuration panels through real clicks and key presses while a
// scripted device simulator answers on port 7. The fixture starts the program, opens the value
// panel from the menu and waits until the device's first report is in; tests of the configuration
// panel then call OpenConfiguration. Replies arrive asynchronously, so tests wait for a shown
// value or send a version marker behind the lines under test, and the poll timer advances with a
// simulated clock. What the program sends is taken from the simulator in order, so a stray command
// shows up in the next comparison. The panel handles and configuration records are globals of the
// program, read directly by the tests.
const char* const kUnitOpening = "\rvers\r\ncfg\r\n";
// Sent when the configuration panel opens. The "stop 1" has its counterpart in the "stop 0" sent
// when that panel closes, and the final "cfg" requests a fresh report to fill the new panel.
const char* const kUnitHold = "cc 0 0\r\nstop 1\r\ncfg\r\n";

// Every test starts with the value panel open, the opening requests already taken from the
// simulator and the device's report handled. The configuration panel is still closed.
class ControlUnitPanel : public DorvexTest {
protected:
    // The order matters: the settings file that enables the unit on port 7 and the simulator
    // behind that port have to exist before Start. A failed ASSERT here makes GoogleTest skip the
    // test body, while TearDown still runs.
    void SetUp() override {
        DorvexTest::SetUp();
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n[HARDWARE]\nRZT-2210 = 1\n");
        sim_ = &StartSim(7, ReadFile(KOVO_TEST_SOURCE_DIR "/device_sim/scripts/rzt2210.script"));
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_RZT2210));
        ASSERT_GT(rztval, 0);
        ASSERT_EQ(sim_->TakeReceived(std::strlen(kUnitOpening)), kUnitOpening);
        // CFGCABINE 2 comes last before ENDCFG: the whole report has been handled.
        ASSERT_TRUE(PumpUntil([] { return CtrlNumber(rztval, RZTVAL_LOAD_2) == 2400.5; }));
    }
    // Both handles are globals in which 0 means closed. Clearing them keeps a handle of this test
    // from being taken for an open panel in the next one.
    void TearDown() override {
        rztval = rzt2210 = 0;
        DorvexTest::TearDown();
    }

    // A version reply the value panel shows: everything the device sent before it is handled.
    void RoundTrip(const std::string& marker) {
        ASSERT_TRUE(sim_->Send("VERS " + marker + "\r\n"));
        // The wait ends at once if the field already shows the marker, so each call within a test
        // needs a text different from the last one. The value panel must be open, since the marker
        // is read from it.
        ASSERT_TRUE(PumpUntil([&] { return Text(rztval, RZTVAL_VERS) == marker; }));
    }
    // Opens the panel from the value panel's button, takes the hold sequence and returns once the
    // requested report has filled the controls, so a test can compare or edit values straight
    // away.
    void OpenConfiguration() {
        ASSERT_TRUE(tpx::Click(rztval, RZTVAL_CFG));
        ASSERT_GT(rzt2210, 0);
        ASSERT_EQ(sim_->TakeReceived(std::strlen(kUnitHold)), kUnitHold);
        RoundTrip("held");   // behind the device's report
    }
    // Letting the line settle first keeps earlier traffic from mixing with the poll. The step of
    // 0.5 equals the timer's interval, so one call brings one poll.
    void Tick() {
        ASSERT_TRUE(sim_->Settle(7));
        tpx::AdvanceClock(0.5);
    }
    // Types a value and presses Return, as the user does.
    static void Type(int panel, int control, const std::string& text) {
        QWidget* w = tpx::ControlWidget(panel, control);
        w->setFocus();
        // Selecting the whole content makes the typed text replace it. Without this, typing 250
        // into a field showing 200 would add digits to the old number.
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w, QString::fromStdString(text));
        QTest::keyClick(w, Qt::Key_Return);
    }
    // Holds texts of up to 255 characters plus the terminator, which suffices for the short
    // version strings and captions read here.
    static std::string Text(int panel, int control) {
        char text[256] = {0};
        GetCtrlVal(panel, control, text);
        return text;
    }
    // Replaces the file dialog by a prepared answer and notes its title, default pattern and file
    // types in popups. An empty path returns the default answer, which stands for a cancelled
    // dialog. The path is captured by copy because the handler is called after this function has
    // returned.
    void AnswerFileDialog(const fs::path& file) {
        tpx::SetPopupHandler([this, file](const tpx::PopupRequest& r) {
            popups.push_back(r.title + "|" + r.defaultFileSpec + "|" + r.fileTypeList);
            tpx::PopupAnswer a;
            if (!file.empty()) {
                a.result = VAL_EXISTING_FILE_SELECTED;
                a.text = file.string();
            }
            return a;
        });
    }

    // Refers to the simulator that StartSim returned; the fixture does not delete it.
    DeviceSim* sim_ = nullptr;
};

// Checks the state SetUp leaves behind, both in the value panel's controls and in the program's
// records. The record arrays count from 0 while the device counts from 1, so kabine_null[1]
// belongs to cabin 2.
TEST_F(ControlUnitPanel, OpeningShowsVersionsAndTheReportedConfiguration) {
    EXPECT_EQ(Text(rztval, RZTVAL_VERS), "RZT-2210.03 V3.12 2023");
    EXPECT_EQ(Text(rztval, RZTVAL_APP), "APP 1.4.7");
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_LOAD_1), 1500.25);
    EXPECT_EQ(kabine_null[1], -3.5);
    EXPECT_EQ(ana[2].min, 300);
    EXPECT_EQ(ana[2].gain, 3);
    EXPECT_EQ(ana[2].span, 1);
    // The eight inputs occupy ana[0] to ana[7] and the four outputs follow at ana[8] to ana[11].
    // Index 9 is therefore output 2, whose maximum 1002 comes after the 1001 that the
    // configuration panel shows for output 1.
    EXPECT_EQ(ana[9].max, 1002);
    EXPECT_EQ(ana[9].phys, 102.0);
    EXPECT_EQ(sum_schwelle[7].value, 80.5);
    EXPECT_EQ(kabine_initlast[6], 700.75);

    // The menu item asks again for an open panel too.
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_RZT2210));
    EXPECT_EQ(sim_->TakeReceived(std::strlen(kUnitOpening)), kUnitOpening);
}

TEST_F(ControlUnitPanel, PollShowsInputsCabinsAndOutputs) {
    Tick();
    EXPECT_EQ(sim_->TakeReceived(5), "ana\r\n");
    // A field can read 0 before any poll reply has come, so the 0 of output 3 proves little by
    // itself. Output 2 reaching 55 shows that the reply has been handled.
    ASSERT_TRUE(PumpUntil([] { return CtrlNumber(rztval, RZTVAL_OUT_3) == 0 && CtrlNumber(rztval, RZTVAL_OUT_2) == 55; }));
    // The controls are listed one by one, so the loop does not depend on the resource numbering
    // them consecutively.
    const int dms[] = {RZTVAL_DMS_1, RZTVAL_DMS_2, RZTVAL_DMS_3, RZTVAL_DMS_4,
                       RZTVAL_DMS_5, RZTVAL_DMS_6, RZTVAL_DMS_7, RZTVAL_DMS_8};
    const int tared[] = {RZTVAL_DMS_TARA_1, RZTVAL_DMS_TARA_2, RZTVAL_DMS_TARA_3, RZTVAL_DMS_TARA_4,
                         RZTVAL_DMS_TARA_5, RZTVAL_DMS_TARA_6, RZTVAL_DMS_TARA_7, RZTVAL_DMS_TARA_8};
    const int error[] = {RZTVAL_ERR_1, RZTVAL_ERR_2, RZTVAL_ERR_3, RZTVAL_ERR_4,
                         RZTVAL_ERR_5, RZTVAL_ERR_6, RZTVAL_ERR_7, RZTVAL_ERR_8};
    const int used[] = {RZTVAL_USE_1, RZTVAL_USE_2, RZTVAL_USE_3, RZTVAL_USE_4,
                        RZTVAL_USE_5, RZTVAL_USE_6, RZTVAL_USE_7, RZTVAL_USE_8};
    for (int n = 1; n <= 8; ++n) {
        // The fractions 0.125 and 0.5 are exact in binary, which allows comparing with EXPECT_EQ.
        // Input 3, for example, must show 3.125, tared 3.5, error 1 and used 1, while input 8
        // shows error 0 and is the one not in use.
        EXPECT_EQ(CtrlNumber(rztval, dms[n - 1]), n + 0.125) << n;
        EXPECT_EQ(CtrlNumber(rztval, tared[n - 1]), n + 0.5) << n;
        EXPECT_EQ(CtrlInt(rztval, error[n - 1]), n % 2) << n;
        EXPECT_EQ(CtrlInt(rztval, used[n - 1]), n == 8 ? 0 : 1) << n;
    }
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_KABINE_1), 812.5);
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_KABINE_2), -4.25);
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_KABINE_3), 0.5);
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_OUT_1), 110);
    // Both voltages fit one scale on which 110 corresponds to 5.0: output 2 at 55 gives 55 / 110 *
    // 5 = 2.5.
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_OUTVOLT_1), 5.0);
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_OUTVOLT_2), 2.5);
    // A second tick shows that the poll repeats and is not a single request.
    Tick();
    EXPECT_EQ(sim_->TakeReceived(5), "ana\r\n");
}

TEST_F(ControlUnitPanel, RepliesOutsideTheirRangeChangeNothing) {
    // Covers each way a line can be unusable: a number above the range (input 9 of 8, cabin load 3
    // of 2, initial load 8 of 7), zero or negative, trailing letters as in 1x, a number too large
    // for an int, too few arguments, and replies meant for the configuration panel while it is
    // closed. Most carry the value 7, which would stand out in a field had the line been accepted.
    const char* const ignored[] = {
        "AIN 9 7 7 1 1", "AIN 0 7 7 1 1", "AIN -1 7 7 1 1", "AIN 1x 7 7 1 1", "AIN 99999999999 7 7 1 1",
        "AIN 1 7 7 1",   "SUM 4 0 7 0",   "AO 4 110",      "AO 0 110",       "CFGCABINE 3 7 7",
        "CFGAIN 9 7 7 7 7 7 7", "CFGAO 5 7 7 7", "CFGTHRESHOLD 9 7 0", "CFGCABINEINIT 8 7",
        "DMSF 1 2 3", "SETDAC 5 7", "INOUT 255 255", "DACO 7 7 7 7",
    };
    // This is a copy, not a reference, so it still holds the old values after the lines have been
    // handled.
    const ana_record before = ana[0];
    for (const char* line : ignored) ASSERT_TRUE(sim_->Send(std::string(line) + "\r\n"));
    RoundTrip("after");
    // No tick has run in this test, so the value fields still have their starting 0 and a changed
    // one can only come from the lines above.
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_DMS_1), 0);
    EXPECT_EQ(CtrlInt(rztval, RZTVAL_USE_1), 0);
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_KABINE_3), 0);
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_OUT_1), 0);
    EXPECT_EQ(CtrlNumber(rztval, RZTVAL_LOAD_1), 1500.25);
    // Index 6 is the last of the seven initial loads, right before the slot that CFGCABINEINIT 8
    // would address. sum_schwelle[7] below is likewise the last threshold, next to that of
    // CFGTHRESHOLD 9.
    EXPECT_EQ(kabine_initlast[6], 700.75);
    EXPECT_EQ(ana[0].max, before.max);
    EXPECT_EQ(ana[11].min, 40);
    EXPECT_EQ(sum_schwelle[7].value, 80.5);
    // The configuration panel is closed: its replies wait for it.
    EXPECT_EQ(rzt2210, 0);
}

TEST_F(ControlUnitPanel, ValuePanelButtonsSendTheirCommands) {
    // Typing the load sends nothing by itself: the next text taken from the simulator is already
    // the first button's command. The value goes out when VOLLNUM_2 is clicked, with six decimals.
    Type(rztval, RZTVAL_LOAD_2, "1234.5");
    // The tara commands address the cabins as 9 and 10, just past the eight inputs, whereas null
    // and load number them 1 and 2. VOLLNUM_1 sends the 1500.25 that the device reported, as
    // nobody has edited that field.
    const struct { int control; const char* line; } buttons[] = {
        {RZTVAL_TARA_1, "tara 9\r\n"},    {RZTVAL_TARA_2, "tara 10\r\n"},
        {RZTVAL_NULL_1, "null 1\r\n"},    {RZTVAL_NULL_2, "null 2\r\n"},
        {RZTVAL_VOLL_1, "load 1\r\n"},    {RZTVAL_VOLL_2, "load 2\r\n"},
        {RZTVAL_VOLLNUM_1, "load 1 1500.250000\r\n"}, {RZTVAL_VOLLNUM_2, "load 2 1234.500000\r\n"},
    };
    for (const auto& b : buttons) {
        ASSERT_TRUE(tpx::Click(rztval, b.control)) << b.line;
        EXPECT_EQ(sim_->TakeReceived(std::strlen(b.line)), b.line);
    }
    // Closed, the panel polls no more.
    ASSERT_TRUE(tpx::Click(rztval, RZTVAL_ENDE));
    EXPECT_EQ(rztval, 0);
    ASSERT_TRUE(sim_->Settle(7));
    // One second spans two poll intervals, so a timer still running would have sent its request.
    // Settling before and after keeps late traffic from blurring the result.
    tpx::AdvanceClock(1.0);
    ASSERT_TRUE(sim_->Settle(7));
    EXPECT_EQ(sim_->TakeReceived(0), "");
}

TEST_F(ControlUnitPanel, ConfigurationPanelHoldsTheDeviceAndShowsItsReport) {
    OpenConfiguration();
    // The values differ from row to row, so a control bound to the wrong row shows a wrong number.
    // Input 1 has the minimum 100 and input 2 has 200, and the maxima run from 30001 for input 1
    // to 30008 for input 8.
    const struct { int control; int value; } whole[] = {
        {RZT_DMS_MIN_1, 100}, {RZT_DMS_MAX_8, 30008}, {RZT_OFF_1, 1},      {RZT_OFF_2, 0},
        {RZT_DAC_MIN_4, 40},  {RZT_DAC_MAX_1, 1001},  {RZT_SWMODE_3, 1},   {RZT_SWMODE_4, 0},
    };
    for (const auto& s : whole) EXPECT_EQ(CtrlInt(rzt2210, s.control), s.value) << s.control;
    const struct { int control; double value; } real[] = {
        {RZT_DMS_EW_4, 504.5},    {RZT_DMS_TARA_5, 5.25},    {RZT_DAC_EW_3, 103},        {RZT_SW_2, 20.5},
        {RZT_INITLAST_1, 100.75}, {RZT_INITLAST_7, 700.75}, {RZT_KABINENULL_1, 12.5}, {RZT_KABINELAST_1, 1500.25},
    };
    for (const auto& s : real) EXPECT_EQ(CtrlNumber(rzt2210, s.control), s.value) << s.control;

    // Held, the device is asked for its converter values, inputs and outputs.
    Tick();
    EXPECT_EQ(sim_->TakeReceived(5), "adu\r\n");
    ASSERT_TRUE(PumpUntil([] { return CtrlInt(rzt2210, RZT_DAC_4) == 44; }));
    const int adu[] = {RZT_DMS_ADU_1, RZT_DMS_ADU_2, RZT_DMS_ADU_3, RZT_DMS_ADU_4,
                       RZT_DMS_ADU_5, RZT_DMS_ADU_6, RZT_DMS_ADU_7, RZT_DMS_ADU_8};
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(CtrlInt(rzt2210, adu[n - 1]), 1000 + n) << n;
    // INOUT 5 128: inputs 1 and 3, output 8 only.
    const int in[] = {RZT_IN_1, RZT_IN_2, RZT_IN_3, RZT_IN_4, RZT_IN_5, RZT_IN_6, RZT_IN_7, RZT_IN_8};
    const int out[] = {RZT_OUT_1, RZT_OUT_2, RZT_OUT_3, RZT_OUT_4, RZT_OUT_5, RZT_OUT_6, RZT_OUT_7, RZT_OUT_8};
    // Bit i belongs to the control numbered i + 1. The 5 is 1 + 4, bits 0 and 2, and the 128 is
    // bit 7.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(CtrlInt(rzt2210, in[i]), i == 0 || i == 2 ? 1 : 0) << i;
        EXPECT_EQ(CtrlInt(rzt2210, out[i]), i == 7 ? 1 : 0) << i;
    }

    // Re-activating sends nothing; closing releases the device and the poll asks for values again.
    ASSERT_TRUE(tpx::Click(rztval, RZTVAL_CFG));
    ASSERT_TRUE(sim_->Settle(7));
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_ENDE));
    EXPECT_EQ(rzt2210, 0);
    // Had the second click on the configuration button sent the hold sequence again, its "cc 0 0"
    // would stand here in front of "stop 0".
    EXPECT_EQ(sim_->TakeReceived(8), "stop 0\r\n");
    Tick();
    EXPECT_EQ(sim_->TakeReceived(5), "ana\r\n");
}

TEST_F(ControlUnitPanel, ClosingTheValuePanelLeavesTheConfigurationPanelWhoseCloseReleasesTheDevice) {
    OpenConfiguration();
    ASSERT_TRUE(tpx::Click(rztval, RZTVAL_ENDE));
    EXPECT_EQ(rztval, 0);
    // The device is still held by the earlier "stop 1", so the configuration panel has to outlive
    // the value panel; its own close button sends the release.
    EXPECT_NE(rzt2210, 0);
    // RoundTrip cannot be used from here on, because it reads its marker from the value panel,
    // which is now closed.
    ASSERT_TRUE(sim_->Settle(7));
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_ENDE));
    EXPECT_EQ(rzt2210, 0);
    EXPECT_EQ(sim_->TakeReceived(8), "stop 0\r\n");
}

TEST_F(ControlUnitPanel, DacDisplaysFollowTheDeviceExceptWhereTheUserTypes) {
    OpenConfiguration();
    // The cases build on each other. DACO sets all four displays and counts missing arguments as
    // 0, while SETDAC changes one output: 77 appears at output 3 and the zeros of the preceding
    // bare DACO remain.
    const struct { const char* line; int dac[4]; } cases[] = {
        {"DACO 1 2 3 4", {1, 2, 3, 4}},
        {"DACO 5 6", {5, 6, 0, 0}},
        {"DACO", {0, 0, 0, 0}},
        {"SETDAC 3 77", {0, 0, 77, 0}},
    };
    const int dac[] = {RZT_DAC_1, RZT_DAC_2, RZT_DAC_3, RZT_DAC_4};
    for (const auto& c : cases) {
        ASSERT_TRUE(sim_->Send(std::string(c.line) + "\r\n"));
        // Stepping past the first letter turns the line into a marker of its own, such as "ACO 5
        // 6", so each case waits for a different text.
        RoundTrip(c.line + 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(CtrlInt(rzt2210, dac[i]), c.dac[i]) << c.line << " " << i;
    }
    // The output being typed into keeps what is typed.
    QWidget* w = tpx::ControlWidget(rzt2210, RZT_DAC_3);
    // Focus makes the field the panel's active control, which the next assertion confirms before
    // the device line is sent. That line would otherwise set output 3 to 0, since it has only two
    // arguments.
    w->setFocus();
    ASSERT_EQ(GetActiveCtrl(rzt2210), RZT_DAC_3);
    ASSERT_TRUE(sim_->Send("DACO 5 6\r\n"));
    RoundTrip("focus");
    EXPECT_EQ(CtrlInt(rzt2210, RZT_DAC_3), 77);
    EXPECT_EQ(CtrlInt(rzt2210, RZT_DAC_4), 0);
    EXPECT_EQ(CtrlInt(rzt2210, RZT_DAC_2), 6);
}

TEST_F(ControlUnitPanel, ConfigurationButtonsSendTheirCommands) {
    OpenConfiguration();
    // The order matters for the switches, which alternate: CC goes on and then off, and output 3
    // goes on and off with output 8 switched in between, so each keeps its own state. For the
    // presets the letters A to D select outputs 1 to 4, and the digits 1 to 4 select 0, 50, 100
    // and 110.
    const struct { int control; const char* line; } buttons[] = {
        {RZT_CC, "CC 0 1\r\n"},  {RZT_CC, "CC 0 0\r\n"},   {RZT_OUT_3, "OUT 3 1\r\n"},
        {RZT_OUT_8, "OUT 8 1\r\n"}, {RZT_OUT_3, "OUT 3 0\r\n"}, {RZT_LEDTEST, "SRT 0\r\n"},
        {RZT_SET_DAC_A_1, "DAC 1 0.0\r\n"},   {RZT_SET_DAC_A_2, "DAC 1 50.0\r\n"},
        {RZT_SET_DAC_A_3, "DAC 1 100.0\r\n"}, {RZT_SET_DAC_A_4, "DAC 1 110.0\r\n"},
        {RZT_SET_DAC_B_1, "DAC 2 0.0\r\n"},   {RZT_SET_DAC_B_3, "DAC 2 100.0\r\n"},
        {RZT_SET_DAC_C_2, "DAC 3 50.0\r\n"},  {RZT_SET_DAC_C_4, "DAC 3 110.0\r\n"},
        {RZT_SET_DAC_D_1, "DAC 4 0.0\r\n"},   {RZT_SET_DAC_D_4, "DAC 4 110.0\r\n"},
    };
    for (const auto& b : buttons) {
        ASSERT_TRUE(tpx::Click(rzt2210, b.control)) << b.line;
        EXPECT_EQ(sim_->TakeReceived(std::strlen(b.line)), b.line);
    }
    // A value typed into an output's display goes out as DACD with a whole number, unlike the
    // presets, which use DAC with one decimal.
    Type(rzt2210, RZT_DAC_2, "65");
    EXPECT_EQ(sim_->TakeReceived(11), "DACD 2 65\r\n");
}

TEST_F(ControlUnitPanel, SetButtonsCopyConverterAndOutputValuesWithoutSending) {
    OpenConfiguration();
    Tick();
    EXPECT_EQ(sim_->TakeReceived(5), "adu\r\n");
    // The buttons copy what the panel shows at that moment, so the poll reply must have arrived
    // before the first click. Output 4 reading 44 is the sign for that.
    ASSERT_TRUE(PumpUntil([] { return CtrlInt(rzt2210, RZT_DAC_4) == 44; }));
    const struct { int button, target, value; } copies[] = {
        {RZT_ADUMIN_1, RZT_DMS_MIN_1, 1001}, {RZT_ADUMAX_8, RZT_DMS_MAX_8, 1008},
        {RZT_ADUMIN_5, RZT_DMS_MIN_5, 1005}, {RZT_DACMAX_4, RZT_DAC_MAX_4, 44},
        {RZT_DACMIN_2, RZT_DAC_MIN_2, 22},
    };
    for (const auto& c : copies) {
        ASSERT_TRUE(tpx::Click(rzt2210, c.button));
        EXPECT_EQ(CtrlInt(rzt2210, c.target), c.value) << c.button;
    }
    // ADUMIN_1 took the converter value 1001 into the minimum; the maximum of the same input must
    // keep the reported 30001.
    EXPECT_EQ(CtrlInt(rzt2210, RZT_DMS_MAX_1), 30001);
    ASSERT_TRUE(sim_->Settle(7));
    EXPECT_EQ(sim_->TakeReceived(0), "");
}

TEST_F(ControlUnitPanel, DownloadSendsOnlyWhatTheUserChangedThenAsksForTheReport) {
    OpenConfiguration();
    // With nothing edited, the download consists of the request for a new report alone.
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_DLOAD));
    EXPECT_EQ(sim_->TakeReceived(5), "cfg\r\n");
    RoundTrip("reported");

    Type(rzt2210, RZT_SW_3, "31.25");
    Type(rzt2210, RZT_DMS_MIN_2, "250");
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_OFF_4));
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_DLOAD));
    // The rows go out in a fixed order, not in the order of editing: threshold 3 was typed first
    // and is sent last. Whole numbers are sent plain and real ones with six decimals.
    const std::string sent = "min 2 250\r\nspan 4 1\r\nthres 3 31.250000\r\ncfg\r\n";
    EXPECT_EQ(sim_->TakeReceived(sent.size()), sent);

    // The marks stay after a download: a second one sends the same rows again, with what the panel shows now.
    RoundTrip("again");
    // The simulator answers "cfg" with its scripted values whatever it was sent, so the typed 250
    // is overwritten by 200. The second download therefore sends 200, 0 and 30.5 for the rows
    // still marked.
    EXPECT_EQ(CtrlInt(rzt2210, RZT_DMS_MIN_2), 200);
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_DLOAD));
    const std::string again = "min 2 200\r\nspan 4 0\r\nthres 3 30.500000\r\ncfg\r\n";
    EXPECT_EQ(sim_->TakeReceived(again.size()), again);
}

TEST_F(ControlUnitPanel, SaveWritesTheControlUnitWithItsNeighbourSections) {
    OpenConfiguration();
    Type(rzt2210, RZT_KABINENULL_2, "-7.5");
    // The saved file also holds sections of other panels. This value is set directly in its record
    // so that the comparison covers a neighbour section too.
    nirvar.blende = 2.5;
    const fs::path file = dir_ / "anlage.cfg";
    AnswerFileDialog(file);
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_SAVE));
    EXPECT_EQ(popups, std::vector<std::string>{"RZT Konfiguration|*.cfg|*.cfg"});
    EXPECT_EQ(ReadFile(file), ReadFile(KOVO_TEST_SOURCE_DIR "/golden/rzt2210_unit.cfg"));

    // The edit was taken over and marked: the download sends it.
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_DLOAD));
    EXPECT_EQ(sim_->TakeReceived(21), "null 2 -7.500000\r\ncfg\r\n");

    // Cancelling writes nothing.
    fs::remove(file);
    AnswerFileDialog({});
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_SAVE));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ControlUnitPanel, LoadShowsTheFileAndTheDownloadSendsWhatDiffers) {
    OpenConfiguration();
    const fs::path file = dir_ / "anlage.cfg";
    // Three rows differ from what the device reported. MAX 1 repeats the reported 30001 and must
    // not be sent by the download below. The NIR and PGACFG entries check that loading also fills
    // the records of the neighbour sections.
    WriteFile(file, "[NIR]\nblende = 2.5\n[PGACFG]\nPGA_MAX = 4.25\n[RZTCFG]\nMIN 2 = 250\nSW 3 = 31.25\n"
                    "MAX 1 = 30001\nLINIT7 = 1.5\n");
    AnswerFileDialog(file);
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_LOAD));
    EXPECT_EQ(popups, std::vector<std::string>{"RZT Konfiguration|*.cfg|*.cfg"});
    EXPECT_EQ(CtrlInt(rzt2210, RZT_DMS_MIN_2), 250);
    EXPECT_EQ(CtrlNumber(rzt2210, RZT_SW_3), 31.25);
    EXPECT_EQ(CtrlNumber(rzt2210, RZT_INITLAST_7), 1.5);
    EXPECT_EQ(nirvar.blende, 2.5);
    EXPECT_EQ(pga_max, 4.25);
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_DLOAD));
    const std::string sent = "min 2 250\r\nthres 3 31.250000\r\nloadinit 7 1.500000\r\ncfg\r\n";
    EXPECT_EQ(sim_->TakeReceived(sent.size()), sent);
}

TEST_F(ControlUnitPanel, LoadOfACancelledMissingOrDamagedFileChangesNothing) {
    OpenConfiguration();
    const fs::path missing = dir_ / "fehlt.cfg";
    const fs::path damaged = dir_ / "kaputt.cfg";
    static const char kDamaged[] = "\xff\xfe[RZTCFG\x00\nMIN 2 = \n\n[";
    // The text contains a null character, so its length is taken from the array; sizeof - 1 drops
    // just the final terminator. Constructing the string from the pointer alone would stop at the
    // embedded null.
    WriteFile(damaged, std::string(kDamaged, sizeof kDamaged - 1));
    for (const fs::path& file : {fs::path(), missing, damaged}) {
        AnswerFileDialog(file);
        ASSERT_TRUE(tpx::Click(rzt2210, RZT_LOAD));
        EXPECT_EQ(CtrlInt(rzt2210, RZT_DMS_MIN_2), 200) << file;
        // Both the display and the record behind it are checked, with ana[1] being input 2. An
        // empty "MIN 2 = " must not turn the reported 200 into 0.
        EXPECT_EQ(ana[1].min, 200) << file;
    }
    EXPECT_FALSE(fs::exists(missing));
    // A lone "cfg" shows that none of the three attempts marked a row as changed.
    ASSERT_TRUE(tpx::Click(rzt2210, RZT_DLOAD));
    EXPECT_EQ(sim_->TakeReceived(5), "cfg\r\n");
}

// Titles and labels as the resource gives them.
TEST_F(ControlUnitPanel, PanelsCarryTheirTitlesAndLabels) {
    OpenConfiguration();
    char title[256] = {0};
    GetPanelAttribute(rztval, ATTR_TITLE, title);
    EXPECT_STREQ(title, "RZT-2210 Messwerte");
    GetPanelAttribute(rzt2210, ATTR_TITLE, title);
    EXPECT_STREQ(title, "RZT-2210 Konfiguration");
    ExpectControlTexts(rztval, {
        {RZTVAL_DMS_1, "DMS 1", VAL_DOUBLE}, {RZTVAL_DMS_8, "DMS 8", VAL_DOUBLE},
        {RZTVAL_DMS_TARA_1, "tariert", VAL_DOUBLE}, {RZTVAL_ERR_1, "Error"}, {RZTVAL_USE_1, "genutzt"},
        {RZTVAL_KABINE_1, "Kabine 1", VAL_DOUBLE}, {RZTVAL_KABINE_3, "Kabine 3", VAL_DOUBLE},
        {RZTVAL_OUT_1, "Ausgang 1", VAL_DOUBLE}, {RZTVAL_OUT_3, "Ausgang 3", VAL_DOUBLE},
        {RZTVAL_OUTVOLT_1, "", VAL_DOUBLE}, {RZTVAL_LOAD_1, "Volllast", VAL_DOUBLE}, {RZTVAL_LOAD_2, "Volllast", VAL_DOUBLE},
        {RZTVAL_TARA_1, "__Tara"}, {RZTVAL_TARA_2, "T__ara"}, {RZTVAL_NULL_1, "__Kabine Null"},
        {RZTVAL_NULL_2, "Ka__bine Null"}, {RZTVAL_VOLL_1, "Kabinenlast->Volllast"},
        {RZTVAL_VOLL_2, "Kabinenlast->Volllast"}, {RZTVAL_VOLLNUM_1, "SET"}, {RZTVAL_VOLLNUM_2, "SET"},
        {RZTVAL_VERS, "FW"}, {RZTVAL_APP, "App"}, {RZTVAL_CFG, "K__onfiguration"}, {RZTVAL_ENDE, "__Ende"},
    });
    // The captions of the initial-load rows are the row number in three binary digits: 001 for row
    // 1, 110 for row 6 and 111 for row 7.
    ExpectControlTexts(rzt2210, {
        {RZT_DMS_ADU_1, "ADU", VAL_INTEGER}, {RZT_DMS_MIN_1, "MIN", VAL_INTEGER}, {RZT_DMS_MAX_1, "MAX", VAL_INTEGER},
        {RZT_DMS_EW_1, "Endwert", VAL_DOUBLE}, {RZT_DMS_TARA_1, "Tara", VAL_DOUBLE},
        {RZT_ADUMIN_3, "Set"}, {RZT_ADUMAX_3, "Set"}, {RZT_OFF_8, "Disable"}, {RZT_DAC_1, "", VAL_INTEGER},
        {RZT_DAC_MIN_1, "MIN"}, {RZT_DAC_MAX_1, "MAX"}, {RZT_DAC_EW_1, "Endwert [%]", VAL_DOUBLE},
        {RZT_DACMIN_4, "Set"}, {RZT_DACMAX_4, "Set"}, {RZT_SW_1, "Wert", VAL_DOUBLE}, {RZT_SWMODE_1, "Modus"},
        {RZT_INITLAST_1, "001", VAL_DOUBLE}, {RZT_INITLAST_6, "110"}, {RZT_INITLAST_7, "111"},
        {RZT_KABINENULL_1, "Kabine Nullpunkt", VAL_DOUBLE}, {RZT_KABINELAST_1, "Kabine 100% Last", VAL_DOUBLE},
        {RZT_IN_1, "IN"}, {RZT_OUT_1, "OUT"}, {RZT_CC, "CC Signal"}, {RZT_LEDTEST, "LED Test"},
        {RZT_SET_DAC_A_1, "0%"}, {RZT_SET_DAC_B_2, "50%"}, {RZT_SET_DAC_C_3, "100%"}, {RZT_SET_DAC_D_4, "110%"},
        {RZT_DLOAD, "__Download"}, {RZT_LOAD, "__Laden"}, {RZT_SAVE, "__Sichern"}, {RZT_ENDE, "__Ende"},
    });
    EXPECT_EQ(Text(rzt2210, RZT_SCHWELLEN), "Schaltschwellen OUT1..8");
    EXPECT_EQ(Text(rzt2210, RZT_INITTABELLE), "Kabinenlast INIT Tabelle");
    double interval = 0;
    GetCtrlAttribute(rztval, RZTVAL_RZTTIMER, ATTR_INTERVAL, &interval);
    // Tick advances the clock by the same 0.5, so a different interval here would break every test
    // that counts on one poll per tick.
    EXPECT_EQ(interval, 0.5);
}

// Every configuration row of the control unit has a control of its own type on the panel.
TEST_F(ControlUnitPanel, EveryConfigurationRowIsBoundToAControlOfItsType) {
    OpenConfiguration();
    std::vector<int> controls;
    // The table ends with an entry whose group is 0 and also contains rows of other panels, which
    // the section name filters out. Each row stores the address of its panel's handle variable,
    // because the handle itself is assigned when the panel opens.
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        const cfgvar_entry& row = cfgvar[i];
        if (std::string(row.section) != "RZTCFG") continue;
        EXPECT_EQ(row.panel, &rzt2210) << row.key;
        int type = -1;
        EXPECT_EQ(GetCtrlAttribute(rzt2210, row.control, ATTR_DATA_TYPE, &type), 0) << row.key;
        EXPECT_EQ(type, row.type == CFG_DOUBLE ? VAL_DOUBLE : VAL_INTEGER) << row.key;
        controls.push_back(row.control);
    }
    // Adding or removing a row of this section changes the count, which has to be adapted along
    // with the table.
    EXPECT_EQ(controls.size(), 79u);
    // adjacent_find compares neighbours only, so the list is sorted first; two rows bound to the
    // same control then end up side by side.
    std::sort(controls.begin(), controls.end());
    EXPECT_EQ(std::adjacent_find(controls.begin(), controls.end()), controls.end());
}

// No label or control lies over another control's centre, where the user clicks.
TEST_F(ControlUnitPanel, EveryControlCanBeReachedAtItsCentre) {
    OpenConfiguration();
    int checked = 0;
    for (int panel : {rztval, rzt2210}) {
        QWidget* top = tpx::PanelWidget(panel);
        for (int control : tpx::ControlIds(panel)) {
            QWidget* w = tpx::ControlWidget(panel, control);
            if (!w || !w->isVisible()) continue;
            // childAt returns the innermost widget at that point, which for a composite control
            // may be one of its inner parts. That is why a descendant of the control counts as a
            // hit as well.
            QWidget* got = top->childAt(w->mapTo(top, w->rect().center()));
            char name[64] = "";
            GetCtrlAttribute(panel, control, ATTR_CONSTANT_NAME, name);
            EXPECT_TRUE(got && (got == w || w->isAncestorOf(got)))
                << name << " is covered by " << (got ? got->metaObject()->className() : "nothing");
            ++checked;
        }
    }
    // Invisible controls are skipped above, so this lower bound keeps the test from passing
    // without having checked much.
    EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace dorvex_test
