// Modem connection against a simulated modem on the test clock: the PIN decision, dialling,
// no dial tone, connection and hang-up byte for byte, the time-out, and a PIN that never shows.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "dorvex_fixture.h"
#include "terminal/device_settings.h"
#include "terminal/modem.h"
#include "terminal/recordings.h"

namespace dorvex_test {
namespace {

// Drives a modem session from outside: the menu and dialog start it, a test clock moves it on one
// second at a time, and a scripted simulator answers on port 7. ModemBase offers the steps and
// checks; the fixtures derived from it hold the table of PIN cases and the single scenarios. A
// test starts the program, confirms the dialog, then alternates ticks with ExpectSent, whose
// running mark limits each check to the bytes since the one before. Replies arrive between ticks,
// so a tick that depends on one must follow a wait for its effect.
class ModemBase : public DorvexTest {
protected:
    void StartProgram(int pineaSetting, const std::string& script) {
        // Set before the program starts, so that local times do not depend on the machine's time
        // zone.
        setenv("TZ", "UTC", 1);
        tzset();
        WriteFile("dorvex.ini", "[HARDWARE]\nTWLB = 1\n[INTERFACE]\nport = 7\n[PARAMETER]\nPINEA = " +
                                    std::to_string(pineaSetting) + "\n");
        sim_ = &StartSim(7, script);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(isinit, 1);
    }
    void TearDown() override {
        recordings_stop_all();
        // Both are globals, and the PIN cases end in the middle of a session, so they are cleared
        // for the next test.
        modembetrieb = modemstatus = 0;
        DorvexTest::TearDown();
    }
    // As the user: the menu item, the number typed with blanks, then "Ja" (or "Abbruch").
    void ConfirmModem(const std::string& number, int button = MODEM_JA) {
        // Queued before the menu click because that call returns only with the dialog closed
        // again. The arguments are captured by value; modem_dlg is read when the steps run.
        tpx::Later([number, button] {
            EXPECT_TRUE(tpx::SetValueAsUser(modem_dlg, MODEM_NR, number));
            EXPECT_TRUE(tpx::Click(modem_dlg, button));
        });
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_MODEM));
        EXPECT_EQ(modem_dlg, 0);
    }
    void Tick() { tpx::AdvanceClock(1.0); }
    // Without the PIN the first two ticks send nothing; the third initialises.
    void TickToInit() {
        Tick();
        Tick();
        ExpectSent("");
        Tick();
    }
    // Waits until the simulator has received exactly `expected` since the last mark.
    void ExpectSent(const std::string& expected) {
        // The simulator hands back everything since its start, so the wait covers the bytes
        // already checked plus the new ones: after the 15 of "ATX3" and "ATD0123" with their line
        // ends, the 8 of the hang-up make it 23.
        std::string all = sim_->WaitReceived(mark_ + expected.size(), 3.0);
        // substr throws when its start lies past the end, hence the min. The whole rest is
        // compared, so surplus bytes fail too.
        EXPECT_EQ(all.substr(std::min(mark_, all.size())), expected);
        mark_ = all.size();
    }
    bool Shows(const std::string& text) {
        return PumpUntil([&] { return TerminalText().find(text) != std::string::npos; }, 3.0);
    }
    static std::string ModemText() {
        char text[256] = "";
        GetCtrlVal(mainpanel, DX_MODEM, text);
        return Shown(text);
    }
    static int HangUpVisible() {
        // -1 keeps a failed read apart from hidden (0) and visible (1).
        int visible = -1;
        GetCtrlAttribute(mainpanel, DX_AUFLEGEN, ATTR_VISIBLE, &visible);
        return visible;
    }

    DeviceSim* sim_ = nullptr;
    size_t mark_ = 0;
};

struct PinCase {
    const char* name;
    int pinea;
    const char* cpinReply;   // the modem's answer to "AT+CPIN?"
    const char* sentInThreeTicks;
};

class ModemPin : public ModemBase, public ::testing::WithParamInterface<PinCase> {};

TEST_P(ModemPin, PinIsEnteredOnlyWhenTheCardAsks) {
    const PinCase& c = GetParam();
    std::string script = std::string("reply \"AT+CPIN?\" \"") + c.cpinReply + "\\r\\n\"\n";
    StartProgram(c.pinea, script);
    ConfirmModem(" 0123 ");
    EXPECT_EQ(HangUpVisible(), 1);
    Tick();
    if (c.pinea) {
        // The second tick chooses between entering the PIN and initialising by this reply, so it
        // must not come first. Without PINEA nothing is asked and there is no reply to wait for.
        ASSERT_TRUE(Shows(c.cpinReply));   // the reply was dispatched
    }
    Tick();
    Tick();
    // A ready card leaves time to dial within three ticks; entering the PIN uses one of them, so
    // dialling is not reached. The blanks typed around the number are gone from ATD0123.
    ExpectSent(c.sentInThreeTicks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModemPin,
    ::testing::Values(PinCase{"CardReady", 1, "+CPIN: READY", "AT+CPIN?\r\nATX3\r\nATD0123\r\n"},
                      PinCase{"CardAsks", 1, "+CPIN: SIM PIN", "AT+CPIN?\r\nAT+CPIN=7394\r\nATX3\r\n"},
                      PinCase{"PinOff", 0, "+CPIN: SIM PIN", "ATX3\r\n"}),   // two silent ticks
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

class Modem : public ModemBase {};

TEST_F(Modem, NoDialToneEndsTheModemMode) {
    StartProgram(0, "reply \"ATD0123\" \"NO DIALTONE\\r\\n\"\n");
    ConfirmModem("0123");
    TickToInit();
    Tick();
    ExpectSent("ATX3\r\nATD0123\r\n");
    // The modem's reply alone ends the mode; no further tick is needed.
    ASSERT_TRUE(PumpUntil([] { return modembetrieb == 0; }));
    EXPECT_EQ(popups, std::vector<std::string>{"Fehler|Modem bekommt kein Freizeichen"});
    EXPECT_EQ(HangUpVisible(), 0);
    EXPECT_EQ(ModemText(), "");
}

TEST_F(Modem, ConnectsTwoTicksAfterConnectAndHangsUpOnTheButton) {
    StartProgram(0, "reply \"ATD0123\" \"CONNECT 9600 V42\\r\\n\"\n");
    ConfirmModem("0123");
    TickToInit();
    EXPECT_EQ(ModemText(), "Modem INIT");
    Tick();
    ASSERT_TRUE(PumpUntil([] { return modemstatus == 6; }));
    EXPECT_EQ(ModemText(), "CONNECT: 9600 V42");
    // The CONNECT line itself set status 6; 7 and 0 take one tick each, and the ExpectSent after
    // them shows that nothing was sent meanwhile.
    Tick();
    EXPECT_EQ(modemstatus, 7);
    Tick();
    EXPECT_EQ(modemstatus, 0);
    ExpectSent("ATX3\r\nATD0123\r\n");

    // A CONNECT on the live line changes nothing.
    ASSERT_TRUE(sim_->Send("CONNECT 2400\r\n"));
    // Once the terminal shows the line it has been received, so the unchanged status below means
    // something.
    ASSERT_TRUE(Shows("CONNECT 2400"));
    Tick();
    EXPECT_EQ(modemstatus, 0);
    ExpectSent("");

    ASSERT_TRUE(tpx::Click(mainpanel, DX_AUFLEGEN));
    double before = Timer();
    Tick();
    // One second is the tick itself; the other 2.5 pass on the test clock while the hang-up is
    // carried out inside it.
    EXPECT_NEAR(Timer() - before, 1.0 + 2.5, 1e-9);
    ExpectSent("+++ATH\r\n");
    EXPECT_EQ(modembetrieb, 0);
    EXPECT_EQ(HangUpVisible(), 0);
    EXPECT_TRUE(popups.empty());
}

TEST_F(Modem, NoConnectionWithinSixtyTicksHangsUpAndSaysWhichNumber) {
    StartProgram(0, "");
    ConfirmModem(" 0123 ");
    TickToInit();
    Tick();
    EXPECT_EQ(ModemText(), "Wähle: 0123");
    // Sixty ticks after dialling bring the countdown to 0 but send nothing and report nothing; the
    // 61st hangs up.
    for (int i = 0; i < 60; ++i) Tick();
    EXPECT_EQ(ModemText(), "Warte: 0");
    EXPECT_TRUE(popups.empty());
    ExpectSent("ATX3\r\nATD0123\r\n");
    Tick();
    ExpectSent("+++ATH\r\n");
    EXPECT_EQ(popups, std::vector<std::string>{"Fehler|Keine Verbindung zur gewählten Nummer\r\"0123\""});
    EXPECT_EQ(modembetrieb, 0);
    EXPECT_EQ(ModemText(), "");
}

TEST_F(Modem, CancelStartsNothing) {
    StartProgram(0, "");
    ConfirmModem("0123", MODEM_ABBRUCH);
    EXPECT_EQ(modembetrieb, 0);
    EXPECT_EQ(HangUpVisible(), 0);
    Tick();
    ExpectSent("");
}

// A whole session that enters the PIN, with both recordings on and the echo split in two.
TEST_F(Modem, PinShowsNowhere) {
    StartProgram(1, "reply \"AT+CPIN?\" \"AT+CPIN?\\r\\r\\n+CPIN: SIM PIN\\r\\n\"\n");
    std::string answer;
    // answer is captured by reference, so each file dialog gets the path assigned last: first the
    // raw recording, later the log.
    tpx::SetPopupHandler([&](const tpx::PopupRequest& r) {
        if (r.kind == tpx::PopupKind::FileSelect) return tpx::PopupAnswer{VAL_NEW_FILE_SELECTED, answer};
        popups.push_back(r.title + "|" + r.message);
        return tpx::PopupAnswer{};
    });
    answer = (dir_ / "raw.txt").string();
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_AUFZ));
    answer = (dir_ / "log.txt").string();

    // The PIN field is masked.
    tpx::Later([] {
        auto* field = qobject_cast<QLineEdit*>(tpx::ControlWidget(modem_dlg, MODEM_PIN));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(tpx::Click(modem_dlg, MODEM_JA));
    });
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_MODEM));
    Tick();
    ASSERT_TRUE(Shows("+CPIN: SIM PIN"));
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_LOGAUFZ));
    Tick();
    ExpectSent("AT+CPIN?\r\nAT+CPIN=7394\r\n");
    ASSERT_TRUE(sim_->Send("AT+CPIN=73"));
    // Waits until the first half of the echo sits in the log's line buffer. Only then does the
    // rest follow, so the PIN really reaches the program in two pieces.
    ASSERT_TRUE(PumpUntil([] { return log_linepos > 0; }));
    ASSERT_TRUE(sim_->Send("94\r\r\nOK\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return ReadFile(dir_ / "log.txt").find("OK\r") != std::string::npos; }));
    recordings_stop_all();
    pgende();
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string raw = ReadFile(dir_ / "raw.txt");
    // A single asterisk stands for all the digits, and the bytes around it, even the doubled
    // carriage return of the echo, stay as received.
    EXPECT_EQ(raw, "AT+CPIN?\r\r\n+CPIN: SIM PIN\r\nAT+CPIN=*\r\r\nOK\r\n");
    const std::string log = ReadFile(dir_ / "log.txt");
    EXPECT_NE(log.find("AT+CPIN=*\r"), std::string::npos) << log;
    for (const std::string& text : {TerminalText(), raw, log, out, std::string(rs232_line), std::string(log_line)})
        EXPECT_EQ(text.find("7394"), std::string::npos) << text;
    // The settings keep it.
    EXPECT_NE(ReadFile("dorvex.ini").find("PIN = \"7394\"\r\n"), std::string::npos);
}

}  // namespace
}  // namespace dorvex_test
