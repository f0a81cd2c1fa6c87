// Line assembly and dispatch of reply lines through the modules' reply tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "terminal/reply_dispatcher.h"

namespace {

// Handler calls in the order they happen, one snapshot each, so a test can check both which rows
// fired and how often.
std::vector<std::string> fired;

// What a handler sees: its tag, kdo, argc, the first four arguments and typestr.
std::string Snapshot(const char* tag) {
    // Four argv entries are read whatever argc says, so a snapshot also shows the NO fillers and
    // what an earlier line left behind.
    std::string s = std::string(tag) + "|" + kdo + "|" + std::to_string(argc);
    for (int i = 0; i < 4; ++i) s += std::string("|") + argv[i];
    return s + "|" + typestr;
}

void OnVer() { fired.push_back(Snapshot("VER")); }
void OnVers() { fired.push_back(Snapshot("VERS")); }
void OnVal() { fired.push_back(Snapshot("VAL")); }
void OnEnd() { fired.push_back(Snapshot("END")); }
void OnEndSecond() { fired.push_back(Snapshot("END2")); }
void OnNo() { fired.push_back(Snapshot("NO")); }
void OnCpin() { fired.push_back(Snapshot("CPIN")); }
void OnX() { fired.push_back(Snapshot("X")); }

// Keywords stand with and without a trailing blank, and both forms match a whole word. END appears
// twice to show that the search stops at the first hit.
const menu_entry device_table[] = {
    {1, OnVer, "VER "},   {1, OnVal, "VAL"},        {1, OnEnd, "END"}, {1, OnEndSecond, "END"},
    {1, OnX, "X "},       {1, nullptr, "SILENT"},   {3, OnNo, "NO"},   {3, OnCpin, "+CPIN:"},
    {MENU_END, nullptr, nullptr},
};
const menu_entry nir_like_table[] = {{1, OnVers, "VERS "}, {MENU_END, nullptr, nullptr}};

class ReplyDispatcher : public ::testing::Test {
protected:
    // The dispatch table is global, so it is saved before every slot is pointed at a flag of 0.
    // Slots 0 and 3 then get flags of their own, and resetting rs232_linepos drops any partial
    // line left by an earlier test.
    void SetUp() override {
        std::memcpy(saved_, rs232_order, sizeof saved_);
        for (auto& slot : rs232_order) slot = {&off_, device_table};
        rs232_order[0] = {&first_, nir_like_table};
        rs232_order[3] = {&second_, device_table};
        rs232_linepos = 0;
        fired.clear();
    }
    // The slots point at this fixture's flags, which die with it, so the saved table has to go
    // back after each test.
    void TearDown() override { std::memcpy(rs232_order, saved_, sizeof saved_); }

    reply_slot saved_[RS232_SLOTS];
    // The slots hold the addresses of these flags, so a test switches a table on or off by
    // assigning 1 or 0 between lines.
    int off_ = 0, first_ = 0, second_ = 1;
};

struct LineCase {
    const char* line;
    std::vector<std::string> expected;
};

TEST_F(ReplyDispatcher, DispatchesFirstWordWholeWithArguments) {
    // The rows run in order on shared argument globals: END expects the 1.2 of the lines before
    // it, so moving rows can change results. In the X row the trailing blank leaves an empty third
    // argument that argc does not count, while typestr keeps that blank.
    const LineCase cases[] = {
        {"#ver 1.2\r", {"VER|ver|1|1.2|NO|NO|NO|"}},
        {"VERS 1.2\r", {}},                                        // whole word only
        {"END\r", {"END|END |0|1.2|NO|NO|NO|"}},                   // no blank: argc 0, old arguments stay
        {"X  a   b \r", {"X|X|2|a|b||NO|b "}},                     // runs of blanks, trailing blank
        {"+CPIN: READY\r", {"CPIN|+CPIN:|1|READY|NO|NO|NO|"}},
        {"NO CARRIER\r", {"NO|NO|1|CARRIER|NO|NO|NO|"}},
        {"no dialtone x\r", {"NO|no|2|dialtone|x|NO|NO|x"}},       // keyword compared upper case
        {"SILENT 1\r", {}},                                        // a row without handler never fires
        {"\r", {}},
    };
    for (const LineCase& c : cases) {
        fired.clear();
        rs232_handle(c.line);
        EXPECT_EQ(fired, c.expected) << c.line;
    }
}

TEST_F(ReplyDispatcher, OnlyTheFirstMatchingRowFires) {
    rs232_handle("END\r");
    ASSERT_EQ(fired.size(), 1u);
    // The second END row would have left "END2", so four characters tell the two apart.
    EXPECT_EQ(fired[0].substr(0, 4), "END|");
}

TEST_F(ReplyDispatcher, MoreThanTwentyArgumentsLeaveTheRestInTheLast) {
    std::string line = "X";
    for (int i = 1; i <= 23; ++i) line += " a" + std::to_string(i);
    rs232_handle((line + "\r").c_str());
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(argc, 20);
    EXPECT_STREQ(argv[18], "a19");
    // With 23 arguments argc stops at 20, and the last entry keeps a20 to a23 unsplit, blanks
    // included.
    EXPECT_STREQ(argv[19], "a20 a21 a22 a23");
}

TEST_F(ReplyDispatcher, AssemblesLinesAcrossChunksAndDropsOtherBytes) {
    rs232_handle("VA");
    EXPECT_TRUE(fired.empty());
    rs232_handle("L 12 34\r\n");
    // The LF left from the line before, the 0xC4, the tab and the 0x01 all vanish, leaving "VAL
    // 5".
    rs232_handle("V\xC4\tAL\x01 5\r");
    EXPECT_EQ(fired, (std::vector<std::string>{"VAL|VAL|2|12|34|NO|NO|34", "VAL|VAL|1|5|NO|NO|NO|"}));
}

TEST_F(ReplyDispatcher, EveryActiveTableSeesTheLineAsReceived) {
    first_ = 1;
    rs232_handle("VERS 2\r");
    rs232_handle("ver 2\r");
    // The second entry keeps the lower-case "ver", so the upper-case comparison must not alter the
    // text that handlers see.
    EXPECT_EQ(fired, (std::vector<std::string>{"VERS|VERS|1|2|NO|NO|NO|", "VER|ver|1|2|NO|NO|NO|"}));
    fired.clear();
    second_ = 0;
    rs232_handle("VERS 3\r");
    EXPECT_EQ(fired, (std::vector<std::string>{"VERS|VERS|1|3|NO|NO|NO|"}));
}

TEST_F(ReplyDispatcher, OverlongLineWrapsAndKeepsItsLastPart) {
    // 5000 bytes without CR: the index wraps once and only the last 904 remain.
    std::string line = std::string(4096, 'q') + "VAL 7 " + std::string(898, 'z');
    ASSERT_EQ(line.size(), 5000u);
    rs232_handle((line + "\r").c_str());
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], "VAL|VAL|2|7|" + std::string(898, 'z') + "|NO|NO|" + std::string(898, 'z'));
}

TEST_F(ReplyDispatcher, LinesOfFullLengthFitTheBuffers) {
    // The longest line the assembly keeps, with and without a blank: the keyword gets a
    // blank appended, which must still fit.
    rs232_handle((std::string(4095, 'E') + "\r").c_str());
    EXPECT_TRUE(fired.empty());
    // No row matches, yet kdo is filled: 4095 characters plus the appended blank.
    EXPECT_EQ(std::strlen(kdo), 4096u);
    // 2 + 4093 characters make the same 4095, this time nearly all in one argument.
    rs232_handle(("X " + std::string(4093, 'z') + "\r").c_str());
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(std::strlen(argv[0]), 4093u);
}

}  // namespace
