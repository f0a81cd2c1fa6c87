// Device directory browser in a session with the simulated device: the list as reported,
// the commands each button and list commit sends, a fetched file compared whole, saving it,
// and closing.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include "terminal/directory_browser.h"

namespace dorvex_test {
namespace {

// Replies to the two requests of these tests, with keywords in mixed case and one with a leading
// "#". The TYPE lines before TYPEFILE and after TYPEFILEEND ("vorher", "danach") must stay out of
// the fetched file; those between cover leading, doubled and trailing blanks, an empty line, a tab
// and a long line.
const char* const kDirectoryScript =
    "reply \"dir\" \"DIRSTART\\r\\nDIR Messdaten\\r\\nfile Konfig.txt\\r\\n#FILE Mit Blank.txt\\r\\n"
    "Dir unterordner\\r\\n\"\n"
    "reply \"type Konfig.txt\" \"TYPE vorher\\r\\nTYPEFILE Konfig.txt\\r\\nTYPE   eingerückt  zwei  Blanks \\r\\n"
    "TYPE\\r\\nTYPE a\\tb\\r\\nTYPE 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21  22\\r\\n"
    "TYPEFILEEND\\r\\nTYPE danach\\r\\n\"\n";

// Starts the program against a simulator on COM7 and opens the browser from the menu, so a test
// body begins with four entries listed and the first "dir" already checked off.
class DirectoryBrowser : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n");
        sim_ = &StartSim(7, kDirectoryScript);
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(isinit, 1);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_DIR));
        ASSERT_GT(dir, 0);
        // mark_ is still 0 here, so this also proves that starting the program sent nothing before
        // "dir".
        ExpectSent("dir\r\n");
        ASSERT_TRUE(PumpUntil([] { return Entries().size() == 4; }));
    }
    void TearDown() override {
        // ResetProgramState does not clear dir; a handle left over from this test would satisfy
        // the ASSERT_GT of the next SetUp.
        dir = 0;
        DorvexTest::TearDown();
    }
    // Compares all that arrived since the previous call, then moves mark_ to the end. After
    // "dir\r\n" mark_ is 5, so "type Konfig.txt\r\n" with its 17 bytes waits for 22. An empty
    // expectation waits only the short extra time and fails if anything came.
    void ExpectSent(const std::string& expected) {
        std::string all = sim_->WaitReceived(mark_ + expected.size(), 3.0);
        // A little longer, so that a command too many would show.
        PumpUntil([] { return false; }, 0.05);
        all = sim_->Received();
        // substr throws when its start lies past the end, hence the std::min.
        EXPECT_EQ(all.substr(std::min(mark_, all.size())), expected);
        mark_ = all.size();
    }
    // Label and value of each list line; the value is 0 for a directory and 1 for a file. The
    // preset -1 matches neither, so a value that was not read shows up.
    static std::vector<std::pair<std::string, int>> Entries() {
        std::vector<std::pair<std::string, int>> entries;
        int count = 0;
        GetNumListItems(dir, DIR_LB_DIR, &count);
        for (int i = 0; i < count; ++i) {
            char label[256] = "";
            int value = -1;
            GetLabelFromIndex(dir, DIR_LB_DIR, i, label);
            GetValueFromIndex(dir, DIR_LB_DIR, i, &value);
            entries.emplace_back(label, value);
        }
        return entries;
    }
    static int Attribute(int panel, int control, int attribute) {
        int value = -1;
        GetCtrlAttribute(panel, control, attribute, &value);
        return value;
    }

    // Owned by the base fixture, whose TearDown destroys it.
    DeviceSim* sim_ = nullptr;
    size_t mark_ = 0;
};

TEST_F(DirectoryBrowser, ListsEntriesInTheOrderReported) {
    EXPECT_EQ(Entries(), (std::vector<std::pair<std::string, int>>{
                             {"Messdaten", 0}, {"Konfig.txt", 1}, {"Mit", 1}, {"unterordner", 0}}));
    EXPECT_EQ(Attribute(dir, DIR_CB_SAVE, ATTR_DIMMED), 1);
    EXPECT_EQ(Attribute(mainpanel, DX_TIMER, ATTR_ENABLED), 0);
    // Control bytes never reach a line; DIRSTART alone empties the list.
    ASSERT_TRUE(sim_->Send("DI\tR\n neu\r"));
    ASSERT_TRUE(PumpUntil([] { return Entries().size() == 5; }));
    EXPECT_EQ(Entries().back(), (std::pair<std::string, int>{"neu", 0}));
    ASSERT_TRUE(sim_->Send("DIRSTART\r\n"));
    EXPECT_TRUE(PumpUntil([] { return Entries().empty(); }));
}

TEST_F(DirectoryBrowser, EachActionSendsItsCommands) {
    // Control 0 stands for committing the list line itself. Deleting a directory sends no "del",
    // only a new "dir", and importing one sends nothing.
    struct Case { int index; int control; const char* sent; } cases[] = {
        {0, 0, "cd Messdaten\r\ndir\r\n"},   // a directory committed in the list
        {0, DIR_CB_DELETE, "dir\r\n"},       // "Löschen" on a directory
        {2, DIR_CB_DELETE, "del Mit\r\ndir\r\n"},
        {0, DIR_CB_IMPORT, ""},
        {2, DIR_CB_IMPORT, "type Mit\r\n"},
        {3, DIR_CB_REFRESH, "dir\r\n"},
    };
    for (const Case& c : cases) {
        // The simulator answers "dir" with the same list again.
        ASSERT_TRUE(PumpUntil([] { return Entries().size() == 4; }));
        if (c.control == 0) {
            ASSERT_TRUE(tpx::SelectIndexAsUser(dir, DIR_LB_DIR, c.index));
        } else {
            // Only moves the selection; a commit as by the user would send a command of its own
            // and spoil the comparison.
            SetCtrlIndex(dir, DIR_LB_DIR, c.index);
            ASSERT_TRUE(tpx::Click(dir, c.control));
        }
        ExpectSent(c.sent);
    }
}

TEST_F(DirectoryBrowser, FetchedFileIsKeptAsReceivedAndSaved) {
    ASSERT_TRUE(tpx::SelectIndexAsUser(dir, DIR_LB_DIR, 1));
    ExpectSent("type Konfig.txt\r\n");
    ASSERT_TRUE(PumpUntil([] { return Attribute(dir, DIR_CB_SAVE, ATTR_DIMMED) == 0; }));
    // One blank after TYPE is the separator and the rest is kept, so three blanks leave two. A
    // bare TYPE gives an empty line, and the tab in "a\tb" is dropped.
    const std::string expected =
        "  eingerückt  zwei  Blanks \r\n"
        "\r\n"
        "ab\r\n"
        "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21  22\r\n";
    EXPECT_EQ(ReadFile(DIR_TRANSFER_FILE), expected);

    std::string target = (dir_ / "Konfig.txt").string();
    std::vector<std::string> proposed;
    // Replaces the fixture's recording handler, so popups other than the file selection have to be
    // recorded here.
    tpx::SetPopupHandler([&](const tpx::PopupRequest& r) {
        if (r.kind == tpx::PopupKind::FileSelect) {
            proposed.push_back(r.title + "|" + r.defaultFileSpec);
            return tpx::PopupAnswer{VAL_NEW_FILE_SELECTED, target};
        }
        popups.push_back(r.title + "|" + r.message);
        return tpx::PopupAnswer{};
    });
    ASSERT_TRUE(tpx::Click(dir, DIR_CB_SAVE));
    EXPECT_EQ(ReadFile(target), expected);
    // Saving takes the transfer file away, which is what makes the second click below fail.
    EXPECT_FALSE(fs::exists(DIR_TRANSFER_FILE));
    EXPECT_EQ(proposed, std::vector<std::string>{"Datei speichern|Konfig.txt"});

    // Nothing left to save: the chosen file stays as it is, and the user is told.
    WriteFile(target, "kept");
    ASSERT_TRUE(tpx::Click(dir, DIR_CB_SAVE));
    EXPECT_EQ(ReadFile(target), "kept");
    EXPECT_EQ(popups, std::vector<std::string>{"Fehler|Die Datei tmp_file.tmp kann nicht als " + target +
                                               " gespeichert werden."});
}

TEST_F(DirectoryBrowser, TransferFileThatCannotBeMadeIsReportedAndNotOfferedForSaving) {
    fs::create_directory(DIR_TRANSFER_FILE);   // in the way of the transfer file
    ASSERT_TRUE(tpx::SelectIndexAsUser(dir, DIR_LB_DIR, 1));
    ExpectSent("type Konfig.txt\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !popups.empty(); }));
    // The wait above ends at the first popup; pumping on gives the remaining TYPE lines time to
    // raise another, which the exact comparison would catch.
    PumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(popups, std::vector<std::string>{"Fehler|Die Datei tmp_file.tmp kann nicht angelegt werden."});
    EXPECT_EQ(Attribute(dir, DIR_CB_SAVE, ATTR_DIMMED), 1);
}

TEST_F(DirectoryBrowser, EndeClosesAndGivesTheTerminalBack) {
    ASSERT_TRUE(tpx::Click(dir, DIR_CB_QUIT));
    EXPECT_EQ(dir, 0);
    EXPECT_EQ(Attribute(mainpanel, DX_TIMER, ATTR_ENABLED), 1);
    EXPECT_EQ(GetActiveCtrl(mainpanel), DX_TERMINAL);
    // Replies reach the display again, and the list no longer.
    ASSERT_TRUE(sim_->Send("DIR spaeter\r"));
    EXPECT_TRUE(PumpUntil([] { return TerminalText().find("DIR spaeter") != std::string::npos; }));
}

}  // namespace
}  // namespace dorvex_test
