// The terminal end to end: buttons, keys, hex input and macros checked byte for byte at
// the device simulator, and what the terminal window shows of received bytes.
#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include "dorvex_fixture.h"
#include "platform/win32/crt_format.h"

namespace dorvex_test {
namespace {

class Terminal : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        WriteFile("dorvex.ini", "[HARDWARE]\nBRIXTA = 1\n[INTERFACE]\nport = 7\n");
        sim_ = &StartSim(7);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(isinit, 1);
    }
    DeviceSim& sim() { return *sim_; }

    bool Key(int qtKey, int modifiers = 0, const char* text = "") {
        return tpx::PressKey(mainpanel, qtKey, modifiers, text);
    }
    // Lets the simulator's bytes reach the terminal window.
    std::string Show(const std::string& bytes, const std::string& expected) {
        EXPECT_TRUE(sim().Send(bytes));
        PumpUntil([&] { return TerminalText() == expected; }, 2.0);
        return TerminalText();
    }

    DeviceSim* sim_ = nullptr;
};

TEST_F(Terminal, ButtonsSendTheirCommandLines) {
    const struct { int control; const char* line; } buttons[] = {
        {DX_BT_K12, "kanal 12\r\n"},   {DX_BT_K20, "kanal 20\r\n"},   {DX_BT_K42, "kanal 42\r\n"},
        {DX_BT_K60, "kanal 60\r\n"},   {DX_BT_K92, "kanal 92\r\n"},   {DX_BT_K108, "kanal 108\r\n"},
        {DX_BT_K116, "kanal 116\r\n"}, {DX_BT_K124, "kanal 124\r\n"}, {DX_BT_K136, "kanal 136\r\n"},
        {DX_BT_K, "kanal\r\n"},        {DX_BT_VERS, "vers\r\n"},      {DX_BT_QUIT, "q\r\n"},
    };
    std::string expected;
    for (const auto& b : buttons) {
        ASSERT_TRUE(tpx::Click(mainpanel, b.control)) << b.line;
        expected += b.line;
    }
    EXPECT_EQ(sim().WaitReceived(expected.size()), expected);
}

TEST_F(Terminal, TypedKeysGoOutByteByByte) {
    ASSERT_TRUE(Key(Qt::Key_A, 0, "a"));
    // Keys the widgets keep for themselves (focus, default button) reach the panel's key
    // handling as the engine reports them.
    for (int code : {VAL_ENTER_VKEY, VAL_ENTER_VKEY | VAL_UNDERLINE_MODIFIER, VAL_BACKSPACE_VKEY, VAL_TAB_VKEY,
                     VAL_UP_ARROW_VKEY})
        cb_dorvex(mainpanel, EVENT_KEYPRESS, nullptr, code, 0);
    ASSERT_TRUE(Key(Qt::Key_Down));
    ASSERT_TRUE(Key(Qt::Key_Left));
    ASSERT_TRUE(Key(Qt::Key_Right));
    ASSERT_TRUE(Key(Qt::Key_Home));
    ASSERT_TRUE(Key(Qt::Key_End));
    ASSERT_TRUE(Key(Qt::Key_F5));          // no macro without Shift, nothing sent
    ASSERT_TRUE(Key(Qt::Key_Z, Qt::ShiftModifier, "Z"));
    const std::string expected = "a\r\n\b\t\x1B[A\x1B[B\x1B[D\x1B[C\x1B[H\x1B[KZ";
    EXPECT_EQ(sim().WaitReceived(expected.size()), expected);
}

TEST_F(Terminal, HexInputSendsTypedByteValues) {
    int visible = 0;
    ASSERT_TRUE(Key(Qt::Key_Insert, Qt::ShiftModifier));
    GetCtrlAttribute(mainpanel, DX_HEX_AKTIV, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    for (const char* c : {"4", "A", "g", "1", "f", "f"}) Key(c[0] == 'A' ? Qt::Key_A : Qt::Key_0, 0, c);
    char shown[16] = "";
    GetCtrlVal(mainpanel, DX_HEX_AKTIV_2, shown);
    EXPECT_STREQ(shown, "FF");
    ASSERT_TRUE(Key(Qt::Key_Insert, Qt::ShiftModifier));
    GetCtrlAttribute(mainpanel, DX_HEX_AKTIV, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    Key(Qt::Key_A, 0, "A");
    EXPECT_EQ(sim().WaitReceived(3), "\x41\xFF" "A");
}

TEST_F(Terminal, MacrosExpandAndRepeatOnTheTimer) {
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_KONFIGUR_MACRO));
    ASSERT_GT(macrofen, 0);
    SetCtrlVal(macrofen, MACRO_MACRO_1, "T<h>:<m><e>");
    SetCtrlVal(macrofen, MACRO_MACRO_2, "<$1B>[2J<D>.<M>.<Y> <s><x><$zz><n>");
    SetCtrlVal(macrofen, MACRO_MACRO_3, "X<c>,<c><e>");
    ASSERT_TRUE(tpx::Click(macrofen, MACRO_TAKT_3));
    SetCtrlVal(macrofen, MACRO_NM_CNT, 7);
    SetCtrlVal(macrofen, MACRO_NM_TIMER, 500);
    ASSERT_TRUE(tpx::Click(macrofen, MACRO_OK));
    EXPECT_EQ(macrofen, 0);
    EXPECT_EQ(mac_counter, 7);

    // The test clock starts at 2023-11-14 22:13:20 UTC.
    ASSERT_TRUE(Key(Qt::Key_F1, Qt::ShiftModifier));
    ASSERT_TRUE(Key(Qt::Key_F2, Qt::ShiftModifier));
    // <x> is no placeholder and gives nothing; <$zz> gives the byte 0, which is sent too.
    std::string expected = "T22:13\r\x1B[2J14.11.2023 20" + std::string(1, '\0') + "\n";
    EXPECT_EQ(sim().WaitReceived(expected.size()), expected);

    ASSERT_TRUE(Key(Qt::Key_F3, Qt::ShiftModifier));
    expected += "X7,8\r";
    EXPECT_EQ(sim().WaitReceived(expected.size()), expected);
    tpx::AdvanceClock(0.5);
    expected += "X9,10\r";
    EXPECT_EQ(sim().WaitReceived(expected.size()), expected);
    tpx::AdvanceClock(0.5);
    expected += "X11,12\r";
    EXPECT_EQ(sim().WaitReceived(expected.size()), expected);

    ASSERT_TRUE(Key(Qt::Key_Escape));                       // stops repeating
    tpx::AdvanceClock(2.0);
    ASSERT_TRUE(Key(Qt::Key_Escape, Qt::ShiftModifier));    // counter back to its start value
    ASSERT_TRUE(Key(Qt::Key_F3, Qt::ShiftModifier));
    expected += "X7,8\r";
    EXPECT_EQ(sim().WaitReceived(expected.size() + 1, 0.3), expected);
}

// The text box holds Unicode; the engine reads received bytes above 0x7F as Latin-1.
TEST_F(Terminal, ReceivedBytesFollowTheLineRules) {
    EXPECT_EQ(Show("OK\r", "OK\n"), "OK\n");
    EXPECT_EQ(Show("OK\r\n", "OK\nOK\n\n"), "OK\nOK\n\n");
    EXPECT_EQ(Show(std::string("a\0b\xC4\r", 5), "OK\nOK\n\na\nb\xC3\x84\n"), "OK\nOK\n\na\nb\xC3\x84\n");

    ASSERT_TRUE(tpx::Click(mainpanel, DX_CLR));
    EXPECT_EQ(TerminalText(), "");
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_KONFIGUR_CRLF));   // a bare CR returns to the line start
    EXPECT_EQ(crcf, 0);
    EXPECT_EQ(Show("10%\r", "10%"), "10%");
    EXPECT_EQ(Show("20%\r", "20%"), "20%");
    EXPECT_EQ(Show("\n", "20%\n"), "20%\n");

    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_KONFIGUR_CRLF));
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_KONFIGUR_STEUER)); // visible CR and blank
    EXPECT_EQ(stz, 1);
    EXPECT_EQ(Show("A B\r", "20%\nA\xC2\xB7" "B\xC2\xAC\n"), "20%\nA\xC2\xB7" "B\xC2\xAC\n");
}

// A display line breaks after 4,096 characters, never inside one, however the bytes come in pieces: a line
// that ends short of the limit, one that ends exactly at it, and long ones of two-byte characters.
TEST_F(Terminal, DisplayLinesBreakAfter4096CharactersWhereverTheChunksEnd) {
    const std::string a = "\xC4";   // Windows-1252 for A umlaut: two bytes in the box
    const std::string sent = std::string(4000, 'x') + "\r" + std::string(4096, 'y') + "\r" + std::string(4095, 'z') + a +
                             a + "\r\n" + std::string(3000, 'w') + std::string(2000, a[0]) + "\r";
    // Counted on the text as a user reads it: breaks after each 4,096 characters and at each line end.
    std::string expected;
    int column = 0;
    for (char c : sent) {
        if (c == '\r' || c == '\n') {   // with CR as a line end, CR LF gives two
            expected += '\n';
            column = 0;
            continue;
        }
        if (column == 4096) {
            expected += '\n';
            column = 0;
        }
        expected += c == a[0] ? "\xC3\x84" : std::string(1, c);
        ++column;
    }
    for (size_t chunk : {sent.size(), size_t{4096}, size_t{4097}, size_t{1000}, size_t{7}}) {
        clr_terminal();
        for (size_t at = 0; at < sent.size(); at += chunk) {
            const std::string piece = sent.substr(at, chunk);
            TermDarstellung(piece.data(), static_cast<int>(piece.size()));
        }
        EXPECT_EQ(TerminalText(), expected) << "in pieces of " << chunk;
    }
}

TEST_F(Terminal, ScrollbackKeepsTheNewestLines) {
    std::string burst;
    for (int i = 0; i < 2500; ++i) burst += win32::FormatA("L%04d\r", i);
    ASSERT_TRUE(sim().Send(burst));
    std::string last = "L2499\n";
    PumpUntil([&] { std::string t = TerminalText(); return t.size() >= last.size() && t.compare(t.size() - last.size(), last.size(), last) == 0; }, 30.0);
    int lines = 0;
    GetNumTextBoxLines(mainpanel, DX_TERMINAL, &lines);
    EXPECT_GE(lines, 1000);
    EXPECT_LE(lines, 2000);
    std::string text = TerminalText();
    EXPECT_EQ(text.substr(text.size() - 12), "L2498\nL2499\n");
}

TEST_F(Terminal, RepliesReachTheDispatcherUnlessTheLogRecordingShowsThem) {
    // The display and the dispatcher see the same chunk; a partial line waits.
    EXPECT_EQ(Show("VA", "VA"), "VA");
    EXPECT_EQ(rs232_linepos, 2);
    EXPECT_EQ(Show("L 1\r\n", "VAL 1\n\n"), "VAL 1\n\n");
    EXPECT_EQ(rs232_linepos, 0);
}

TEST_F(Terminal, LedFollowsThePortAndTheExitHangsUpTheModem) {
    tpx::AdvanceClock(1.0);
    int led = 0;
    GetCtrlVal(mainpanel, DX_COMM, &led);
    EXPECT_EQ(led, 1);

    modembetrieb = 1;
    double before = Timer();
    pgende();
    EXPECT_EQ(sim().WaitReceived(11), "+++\r\nath\r\r\n");
    EXPECT_NEAR(Timer() - before, 0.1, 1e-9);
    EXPECT_EQ(isinit, 0);
    modembetrieb = 0;
}

}  // namespace
}  // namespace dorvex_test
