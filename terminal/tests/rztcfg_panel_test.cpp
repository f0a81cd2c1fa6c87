// Load-limiter configuration panel against the simulated RZT-2271: the listing in the
// controls with the device's limits, the converter readings taken as limits, the download of
// exactly the changed rows, the ".acfg" files, the CC switch and the device clock.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "rzt_fixture.h"

namespace dorvex_test {
namespace {

// Works the panel as a user would, by clicks, typing and file dialogs, and compares the exact
// bytes that reach the simulated device. SetUp opens the panel from the live one, takes its
// listing request off the receive buffer and waits for the values, so a test starts with filled
// controls and nothing unread. Edits live in the controls and row marks first; the download copies
// them into rztcfg and sends the marked rows. The device's bytes collect until taken, so a test
// that sends something else first must empty the buffer before it compares a download.
class LoadLimiterConfig : public LoadLimiterTest {
protected:
    void SetUp() override {
        LoadLimiterTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves just that function, so without this check
        // the clicks below would run with no panel to work on.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(tpx::Click(rzt, RZT2271_CFG));
        ASSERT_GT(rztc, 0);
        ASSERT_EQ(sim_->TakeReceived(12), "viewparaml\r\n");
        // The unit arrives with the listing, so its text shows that the controls have been filled
        // from the device.
        ASSERT_TRUE(PumpUntil([] { return Text(rztc, RZTCFG_EINHEIT) == "kg"; }));
        ASSERT_TRUE(sim_->Settle(6));
    }
    // Runs even when a test stops at an ASSERT, so the time zone set for the clock test can't leak
    // into later tests of the same process. The tzset call makes the C library drop the zone it
    // has cached.
    void TearDown() override {
        unsetenv("TZ");
        tzset();
        LoadLimiterTest::TearDown();
    }
    // Returns whatever the device has received by the time the line is quiet, including bytes
    // nobody took before the click. The checks inside are EXPECT because gtest's ASSERT needs a
    // function that returns void.
    std::string Download() {
        double before = Timer();
        EXPECT_TRUE(tpx::Click(rztc, RZTCFG_DLOAD));
        // Taken before Settle, so it covers just the clock time that passed while the click was
        // handled.
        pause_ = Timer() - before;
        EXPECT_TRUE(sim_->Settle(6));
        return sim_->TakeReceived(0);
    }
    void AnswerFileDialog(const fs::path& file) {
        // The path is captured by value because the handler runs long after this call has
        // returned. An empty path leaves the answer as constructed, which the tests use as a
        // cancelled dialog.
        tpx::SetPopupHandler([&, file](const tpx::PopupRequest& r) {
            popups.push_back(r.title + "|" + r.defaultFileSpec + "|" + r.fileTypeList);
            tpx::PopupAnswer a;
            if (!file.empty()) {
                a.result = VAL_EXISTING_FILE_SELECTED;
                a.text = file.string();
            }
            return a;
        });
    }
    // Clock seconds the latest Download click took: half a second for each PARAM line, nothing for
    // PARAMSUM and isp.
    double pause_ = 0;
};


TEST_F(LoadLimiterConfig, ListingFillsTheControlsWithTheDevicesLimits) {
    const struct { int control; double value, min, max; } numerics[] = {
        {RZTCFG_DMS_MIN_1, 100, 0, 1000},        {RZTCFG_DMS_MAX_2, 31000, 1000, 32767},
        {RZTCFG_DMS_EW_1, 100, 0, 10000},        {RZTCFG_DMS_FAKTOR_2, 1, 0.5, 10},
        {RZTCFG_DMS_MINDIGIT_2, 20, 0, 100},     {RZTCFG_DMS_MAXDIGIT_1, 4000, 100, 9999},
        {RZTCFG_MAXTOL, 5.5, 0, 100},            {RZTCFG_FILTER, 0.5, 0, 10},
        {RZTCFG_HYST, 1.5, 0, 10},               {RZTCFG_TOTZEIT, 2, 0, 60},
    };
    for (const auto& n : numerics) {
        int type = -1;
        // GetCtrlVal writes through an untyped pointer in the control's own type, so the type must
        // be known before a variable is passed; an int control read into a double would leave a
        // meaningless value.
        GetCtrlAttribute(rztc, n.control, ATTR_DATA_TYPE, &type);
        double v = 0, lo = 0, hi = 0;
        if (type == VAL_DOUBLE) {
            GetCtrlVal(rztc, n.control, &v);
            GetCtrlAttribute(rztc, n.control, ATTR_MIN_VALUE, &lo);
            GetCtrlAttribute(rztc, n.control, ATTR_MAX_VALUE, &hi);
        } else {
            int i = 0, l = 0, h = 0;
            GetCtrlVal(rztc, n.control, &i);
            GetCtrlAttribute(rztc, n.control, ATTR_MIN_VALUE, &l);
            GetCtrlAttribute(rztc, n.control, ATTR_MAX_VALUE, &h);
            v = i, lo = l, hi = h;
        }
        EXPECT_EQ(v, n.value) << n.control;
        EXPECT_EQ(lo, n.min) << n.control;
        EXPECT_EQ(hi, n.max) << n.control;
    }
    const struct { int control; int index; const char* label; } rings[] = {
        {RZTCFG_MODE, 5, "K1_K2"}, {RZTCFG_DMS_SPAN_1, 1, "4-20mA"}, {RZTCFG_DMS_SPAN_2, 2, "0-10V"},
        {RZTCFG_OUTCFG0, 0, "Überlast"}, {RZTCFG_OUTCFG1, 1, "Schlaffseil"},
    };
    for (const auto& r : rings) {
        int index = -1;
        char label[64] = {0};
        // The label is looked up at the index the ring reports, not at the expected one, so a
        // wrong selection fails both checks below.
        GetCtrlIndex(rztc, r.control, &index);
        GetLabelFromIndex(rztc, r.control, index, label);
        EXPECT_EQ(index, r.index) << r.label;
        EXPECT_STREQ(label, r.label);
    }
    // Both boxes come from one device value: bit 0 is this one and bit 1 is TEST24H, so both being
    // on means the listing carried 3.
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_CCCHECK), 1);
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_TEST24H), 1);
    EXPECT_EQ(Text(rztc, RZTCFG_BTKENNUNG), "A");
    EXPECT_EQ(Text(rztc, RZTCFG_BTPASSWD), "12345");
    auto* password = qobject_cast<QLineEdit*>(tpx::ControlWidget(rztc, RZTCFG_BTPASSWD));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    // A second CCCHECK= clears a bit in its check box.
    ASSERT_TRUE(sim_->Send("CCCHECK= 2\r\n"));
    ASSERT_TRUE(PumpUntil([] { return CtrlInt(rztc, RZTCFG_CCCHECK) == 0; }));
    // The 2 just sent is binary 10: bit 0 went out, while bit 1 keeps this box on.
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_TEST24H), 1);
}

TEST_F(LoadLimiterConfig, ConverterReadingsBecomeLimitsWithoutSendingAnything) {
    // With the configuration open, a tick asks for the converter readings with "adu"; once it is
    // closed the same tick asks for "aval".
    Tick();
    EXPECT_EQ(sim_->TakeReceived(5), "adu\r\n");
    ASSERT_TRUE(PumpUntil([] { return CtrlInt(rztc, RZTCFG_DMS_ADU_2) == 2345; }));
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_DMS_ADU_1), 1234);
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_ADUMIN_1));
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_ADUMAX_2));
    // Controls count from 1 and parameters from 0: DMS_MIN_1 goes out as MIN0 and DMS_MAX_2 as
    // MAX1. DMS_MAX_1, whose button wasn't clicked, keeps its listed 30000.
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_DMS_MIN_1), 1234);
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_DMS_MAX_2), 2345);
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_DMS_MAX_1), 30000);
    EXPECT_EQ(rztcfg.min0, 100);   // the record follows at the download
    ASSERT_TRUE(sim_->Settle(6));
    EXPECT_EQ(sim_->TakeReceived(0), "");

    // The next download sends both, half a second apart.
    EXPECT_EQ(Download(), "PARAM MIN0 1234\r\nPARAM MAX1 2345\r\nPARAMSUM\r\nisp\r\n");
    // Two PARAM lines at 0.5 s each.
    EXPECT_DOUBLE_EQ(pause_, 1.0);
    EXPECT_EQ(rztcfg.min0, 1234);
}

TEST_F(LoadLimiterConfig, DownloadSendsOnlyTheEditedRowsAndNoPollInBetween) {
    // Even with no row marked, a download ends with PARAMSUM and isp.
    EXPECT_EQ(Download(), "PARAMSUM\r\nisp\r\n");
    EXPECT_EQ(pause_, 0.0);

    Type(rztc, RZTCFG_DMS_EW_1, "250");
    EXPECT_EQ(Download(), "PARAM PHYS0 250.000000\r\nPARAMSUM\r\nisp\r\n");

    // Texts go out cut to the device's fields; the marks of earlier edits stay.
    Type(rztc, RZTCFG_EINHEIT, "Kilogramm");
    Type(rztc, RZTCFG_BTPASSWD, "9876543");
    // The ring's values equal its positions, so index 8 goes out as MODE 8.
    ASSERT_TRUE(tpx::SelectIndexAsUser(rztc, RZTCFG_MODE, 8));
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_CCCHECK));
    // The lines don't follow the order of the edits: EINHEIT was typed before MODE was picked but
    // goes out after it. PHYS0 is sent again because a download doesn't clear marks. Switching the
    // check box off turns the shared value from 3 into 2, and since TEST24H wasn't touched,
    // CCCHECK appears once.
    EXPECT_EQ(Download(),
              "PARAM PHYS0 250.000000\r\nPARAM MODE 8\r\nPARAM BTPASSWD 98765\r\nPARAM EINHEIT Kilogra\r\n"
              "PARAM CCCHECK 2\r\nPARAMSUM\r\nisp\r\n");
    // Five lines took 2.5 s of the clock, five ticks of the poll timer: none of them polled.
    EXPECT_DOUBLE_EQ(pause_, 2.5);
    // The download flag must be down again afterwards.
    EXPECT_EQ(paramdownload, 0);
    EXPECT_STREQ(rztcfg.einheit, "Kilogra");
    EXPECT_EQ(rztcfg.mode, 8);
}

TEST_F(LoadLimiterConfig, SavedFileLoadedBackMarksNothingAndOneEditedFieldSendsOneLine) {
    const fs::path file = dir_ / "anlage.acfg";
    AnswerFileDialog(file);
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_SAVE));
    EXPECT_EQ(popups, (std::vector<std::string>{"Sichern RZT-2271.xx Konfiguration|*.acfg|*.acfg"}));
    // Compared byte for byte, so a change to the simulated listing, the row order, the number
    // format or the line ends also needs a new golden file.
    EXPECT_EQ(ReadFile(file), ReadFile(KOVO_TEST_SOURCE_DIR "/golden/rzt2271.acfg"));

    // The handler appends to this list, so the title of the save dialog would otherwise still be
    // in front.
    popups.clear();
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_LOAD));
    EXPECT_EQ(popups, (std::vector<std::string>{"Laden RZT-2271.xx Konfiguration|*.acfg|*.acfg"}));
    EXPECT_EQ(Download(), "PARAMSUM\r\nisp\r\n");

    // One value edited in the file: one line, and the panel shows it.
    std::string text = ReadFile(file);
    size_t at = text.find("maxtol = 5.5");
    // Has to stop the test here, since replace throws when it is given npos as its position.
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of "maxtol = 5.5", so the line end behind it stays in place.
    text.replace(at, 12, "maxtol = 7.25");
    WriteFile(file, text);
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_LOAD));
    EXPECT_EQ(CtrlNumber(rztc, RZTCFG_MAXTOL), 7.25);
    EXPECT_EQ(Download(), "PARAM MAXTOL 7.250000\r\nPARAMSUM\r\nisp\r\n");
}

TEST_F(LoadLimiterConfig, EditsSavedBeforeADownloadAreStillSent) {
    Type(rztc, RZTCFG_DMS_MINDIGIT_1, "15");
    AnswerFileDialog(dir_ / "a.acfg");
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_SAVE));
    // The file takes the value from the control although nothing was downloaded yet. The line end
    // in the pattern keeps a value such as 150 from matching.
    EXPECT_NE(ReadFile(dir_ / "a.acfg").find("mindigit0 = 15\r\n"), std::string::npos);
    // Saving must not count as sending: if it cleared the mark, the device would never get the 15.
    EXPECT_EQ(Download(), "PARAM MINDIGIT0 15\r\nPARAMSUM\r\nisp\r\n");
}

TEST_F(LoadLimiterConfig, CancelledDialogsAndDamagedFilesLeaveThePanelAsItIs) {
    AnswerFileDialog({});
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_SAVE));
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_LOAD));
    // Looks for any .acfg file, so a cancelled save that wrote under another name would be noticed
    // too.
    for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_NE(entry.path().extension(), ".acfg");

    // Unreadable values keep theirs; a long text is cut to its field; other sections are not read.
    const fs::path file = dir_ / "kaputt.acfg";
    // The lines end in a bare newline here, unlike the CR LF of saved files, and the two texts are
    // still read.
    WriteFile(file, "[RZT-2271]\nmin0 = abc\nphys1 = \nbtpassword = \"0123456789\"\neinheit = \"Tonnen und mehr\"\n"
                    "garbage line\n[OTHER]\nmax0 = 5\n");
    AnswerFileDialog(file);
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_LOAD));
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_DMS_MIN_1), 100);
    EXPECT_EQ(CtrlNumber(rztc, RZTCFG_DMS_EW_2), 4000);
    EXPECT_EQ(CtrlInt(rztc, RZTCFG_DMS_MAX_1), 30000);
    // Seven characters are kept, and the seventh is the blank after "Tonnen"; it also goes out in
    // the PARAM line below.
    EXPECT_EQ(Text(rztc, RZTCFG_EINHEIT), "Tonnen ");
    EXPECT_EQ(Download(), "PARAM BTPASSWD 01234\r\nPARAM EINHEIT Tonnen \r\nPARAMSUM\r\nisp\r\n");
}

TEST_F(LoadLimiterConfig, CcSwitchAndDeviceClock) {
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_CC));
    // Both carriage returns belong to the expected text and count towards the 9 bytes.
    EXPECT_EQ(sim_->TakeReceived(9), "cc 0 1\r\r\n");
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_CC));
    EXPECT_EQ(sim_->TakeReceived(9), "cc 0 0\r\r\n");

    // 01.03.2024 13:45:07: the four-digit field carries the seconds, the year comes last.
    setenv("TZ", "UTC0", 1);
    tzset();
    // The zone has to be UTC by now, or the hour in the command would depend on the machine that
    // runs the test.
    tpx::UseTestClock(1709300707);
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_TIME_DATE));
    EXPECT_EQ(sim_->TakeReceived(28), "time 13 45 0007 01 03 2024\r\n");
}

TEST_F(LoadLimiterConfig, ResourceCarriesTheConfigurationTexts) {
    char text[256] = {0};
    GetPanelAttribute(rztc, ATTR_TITLE, text);
    EXPECT_STREQ(text, "Konfiguration RZT-2271");
    std::vector<ControlText> cases;
    // Buttons hold no value and carry -1 in place of a data type. The double underscore in a label
    // marks the following letter as its shortcut key.
    const struct { int one, two; const char* label; int type; } pairs[] = {
        {RZTCFG_DMS_ADU_1, RZTCFG_DMS_ADU_2, "ADU", VAL_INTEGER},
        {RZTCFG_DMS_MIN_1, RZTCFG_DMS_MIN_2, "MIN", VAL_INTEGER},
        {RZTCFG_ADUMIN_1, RZTCFG_ADUMIN_2, "__Set", -1},
        {RZTCFG_DMS_MAX_1, RZTCFG_DMS_MAX_2, "MAX", VAL_INTEGER},
        {RZTCFG_ADUMAX_1, RZTCFG_ADUMAX_2, "__Set", -1},
        {RZTCFG_DMS_EW_1, RZTCFG_DMS_EW_2, "Endwert", VAL_DOUBLE},
        {RZTCFG_DMS_FAKTOR_1, RZTCFG_DMS_FAKTOR_2, "Lastfaktor", VAL_DOUBLE},
        {RZTCFG_DMS_SPAN_1, RZTCFG_DMS_SPAN_2, "Eingang", VAL_INTEGER},
        {RZTCFG_DMS_TARA_1, RZTCFG_DMS_TARA_2, "Tara", VAL_DOUBLE},
        {RZTCFG_DMS_MINDIGIT_1, RZTCFG_DMS_MINDIGIT_2, "MIN-Digit", VAL_INTEGER},
        {RZTCFG_DMS_MAXDIGIT_1, RZTCFG_DMS_MAXDIGIT_2, "MAX-Digit", VAL_INTEGER},
    };
    for (const auto& p : pairs) {
        cases.push_back({p.one, p.label, p.type});
        cases.push_back({p.two, p.label, p.type});
    }
    cases.insert(cases.end(), {
        {RZTCFG_CC, "CC-Signal", VAL_INTEGER},          {RZTCFG_OUTCFG0, "Relais 1 Funktion", VAL_INTEGER},
        {RZTCFG_OUTCFG1, "Relais 2 Funktion ", VAL_INTEGER}, {RZTCFG_MODE, "Mode", VAL_INTEGER},
        {RZTCFG_MAXTOL, "Maximale Toleranz", VAL_DOUBLE}, {RZTCFG_EINHEIT, "Einheit", VAL_STRING},
        {RZTCFG_BTPASSWD, "Bluetooth Password", VAL_STRING}, {RZTCFG_BTKENNUNG, "Bluetooth Kennung", VAL_STRING},
        {RZTCFG_FILTER, "Filter", VAL_DOUBLE},          {RZTCFG_HYST, "Hysterese", VAL_DOUBLE},
        {RZTCFG_TOTZEIT, "Totzeit", VAL_DOUBLE},        {RZTCFG_TEST24H, "24h Test AUS", VAL_INTEGER},
        {RZTCFG_CCCHECK, "Sensor mit Kalibriercheckprüfung", VAL_INTEGER},
        {RZTCFG_TIME_DATE, "__Zeit/Datum stellen"},     {RZTCFG_DLOAD, "__Download"},
        {RZTCFG_SAVE, "__Sichern"},                     {RZTCFG_LOAD, "__Laden"},
        {RZTCFG_ENDE, "__Ende"},
    });
    ExpectControlTexts(rztc, cases);
    GetCtrlAttribute(rztc, RZTCFG_CC, ATTR_ON_TEXT, text);
    EXPECT_STREQ(text, "On");
    GetCtrlAttribute(rztc, RZTCFG_CC, ATTR_OFF_TEXT, text);
    EXPECT_STREQ(text, "Off");

    // Reads a ring's labels in order and checks on the way that each entry's value equals its
    // position. The value starts at -1, which no position has, so a failed read is noticed.
    auto entries = [](int control) {
        std::vector<std::string> labels;
        int count = 0;
        GetNumListItems(rztc, control, &count);
        for (int i = 0; i < count; ++i) {
            char label[64] = {0};
            int value = -1;
            GetLabelFromIndex(rztc, control, i, label);
            GetValueFromIndex(rztc, control, i, &value);
            EXPECT_EQ(value, i) << label;
            labels.push_back(label);
        }
        return labels;
    };
    // The order matters because the position is the device's value: the listing's mode 5 has to
    // land on "K1_K2".
    EXPECT_EQ(entries(RZTCFG_MODE), (std::vector<std::string>{"K1+K2_TOL", "K1+K2", "K1", "K2", "K1+BT", "K1_K2",
                                                              "K1+K2 SYNC", "K1+K2 K1||K2", "MASTER"}));
    for (int span : {RZTCFG_DMS_SPAN_1, RZTCFG_DMS_SPAN_2})
        EXPECT_EQ(entries(span), (std::vector<std::string>{"1-9mA", "4-20mA", "0-10V", "8-40mA"}));
    for (int out : {RZTCFG_OUTCFG0, RZTCFG_OUTCFG1})
        EXPECT_EQ(entries(out), (std::vector<std::string>{"Überlast", "Schlaffseil"}));

    // Ende closes only the configuration; the live panel polls "aval" again.
    ASSERT_TRUE(tpx::Click(rztc, RZTCFG_ENDE));
    // The handle returns to 0 when the panel closes.
    EXPECT_EQ(rztc, 0);
    Tick();
    EXPECT_EQ(sim_->TakeReceived(6), "aval\r\n");
}

}  // namespace
}  // namespace dorvex_test

namespace dorvex_test {
namespace {

// A device value that none of a ring's entries has is shown as unknown and is never sent back:
// not by a download, not by one of another field; an entry the user picks is sent.
TEST_F(LoadLimiterConfig, RingValuesOutsideTheEntriesShowAsUnknownAndAreNeverSentBack) {
    const struct {
        const char* reply;
        int control;
        const char* shown;
    } cases[] = {
        {"MODE= 12\r\n", RZTCFG_MODE, "unbekannt (12)"},
        {"OUTMODE0= 9\r\n", RZTCFG_OUTCFG0, "unbekannt (9)"},
        {"OUTMODE1= -1\r\n", RZTCFG_OUTCFG1, "unbekannt (-1)"},
    };
    // A listing's values reach the panel with its last line.
    std::string listing;
    for (const auto& c : cases) listing += c.reply;
    // The closing 3 equals what the check boxes already show, so that line marks no row and the
    // downloads below stay free of CCCHECK.
    ASSERT_TRUE(sim_->Send(listing + "CCCHECK= 3\r\n"));
    auto* mode = qobject_cast<QComboBox*>(tpx::ControlWidget(rztc, RZTCFG_MODE));
    ASSERT_NE(mode, nullptr);
    // The three values are applied together, so once this ring has lost its selection the others
    // can be checked without waiting.
    ASSERT_TRUE(PumpUntil([mode] { return mode->currentIndex() == -1; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto* ring = qobject_cast<QComboBox*>(tpx::ControlWidget(rztc, c.control));
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->currentIndex(), -1);
        EXPECT_EQ(ring->placeholderText().toStdString(), c.shown);
        EXPECT_EQ(ring->currentText().toStdString(), "");
        // Starts at 0 so that the -1 checked below can only come from the call.
        int index = 0;
        GetCtrlIndex(rztc, c.control, &index);
        EXPECT_EQ(index, -1);
    }
    ASSERT_TRUE(sim_->Settle(6));
    // Clears what polling may have sent meanwhile, since Download returns unread bytes as well.
    sim_->TakeReceived(0);
    EXPECT_EQ(Download(), "PARAMSUM\r\nisp\r\n");
    Type(rztc, RZTCFG_MAXTOL, "7.5");
    EXPECT_EQ(Download(), "PARAM MAXTOL 7.500000\r\nPARAMSUM\r\nisp\r\n");
    // What the user chooses goes.
    ASSERT_TRUE(tpx::SelectIndexAsUser(rztc, RZTCFG_MODE, 1));
    // Compares just the 11 characters of "PARAM MODE ". MAXTOL is still marked from the step
    // before, but its row comes later, so MODE leads the download.
    EXPECT_EQ(Download().substr(0, 11), "PARAM MODE ");
}

}  // namespace
}  // namespace dorvex_test
