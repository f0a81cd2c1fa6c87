// PGA308 panel against the simulated board on a pseudo-terminal: the register listing and the
// gains it encodes, DAC steps and gain codes on the wire, the OTP banks and the standard set.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <QWidget>

#include "dorvex_fixture.h"
#include "terminal/pga_panel.h"
#include "terminal/voltmeter_link.h"

namespace dorvex_test {
namespace {

// Fixture and tests that work the panel through widget events and compare the exact bytes the
// simulated board receives. SetUp opens the panel from the menu and waits for the first listing,
// so a test starts from the script's register values. Data then runs two ways: Type, Key and
// clicks cause lines that NewBytes, SettledBytes and ExpectSent check, while Board feeds replies
// that IntVal, RealVal and Visible read back from the controls. The byte checks share seen_, the
// count of bytes already compared, so they must be made in the order of the traffic. Time is
// simulated, and Tick moves it by one timer interval.
class PgaPanel : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        pga_reset();
        voltmeter_reset();
        // No [PGACFG] section is written, so the standard set and the voltmeter settings start
        // from the program's own defaults, which later tests compare against.
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 5\n[HARDWARE]\nPGA308 = 1\n");
        sim_ = &StartSim(5, ReadFile(KOVO_TEST_SOURCE_DIR "/device_sim/scripts/pga308.script"));
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_PGA));
        ASSERT_GT(pga, 0);
        // Opening the panel must send one listing request. Reading it here also moves seen_ past
        // it, so tests compare only what they cause themselves.
        ASSERT_EQ(NewBytes(12), "pgaparram\r\r\n");
        // The listing the board answered has arrived whole (the channel comes last).
        ASSERT_TRUE(PumpUntil([] { return IntVal(PGA_KANAL) == 2; }));
    }
    void TearDown() override {
        pga = 0;
        DorvexTest::TearDown();
    }
    // Bytes the board received since the last call.
    std::string NewBytes(size_t count) {
        // The count is a minimum to wait for, not a limit. Bytes beyond it that have already
        // arrived are returned too, so an equality check on the result also fails on unexpected
        // extra output.
        std::string all = sim_->WaitReceived(seen_ + count);
        // The std::min keeps substr from throwing std::out_of_range should the received text be
        // shorter than seen_; the result is then empty.
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }
    // Replies from the board, then a system gain as the marker that all were handled.
    void Board(const std::string& lines) {
        // Static, so the number keeps rising across calls and tests: the first call sends 1001,
        // the next 1002. A value left in PGA_VABS by an earlier call can therefore not end the
        // wait too soon.
        static int marker = 1000;
        ++marker;
        ASSERT_TRUE(sim_->Send(lines + "VABS " + std::to_string(marker) + "\r\n"));
        // Replies are handled in order, so once the marker shows, the lines before it have been
        // processed. The price is that PGA_VABS is overwritten: a test that checks the listed
        // value must do so before its first Board call.
        ASSERT_TRUE(PumpUntil([] { return RealVal(PGA_VABS) == marker; }));
    }
    // Everything the board received, at least `count` bytes, once it and the program have
    // nothing more to say.
    std::string SettledBytes(size_t count) {
        // The result of this wait is dropped because more may follow; the text is read again after
        // Settle, so late polls are included.
        sim_->WaitReceived(seen_ + count);
        EXPECT_TRUE(sim_->Settle(5));
        std::string all = sim_->Received();
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }
    // Exactly these bytes went to the board: nothing more came by the end of a round trip.
    void ExpectSent(const std::string& bytes) {
        // With nothing expected there are no bytes to wait for, and the round trip below alone
        // shows that the board stayed silent.
        if (!bytes.empty()) {
            EXPECT_EQ(NewBytes(bytes.size()), bytes);
        }
        // The marker travels from the board to the program, which gives the program time to send
        // anything still pending before the sizes are compared.
        Board("");
        EXPECT_EQ(sim_->Received().size(), seen_);
    }
    // One timer tick, after the board has answered everything before it.
    void Tick() {
        ASSERT_TRUE(sim_->Settle(5));
        // One second equals the interval of PGA_TIMER, which the resource test checks, so one tick
        // falls due per call.
        tpx::AdvanceClock(1.0);
    }
    // Replaces the whole content: Ctrl+A selects the old number so the typed text overwrites it,
    // and Return commits the value. Without Return the control stays in editing, a state another
    // test uses on purpose.
    static void Type(int control, const std::string& text) {
        QWidget* w = tpx::ControlWidget(pga, control);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w, QString::fromStdString(text));
        QTest::keyClick(w, Qt::Key_Return);
    }
    // Sends a single key to a knob or slide, which steps the value from where it stands; the
    // expected result thus depends on the value shown before.
    static void Key(int control, Qt::Key key) {
        QWidget* w = tpx::ControlWidget(pga, control);
        w->setFocus();
        QTest::keyClick(w, key);
    }
    static int IntVal(int control) {
        // Starts at -1 so that a read that stores nothing does not pass for a plain 0.
        int v = -1;
        GetCtrlVal(pga, control, &v);
        return v;
    }
    static double RealVal(int control) {
        double v = -1;
        GetCtrlVal(pga, control, &v);
        return v;
    }
    static bool Visible(int control) {
        int v = 0;
        GetCtrlAttribute(pga, control, ATTR_VISIBLE, &v);
        return v != 0;
    }
    // Answers the next popups in turn, recording "title|message".
    void Answer(std::vector<int> answers) {
        // The handler outlives this call, so it keeps its own copy of the answers. The lambda is
        // mutable because n, the index of the next answer, has to advance from popup to popup.
        tpx::SetPopupHandler([this, answers, n = size_t{0}](const tpx::PopupRequest& r) mutable {
            popups.push_back(r.title + "|" + r.message);
            tpx::PopupAnswer a;
            // Popups beyond the given answers get 0, the value the burning test uses to decline.
            a.result = n < answers.size() ? answers[n++] : 0;
            return a;
        });
    }

    // Not owned here: it points to the object StartSim returned by reference.
    DeviceSim* sim_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(PgaPanel, ListingFillsRegistersGainsAndIndicators) {
    const struct { int control; int value; } ints[] = {
        {PGA_CFG_1, 32768}, {PGA_CFG_2, 32410}, {PGA_CFG_3, 23173}, {PGA_CFG_5, 3328}, {PGA_CFG_8, 80},
        {PGA_CFG_11, 1},    {PGA_NP, 32768},    {PGA_GAIN, 32410},  {PGA_FAG, 10},     {PGA_OAG, 2},
        {PGA_MUX, 1},       {PGA_COARSE, -5},   {PGA_COS_RANGE, 3}, {PGA_OTP_1, 1},    {PGA_OTP_2, 0},
        {PGA_SEL_1, 1},
    };
    for (const auto& c : ints) EXPECT_EQ(IntVal(c.control), c.value) << c.control;
    EXPECT_EQ(RealVal(PGA_VFRONT), 480.0);
    EXPECT_EQ(RealVal(PGA_VREAR), 3.0);
    // The GDAC value 32410 scales linearly: 32410 / 65535 is about 0.4945, times 0.66666666 plus
    // 0.33333333 gives about 0.6630. Code 0 would give 0.33333333 and 65535 gives 0.99999999.
    EXPECT_NEAR(RealVal(PGA_VMAIN), 0.66666666 * 32410 / 65535.0 + 0.33333333, 1e-12);
    EXPECT_EQ(RealVal(PGA_CALCGAIN), 1466.5);
    EXPECT_EQ(RealVal(PGA_VABS), 2.75);
    EXPECT_EQ(IntVal(PGA_KANAL), 2);
    EXPECT_EQ(RealVal(PGA_CALCCOS), -0.0123);
    EXPECT_EQ(RealVal(PGA_CALCNP), 0.5);
    EXPECT_FALSE(Visible(PGA_SETSFTC));   // access is already unlocked
    // Controls count from 1 but registers from 0, so PGA_CFG_3 shows pga_reg[2].
    EXPECT_EQ(pga_reg[2], 23173);
}

TEST_F(PgaPanel, FrontEndRegisterDecodesIntoGainCodesMultiplexerAndSignedCoarseOffset) {
    // The cases fit this layout: bits 15 to 13 hold the output gain code, bit 12 the multiplexer,
    // bits 11 to 8 the front gain code, and the low byte a sign bit with a 7-bit magnitude. For
    // 0x5A85 the top nibble 0101 splits into code 2 and multiplexer 1, A is front code 10, and
    // 0x85 is sign plus 5, hence -5. Two's complement would read 0x85 as -123.
    const struct { int value; int oag, fag, mux, coarse; double rear, front; } cases[] = {
        {0x5A85, 2, 10, 1, -5, 3.0, 480.0},
        {0x1280, 0, 2, 1, 0, 2.0, 8.0},        // minus zero
        {0xEF7F, 7, 15, 0, 127, 1.0, 1600.0},
        {0x00FF, 0, 0, 0, -127, 2.0, 4.0},
    };
    for (const auto& c : cases) {
        Board("RAMREG 2 " + std::to_string(c.value) + "\r\n");
        EXPECT_EQ(IntVal(PGA_OAG), c.oag) << c.value;
        EXPECT_EQ(IntVal(PGA_FAG), c.fag) << c.value;
        EXPECT_EQ(IntVal(PGA_MUX), c.mux) << c.value;
        EXPECT_EQ(IntVal(PGA_COARSE), c.coarse) << c.value;
        EXPECT_EQ(RealVal(PGA_VREAR), c.rear) << c.value;
        EXPECT_EQ(RealVal(PGA_VFRONT), c.front) << c.value;
        EXPECT_EQ(IntVal(PGA_CFG_3), c.value);
    }
    // The access register shows the unlock button unless its low byte is 80.
    const struct { int value; bool shown; } sftc[] = {{81, true}, {0x150, false}, {0, true}, {80, false}};
    // 0x150 is 336, whose low byte is 0x50 or 80, so the button stays hidden although the whole
    // value is not 80.
    for (const auto& c : sftc) {
        Board("RAMREG 7 " + std::to_string(c.value) + "\r\n");
        EXPECT_EQ(Visible(PGA_SETSFTC), c.shown) << c.value;
    }
}

TEST_F(PgaPanel, RepliesOutOfRangeChangeNothing) {
    int before[PGA_REGS];
    std::copy(pga_reg, pga_reg + PGA_REGS, before);
    // Each index lies just outside its range: registers run from 0 to 10, BSEL from 1 to 4 and
    // OTPBANK from 1 to 7. The value 9 would stand out if a bad index were clamped to a
    // neighbouring selector.
    Board("RAMREG 11 5\r\nRAMREG -1 5\r\nBSEL 0 9\r\nBSEL 5 9\r\nOTPBANK 0 1\r\nOTPBANK 8 1\r\n");
    EXPECT_TRUE(std::equal(pga_reg, pga_reg + PGA_REGS, before));
    const int unchanged[] = {PGA_SEL_1, PGA_SEL_2, PGA_SEL_3, PGA_SEL_4, PGA_OTP_1, PGA_OTP_2, PGA_OTP_7};
    const int expected[] = {1, 0, 0, 0, 1, 0, 0};
    for (size_t i = 0; i < std::size(unchanged); ++i) EXPECT_EQ(IntVal(unchanged[i]), expected[i]) << i;
    // "RAMREG x" reads as register 0, as the device's numbers are read everywhere.
    Board("RAMREG x 5\r\n");
    EXPECT_EQ(IntVal(PGA_CFG_1), 5);
}

TEST_F(PgaPanel, ARegisterTheUserIsTypingIntoIsNotOverwritten) {
    QWidget* w = tpx::ControlWidget(pga, PGA_GAIN);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, "12");   // not committed yet
    // Register 1 feeds the field being edited and register 0 one that is not. The second must
    // still change, which shows that only the control in use is held back.
    Board("RAMREG 1 65535\r\nRAMREG 0 7\r\n");
    EXPECT_EQ(IntVal(PGA_CFG_2), 65535);
    EXPECT_EQ(IntVal(PGA_NP), 7);
    // The derived gain follows the device's 65535 even while the edit field keeps the user's text.
    EXPECT_NEAR(RealVal(PGA_VMAIN), 0.99999999, 1e-9);
    // Committing sends the typed 12, so the reply that came in between neither replaced nor mixed
    // with the digits.
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(IntVal(PGA_GAIN), 12);
    EXPECT_EQ(NewBytes(10), "pgav 12\r\r\n");
}

TEST_F(PgaPanel, DacStepsAreSentUnboundedAndPauseThePollForTwoTicks) {
    Type(PGA_GAIN, "50");
    // Each step adds to the value shown: 50 - 100 = -50, then -50 + 10000 = 9950. The negative
    // value goes out as it is, without being limited to 0.
    ASSERT_TRUE(tpx::Click(pga, PGA_GAINM100));
    ASSERT_TRUE(tpx::Click(pga, PGA_GAINP10000));
    // Sets the zero DAC to 5 first, so the next clicks give 5 - 10 = -5 and -5 + 1000 = 995.
    Board("RAMREG 0 5\r\n");
    ASSERT_TRUE(tpx::Click(pga, PGA_ZEROM10));
    ASSERT_TRUE(tpx::Click(pga, PGA_ZEROP1000));
    const std::string steps = "pgav 50\r\r\npgav -50\r\r\npgav 9950\r\r\npganp -5\r\r\npganp 995\r\r\n";
    EXPECT_EQ(NewBytes(steps.size()), steps);
    EXPECT_EQ(IntVal(PGA_GAIN), 9950);
    EXPECT_EQ(IntVal(PGA_NP), 995);
    // The first two ticks only use up the pause and the third sends the listing request. The size
    // check at the end confirms that there was one request, not three.
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(NewBytes(12), "pgaparram\r\r\n");
    EXPECT_EQ(sim_->Received().size(), seen_);
}

TEST_F(PgaPanel, GainCodesAreSentTwiceAFifthOfASecondApart) {
    // The expected codes are one step from the listing's values, such as front gain 10 to 11 or
    // coarse offset -5 to -4; End takes the slide to its maximum. Qt::Key_unknown marks the
    // switch, which is clicked instead of keyed.
    const struct { int control; Qt::Key key; std::string line; } cases[] = {
        {PGA_MUX, Qt::Key_unknown, "pgamux 0\r\r\n"},
        {PGA_FAG, Qt::Key_Up, "pgafa 11\r\r\n"},
        {PGA_OAG, Qt::Key_Down, "pgaoa 1\r\r\n"},
        {PGA_COS_RANGE, Qt::Key_Down, "pgacosrange 2\r\r\n"},
        {PGA_COARSE, Qt::Key_Right, "pgacos -4\r\r\n"},
        {PGA_NP, Qt::Key_End, "pganp 65535\r\r\n"},
    };
    for (const auto& c : cases) {
        double before = Timer();
        if (c.key == Qt::Key_unknown) ASSERT_TRUE(tpx::Click(pga, c.control));
        else Key(c.control, c.key);
        // Simulated time passes while the command runs, so the 0.2 s between the two sendings can
        // be measured exactly. Six codes take 1.2 s, longer than the timer interval, which is why
        // a tick falls due meanwhile.
        EXPECT_NEAR(Timer() - before, 0.2, 1e-9) << c.line;
        EXPECT_EQ(NewBytes(2 * c.line.size()), c.line + c.line);
    }
    // The poll skips two ticks after a code. The tick that fell due during the codes runs now
    // (it only counts down), so that the code below is the last before the three ticks.
    tpx::AdvanceClock(0.5);
    ASSERT_TRUE(sim_->Settle(5));
    // The first case left the multiplexer at 0, so this click turns it back to 1.
    ASSERT_TRUE(tpx::Click(pga, PGA_MUX));
    const std::string mux = "pgamux 1\r\r\npgamux 1\r\r\n";
    EXPECT_EQ(NewBytes(mux.size()), mux);
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(NewBytes(12), "pgaparram\r\r\n");
}

TEST_F(PgaPanel, CommandButtonsSendTheirLines) {
    const struct { int control; std::string line; } cases[] = {
        {PGA_SETSFTC, "pgasetram 7 80\r\r\n"}, {PGA_NULL_1, "pgatrim 0\r\r\n"}, {PGA_MAX_1, "pgatrim 1\r\r\n"},
        {PGA_NULL_2, "pgatrim 2\r\r\n"},       {PGA_SAVE, "pgaget\r\r\n"},
    };
    // The listing leaves the access register at 80 with the button hidden; it has to be visible
    // before it can be clicked.
    Board("RAMREG 7 0\r\n");   // locked: the unlock button shows
    for (const auto& c : cases) {
        ASSERT_TRUE(tpx::Click(pga, c.control)) << c.line;
        EXPECT_EQ(NewBytes(c.line.size()), c.line);
    }
    // The listing set channel 2, so one step up selects 3. Unlike the gain codes, this line is
    // sent once.
    Key(PGA_KANAL, Qt::Key_Up);
    EXPECT_EQ(NewBytes(10), "pgach 3\r\r\n");
    ASSERT_TRUE(tpx::Click(pga, PGA_AUTOSKALP));   // has no effect
    ExpectSent("");
}

TEST_F(PgaPanel, StandardSetIsTakenFromTheRegistersAndWrittenBackHalfASecondApart) {
    // With no stored set these defaults are written, one line for each of the eleven registers in
    // ascending order.
    const char* const defaults =
        "pgasetram 0 43450\r\r\npgasetram 1 32410\r\r\npgasetram 2 55552\r\r\npgasetram 3 44088\r\r\n"
        "pgasetram 4 2304\r\r\npgasetram 5 20327\r\r\npgasetram 6 18801\r\r\npgasetram 7 80\r\r\n"
        "pgasetram 8 0\r\r\npgasetram 9 0\r\r\npgasetram 10 0\r\r\n";
    // The five ticks that fell due meanwhile: two skipped after the last line, three polls.
    const std::string polls = "pgaparram\r\r\npgaparram\r\r\npgaparram\r\r\n";
    // Eleven lines with half a second for each make 5.5 s of simulated time.
    double before = Timer();
    ASSERT_TRUE(tpx::Click(pga, PGA_STD));
    EXPECT_NEAR(Timer() - before, 5.5, 1e-9);
    EXPECT_EQ(SettledBytes(std::strlen(defaults) + polls.size()), defaults + polls);

    ASSERT_TRUE(tpx::Click(pga, PGA_ZUSTD));
    // These are the values the listing reported, for example 23173 in register 2, and not the
    // 55552 just written. The set is taken from what the board last reported.
    const std::string taken =
        "pgasetram 0 32768\r\r\npgasetram 1 32410\r\r\npgasetram 2 23173\r\r\npgasetram 3 44088\r\r\n"
        "pgasetram 4 3328\r\r\npgasetram 5 20327\r\r\npgasetram 6 18801\r\r\npgasetram 7 80\r\r\n"
        "pgasetram 8 0\r\r\npgasetram 9 0\r\r\npgasetram 10 1\r\r\n";
    ASSERT_TRUE(tpx::Click(pga, PGA_STD));
    // Two runs of 5.5 s make 11 s: the first covers five ticks, the second six. Two of the six are
    // skipped, which leaves four polls.
    const std::string fourPolls = polls + "pgaparram\r\r\n";
    EXPECT_EQ(SettledBytes(taken.size() + fourPolls.size()), taken + fourPolls);

    // The standard set and the panel's values outlive the program in the settings file.
    Type(PGA_MAX, "4.25");
    // The panel is closed before the settings are written, so the typed maximum has to survive the
    // closing to appear in the file.
    ASSERT_TRUE(tpx::Click(pga, PGA_ENDE));
    EXPECT_EQ(pga, 0);
    ASSERT_EQ(write_ini(DORVEX_INI, 255), 0);
    const std::string ini = ReadFile(DORVEX_INI);
    const size_t at = ini.find("[PGACFG]");
    ASSERT_NE(at, std::string::npos);
    // Cuts out the section up to the blank line after it; the +2 keeps the line end of its last
    // entry. Keys are in text order, so CFG10 comes before CFG2.
    EXPECT_EQ(ini.substr(at, ini.find("\r\n\r\n", at) + 2 - at),
              "[PGACFG]\r\nCFG0 = 32768\r\nCFG1 = 32410\r\nCFG10 = 1\r\nCFG2 = 23173\r\nCFG3 = 44088\r\n"
              "CFG4 = 3328\r\nCFG5 = 20327\r\nCFG6 = 18801\r\nCFG7 = 80\r\nCFG8 = 0\r\nCFG9 = 0\r\n"
              "MXD_COM = 2\r\nPGA_MAX = 4.25\r\nPGA_MIN = 0.5\r\nVM_TYP = 0\r\n");
}

TEST_F(PgaPanel, BurningOffersTheLowestFreeBankAndNeverAUsedOne) {
    // A gap is filled first: with banks 1 and 3 used, 2 is offered rather than 4. Declining sends
    // nothing, and with all seven used there is only a message, no question.
    const struct { std::string banks; int answer; std::string popup; std::string sent; } cases[] = {
        {"1 2", 1, "Frage|Aktuelle RAM Konfiguration in OTP Bank 3 übertragen?", "pgaramotpb 3\r\r\n"},
        {"1 3", 1, "Frage|Aktuelle RAM Konfiguration in OTP Bank 2 übertragen?", "pgaramotpb 2\r\r\n"},
        {"", 0, "Frage|Aktuelle RAM Konfiguration in OTP Bank 1 übertragen?", ""},
        {"1 2 3 4 5 6 7", 1, "Meldung|Alle OTP Bänke sind belegt, es wird nichts übertragen!", ""},
    };
    for (const auto& c : cases) {
        std::string lines;
        // All seven banks are reported in each case, used or free, so no case depends on the one
        // before.
        for (int n = 1; n <= 7; ++n)
            lines += "OTPBANK " + std::to_string(n) + (c.banks.find(std::to_string(n)) != std::string::npos ? " 1\r\n" : " 0\r\n");
        Board(lines);
        popups.clear();
        Answer({c.answer});
        ASSERT_TRUE(tpx::Click(pga, PGA_RAMOTP));
        EXPECT_EQ(popups, std::vector<std::string>{c.popup});
        ExpectSent(c.sent);
    }
}

TEST_F(PgaPanel, PowerOnBankIsTheHighestUsedOne) {
    // These reports change only what they name, so the order matters: bank 1 is still used from
    // the listing, and banks 2 and 3 stay used from the first case into the second. With no bank
    // used the number is 0, and confirming that sends nothing.
    const struct { std::string report; std::string popup; std::string sent; } cases[] = {
        {"OTPBANK 2 1\r\nOTPBANK 3 1\r\nBSEL 1 3\r\n", "Meldung|OTP Register 3 ist bereits Power ON Standard!", ""},
        {"OTPBANK 2 1\r\nOTPBANK 3 1\r\nBSEL 1 1\r\nBSEL 3 2\r\n", "Frage|OTP Register 3 als Power ON Standard definieren?",
         "pgasetbsel 3\r\r\n"},
        {"OTPBANK 1 0\r\nOTPBANK 2 0\r\nOTPBANK 3 0\r\nBSEL 1 2\r\nBSEL 3 0\r\n",
         "Frage|OTP Register 0 als Power ON Standard definieren?", ""},
    };
    for (const auto& c : cases) {
        Board(c.report);
        popups.clear();
        Answer({1});
        ASSERT_TRUE(tpx::Click(pga, PGA_OTPSEL));
        EXPECT_EQ(popups, std::vector<std::string>{c.popup});
        ExpectSent(c.sent);
    }
}

TEST_F(PgaPanel, DeviceReadingsShowWithTheAbsoluteOutputAtTheNextTick) {
    // 16384 is 0x4000, whose top three bits are 010: output gain code 2, shown as 3.0. The reading
    // itself is only stored until the next tick, so the field is still 0 below.
    Board("RAMREG 0 0\r\nRAMREG 1 65535\r\nRAMREG 2 16384\r\nS: 1 0.25\r\n");   // output gain 3.0
    EXPECT_EQ(RealVal(PGA_MXD), 0.0);
    Tick();
    EXPECT_EQ(RealVal(PGA_MXD), 0.25);
    // With the gain DAC at full scale this is 0.25 + 0.99999999 * 3.0 * 2.5, about 7.75.
    EXPECT_NEAR(RealVal(PGA_MXD_ABS), 0.25 + 0.99999999 * 3.0 * 2.5, 1e-9);
    // A second reply form carries a reading too; it replaces the earlier value at the next tick,
    // sign included.
    Board("DMSADU -1.5\r\n");
    Tick();
    EXPECT_EQ(RealVal(PGA_MXD), -1.5);
}

// No control lies under another: every button and switch takes a click where the user sees it.
TEST_F(PgaPanel, EveryButtonCanBeClicked) {
    ASSERT_EQ(sim_->Command("mute on"), "ok mute");   // no listing hides the unlock button again
    Board("RAMREG 7 0\r\n");
    for (int control : tpx::ControlIds(pga)) {
        int style = 0;
        GetCtrlAttribute(pga, control, ATTR_CTRL_STYLE, &style);
        // PGA_ENDE closes the panel and would invalidate the remaining controls, so it is left out
        // here and clicked last.
        if (control == PGA_ENDE || (style != CTRL_COMMAND_BUTTON && style != CTRL_BINARY_SWITCH)) continue;
        EXPECT_TRUE(tpx::Click(pga, control)) << control;
    }
    EXPECT_TRUE(tpx::Click(pga, PGA_ENDE));
    EXPECT_EQ(pga, 0);
}

TEST_F(PgaPanel, ResourceCarriesThePanelsTexts) {
    char text[256] = {0};
    GetPanelAttribute(pga, ATTR_TITLE, text);
    EXPECT_STREQ(text, "PGA-308 Konfiguration");
    const struct { int control; const char* label; int style; int type; } cases[] = {
        {PGA_CFG_1, "ZDAC", CTRL_NUMERIC, VAL_INTEGER},       {PGA_CFG_2, "GDAC", CTRL_NUMERIC, VAL_INTEGER},
        {PGA_CFG_8, "SFTC", CTRL_NUMERIC, VAL_INTEGER},       {PGA_CFG_11, "OTPS", CTRL_NUMERIC, VAL_INTEGER},
        {PGA_GAIN, "GDAC", CTRL_NUMERIC, VAL_INTEGER},        {PGA_GAINM10000, "-10000", CTRL_COMMAND_BUTTON, -1},
        {PGA_NP, " ZDAC", CTRL_SLIDE, VAL_INTEGER},           {PGA_ZEROP10, "+10", CTRL_COMMAND_BUTTON, -1},
        {PGA_FAG, "Front Verstärker", CTRL_NUMERIC_KNOB, VAL_INTEGER},
        {PGA_OAG, "OUT Verstärker", CTRL_NUMERIC_KNOB, VAL_INTEGER},
        {PGA_MUX, "Multiplexer", CTRL_BINARY_SWITCH, VAL_INTEGER},
        {PGA_COARSE, "Coarse NP", CTRL_SLIDE, VAL_INTEGER},
        {PGA_COS_RANGE, "Coarse NP-Range", CTRL_NUMERIC_KNOB, VAL_INTEGER},
        {PGA_VFRONT, "", CTRL_NUMERIC, VAL_DOUBLE},           {PGA_VMAIN, "", CTRL_NUMERIC, VAL_DOUBLE},
        {PGA_CALCGAIN, "Gesamtverstärkung PGA", CTRL_NUMERIC, VAL_DOUBLE},
        {PGA_VABS, "Gesamtverstärkung System", CTRL_NUMERIC, VAL_DOUBLE},
        {PGA_CALCCOS, "berechnete Nullpunktverschiebung", CTRL_NUMERIC, VAL_DOUBLE},
        {PGA_CALCNP, "berechneter NP", CTRL_NUMERIC, VAL_DOUBLE},
        {PGA_OTP_7, "", CTRL_LED, VAL_INTEGER},               {PGA_SEL_1, "SEL Reg.", CTRL_NUMERIC, VAL_INTEGER},
        {PGA_RAMOTP, "__RAM->OTP", CTRL_COMMAND_BUTTON, -1},  {PGA_OTPSEL, "__OTP-Nr->SEL", CTRL_COMMAND_BUTTON, -1},
        {PGA_STD, "__Standard->PGA", CTRL_COMMAND_BUTTON, -1}, {PGA_ZUSTD, "__PGA->Standard", CTRL_COMMAND_BUTTON, -1},
        {PGA_SETSFTC, "Zugriff\nfreigeben", CTRL_COMMAND_BUTTON, -1},
        {PGA_NULL_1, "Abstimmung 1 - NULL", CTRL_COMMAND_BUTTON, -1},
        {PGA_MAX_1, "Abstimmung 2 - Maximalwert", CTRL_COMMAND_BUTTON, -1},
        {PGA_NULL_2, "Abstimmung 3 - Nullpunkt", CTRL_COMMAND_BUTTON, -1},
        {PGA_KANAL, "Kanal", CTRL_SLIDE, VAL_INTEGER},        {PGA_SAVE, "CFG sichern", CTRL_COMMAND_BUTTON, -1},
        {PGA_MXD, "Voltmeter", CTRL_NUMERIC, VAL_DOUBLE},     {PGA_MXD_ABS, "Voltmeter (abs)", CTRL_NUMERIC, VAL_DOUBLE},
        {PGA_STARTMXD, "Start", CTRL_COMMAND_BUTTON, -1},     {PGA_TYP, "", CTRL_BINARY_SWITCH, VAL_INTEGER},
        {PGA_MXD_COM, "COM", CTRL_NUMERIC, VAL_INTEGER},      {PGA_MIN, "MIN Wert", CTRL_NUMERIC, VAL_DOUBLE},
        {PGA_MAX, "MAX Wert", CTRL_NUMERIC, VAL_DOUBLE},      {PGA_AUTOSKAL, "__AUTO-NULL", CTRL_COMMAND_BUTTON, -1},
        {PGA_AUTOSKALP, " next", CTRL_COMMAND_BUTTON, -1},    {PGA_ENDE, "__Ende", CTRL_COMMAND_BUTTON, -1},
    };
    for (const auto& c : cases) {
        GetCtrlAttribute(pga, c.control, ATTR_LABEL_TEXT, text);
        EXPECT_STREQ(text, c.label) << c.control;
        int style = -1;
        GetCtrlAttribute(pga, c.control, ATTR_CTRL_STYLE, &style);
        EXPECT_EQ(style, c.style) << c.label;
        // Command buttons hold no value, so their entries carry -1 and the data type is not
        // queried.
        if (c.type < 0) continue;
        int type = -1;
        GetCtrlAttribute(pga, c.control, ATTR_DATA_TYPE, &type);
        EXPECT_EQ(type, c.type) << c.label;
    }
    double interval = 0;
    GetCtrlAttribute(pga, PGA_TIMER, ATTR_INTERVAL, &interval);
    EXPECT_EQ(interval, 1.0);
    // The meter switch shows the type it selects; the settings reach their controls.
    auto* typ = qobject_cast<QAbstractButton*>(tpx::ControlWidget(pga, PGA_TYP));
    ASSERT_NE(typ, nullptr);
    EXPECT_EQ(typ->text().toStdString(), "HM8012");
    // The switch has an empty label; its text names the selected type and must change with the
    // click.
    ASSERT_TRUE(tpx::Click(pga, PGA_TYP));
    EXPECT_EQ(typ->text().toStdString(), "MXD-4660A");
    // These are the defaults, since the settings file from SetUp has no section for them.
    EXPECT_EQ(IntVal(PGA_MXD_COM), 2);
    EXPECT_EQ(RealVal(PGA_MIN), 0.5);
    EXPECT_EQ(RealVal(PGA_MAX), 4.5);
}

}  // namespace
}  // namespace dorvex_test
