// Gas-flow-meter panel against the simulated meter on a pseudo-terminal: the poll, the
// consumption listing with its day labels (under Berlin time), the spreadsheet export read
// back by a real reader, and the GSM settings with their masked PIN.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <ctime>

#include "dorvex_fixture.h"
#include "terminal/dwn5570_panel.h"
#include "terminal/recordings.h"

namespace dorvex_test {
namespace {

// The three queries that opening the panel sends, in this order. The PIN comes last, so its answer
// marks the end of the opening exchange.
const char* const kOpening = "ver\r\ngsmuse\r\ngsmpin\r\n";

// The fixture opens the gas meter panel on a simulated meter and waits until the opening replies
// have been shown. Replies land in the global record verbrauch, in the controls or in both, so
// tests look at either side. RoundTrip is the fence that proves earlier lines were handled, which
// matters most where nothing is supposed to change. Tests that depend on local dates call
// UseBerlinTime before they set the test clock, and TearDown restores the zone.
class GasMeterPanel : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        // The record is a global that survives a test. The export of a never-read record and the
        // comparison of the whole record both need it to start out as zeros.
        verbrauch = verbrauch_record{};
        WriteFile("dorvex.ini", "[INTERFACE]\nport = 6\n[HARDWARE]\nDWN-5570 = 1\n");
        sim_ = &StartSim(6, ReadFile(KOVO_TEST_SOURCE_DIR "/device_sim/scripts/dwn5570.script"));
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_DWN5570));
        ASSERT_GT(dwn5570, 0);
        ASSERT_EQ(sim_->TakeReceived(std::strlen(kOpening)), kOpening);
        // Waiting for the answer to the last query means that the version and the GSM switch have
        // arrived too, so tests may read them at once.
        ASSERT_TRUE(PumpUntil([] { return Text(DWN5570_GSMPIN) == "4711"; }));
    }
    void TearDown() override {
        // A test may leave a recording running into its own directory, so it is stopped before the
        // base class tears down.
        recordings_stop_all();
        dwn5570 = 0;
        // The zone is touched only if the test changed it.
        if (berlin_) {
            unsetenv("TZ");
            tzset();
        }
        DorvexTest::TearDown();
    }
    // A reply the panel shows in VERSION: everything the meter sent before it has been handled.
    void RoundTrip(const std::string& marker) {
        // The panel shows the second argument and not the "x". The marker must differ from the
        // version text already on show, otherwise the wait ends at once and proves nothing.
        ASSERT_TRUE(sim_->Send("VER x " + marker + "\r\n"));
        ASSERT_TRUE(PumpUntil([&] { return Text(DWN5570_VERSION) == marker; }));
    }
    // Local time is Berlin's; asserts that the zone data resolved rather than falling back to UTC.
    void UseBerlinTime() {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        // Set before the assertions, so TearDown restores the zone even if one of them fails.
        berlin_ = true;
        // A July instant is used because summer time is 7200 s ahead of UTC; a fallback to UTC
        // would give 0 here.
        std::time_t summer = 1719835200;   // 01.07.2024 12:00 UTC
        std::tm tm{};
        ASSERT_NE(localtime_r(&summer, &tm), nullptr);
        ASSERT_EQ(tm.tm_gmtoff, 7200);
        ASSERT_STREQ(tm.tm_zone, "CEST");
    }
    static std::string Text(int control) {
        char text[256] = {0};
        GetCtrlVal(dwn5570, control, text);
        return text;
    }
    static double Number(int control) {
        // None of the tests expects -1, so a failed read cannot pass for a reading.
        double v = -1;
        GetCtrlVal(dwn5570, control, &v);
        return v;
    }
    static std::string Label(int control) {
        char text[256] = {0};
        GetCtrlAttribute(dwn5570, control, ATTR_LABEL_TEXT, text);
        return text;
    }
    static std::vector<std::string> DayLabels() {
        std::vector<std::string> labels;
        for (int control : kDays) labels.push_back(Label(control));
        return labels;
    }
    // Leaves out Return on purpose: the edit stays open with the focus in the field, which the
    // poll test needs. Callers that want the text committed press Return themselves.
    static void Type(int control, const std::string& text) {
        QWidget* w = tpx::ControlWidget(dwn5570, control);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w, QString::fromStdString(text));
    }
    // An empty path leaves the default answer, which stands for a cancelled dialog. The handler
    // stays installed after this function returns, so the path is captured by copy; a reference to
    // the parameter would dangle.
    void ExportTo(const fs::path& file) {
        tpx::SetPopupHandler([&, file](const tpx::PopupRequest& r) {
            // Joined into one string so that a test can compare title, default name and file types
            // in one go.
            popups.push_back(r.title + "|" + r.defaultFileSpec + "|" + r.fileTypeList);
            tpx::PopupAnswer a;
            if (!file.empty()) {
                a.result = VAL_NEW_FILE_SELECTED;
                a.text = file.string();
            }
            return a;
        });
        ASSERT_TRUE(tpx::Click(dwn5570, DWN5570_EXPORT));
    }
    void ReadListing() {
        ASSERT_TRUE(tpx::Click(dwn5570, DWN5570_LESEN));
        // The date is requested after the listing, so once it shows, the listing has been handled
        // too.
        ASSERT_TRUE(PumpUntil([] { return Text(DWN5570_MESSDATE) == "01.03.2024"; }));
    }

    static constexpr int kDays[] = {DWN5570_TAG_1, DWN5570_TAG_2, DWN5570_TAG_3, DWN5570_TAG_4, DWN5570_TAG_5,
                                    DWN5570_TAG_6, DWN5570_TAG_7, DWN5570_TAG_8, DWN5570_TAG_9, DWN5570_TAG_10};
    DeviceSim* sim_ = nullptr;
    bool berlin_ = false;
};

TEST_F(GasMeterPanel, OpeningShowsVersionAndGsmSettingsWithThePinMasked) {
    // The version text joins number and date. Masking affects the display alone: SetUp has already
    // read "4711" from the same control.
    EXPECT_EQ(Text(DWN5570_VERSION), "V2.14 12.01.2024");
    int use = -1;
    GetCtrlVal(dwn5570, DWN5570_GSMUSE, &use);
    EXPECT_EQ(use, 1);
    auto* pin = qobject_cast<QLineEdit*>(tpx::ControlWidget(dwn5570, DWN5570_GSMPIN));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->echoMode(), QLineEdit::Password);

    // The menu item brings the open panel forward without asking again.
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_DWN5570));
    // Without this fence the check below could run before a wrongly repeated query had gone out.
    RoundTrip("again");
    EXPECT_EQ(sim_->Received(), kOpening);
}

TEST_F(GasMeterPanel, PollEverySecondFillsTheMeasuredValuesAndSparesEditsInProgress) {
    // Two kinds of pending edit are set up before the poll: a switch flipped but not sent, and a
    // PIN without its Return. The MVAL answer must fill the measured values and leave both alone.
    ASSERT_TRUE(tpx::Click(dwn5570, DWN5570_GSMUSE));   // 1 -> 0, not sent yet
    Type(DWN5570_GSMPIN, "98");                          // still being typed: it has the focus
    tpx::AdvanceClock(1.0);
    EXPECT_EQ(sim_->TakeReceived(6), "MVAL\r\n");
    // WEG is the seventh and last value of the line, so the six before it are in place.
    ASSERT_TRUE(PumpUntil([] { return Number(DWN5570_WEG) == 3.2; }));
    const struct { int control; double value; } measured[] = {
        {DWN5570_PU, 1.25}, {DWN5570_PD, 0.98}, {DWN5570_TU, 293.15}, {DWN5570_TD, 291.4},
        {DWN5570_QN, 12.5}, {DWN5570_P3, 0.75}, {DWN5570_WEG, 3.2},
    };
    for (const auto& m : measured) EXPECT_EQ(Number(m.control), m.value) << m.control;
    int use = -1;
    GetCtrlVal(dwn5570, DWN5570_GSMUSE, &use);
    EXPECT_EQ(use, 0);
    // Read from the widget itself, because the text has not been committed with Return.
    EXPECT_EQ(qobject_cast<QLineEdit*>(tpx::ControlWidget(dwn5570, DWN5570_GSMPIN))->text(), "98");

    // Six values are not a reading; seven are.
    ASSERT_TRUE(sim_->Send("MVAL 9 9 9 9 9 9\r\n"));
    RoundTrip("six");
    EXPECT_EQ(Number(DWN5570_PU), 1.25);
    ASSERT_TRUE(sim_->Send("MVAL 9 9 9 9 9 9 7\r\n"));
    ASSERT_TRUE(PumpUntil([] { return Number(DWN5570_WEG) == 7; }));
    EXPECT_EQ(Number(DWN5570_PU), 9);

    // Setzen sends what the user set.
    QTest::keyClick(tpx::ControlWidget(dwn5570, DWN5570_GSMPIN), Qt::Key_Return);
    ASSERT_TRUE(tpx::Click(dwn5570, DWN5570_SENDEN));
    EXPECT_EQ(sim_->TakeReceived(20), "gsmuse 0\r\ngsmpin 98\r\n");
}

TEST_F(GasMeterPanel, SetzenTakesEveryControlIntoItsField) {
    // A field that differs from what its control shows (a reading not yet shown) takes the shown value.
    const double shown = Number(DWN5570_VALL);
    // The offset makes record and control differ whatever the control shows, so equality
    // afterwards proves that the click copied from the control into the record.
    verbrauch.gesamt = shown + 1.5;
    ASSERT_TRUE(tpx::Click(dwn5570, DWN5570_SENDEN));
    EXPECT_EQ(verbrauch.gesamt, shown);
}

TEST_F(GasMeterPanel, NoPollWhileTheModemDials) {
    // A non-zero modemstatus suspends the poll without stopping its timer: after the return to 0
    // the next second brings one MVAL. The complete traffic at the end shows that the first second
    // sent none.
    modemstatus = 1;
    tpx::AdvanceClock(1.0);
    ASSERT_TRUE(sim_->Settle(6));
    modemstatus = 0;
    tpx::AdvanceClock(1.0);
    EXPECT_EQ(sim_->TakeReceived(6), "MVAL\r\n");
    EXPECT_EQ(sim_->Received(), std::string(kOpening) + "MVAL\r\n");
}

TEST_F(GasMeterPanel, SetzenSendsThePinAsTypedCutToItsFieldAndNeverStoresIt) {
    // The PIN is text: an empty one is still sent, "0815" keeps its leading zero, and fifteen
    // digits are cut to the eleven the field holds.
    const struct { const char* typed; const char* line; } cases[] = {
        {"", "gsmpin \r\n"},
        {"0815", "gsmpin 0815\r\n"},
        {"123456789012345", "gsmpin 12345678901\r\n"},
    };
    for (const auto& c : cases) {
        Type(DWN5570_GSMPIN, c.typed);
        // Typing nothing leaves the old text merely selected, so the empty case needs Delete to
        // remove it.
        if (!*c.typed) QTest::keyClick(tpx::ControlWidget(dwn5570, DWN5570_GSMPIN), Qt::Key_Delete);
        QTest::keyClick(tpx::ControlWidget(dwn5570, DWN5570_GSMPIN), Qt::Key_Return);
        ASSERT_TRUE(tpx::Click(dwn5570, DWN5570_SENDEN));
        std::string expected = std::string("gsmuse 1\r\n") + c.line;
        EXPECT_EQ(sim_->TakeReceived(expected.size()), expected) << c.typed;
    }
    // Closing the main window ends the program the way a user would, so the ini file is checked in
    // its final state.
    ASSERT_TRUE(tpx::CloseByUser(mainpanel));
    std::string ini = ReadFile("dorvex.ini");
    // Rules out an empty file, in which the two searches below would find nothing either.
    ASSERT_NE(ini.find("[INTERFACE]"), std::string::npos);
    EXPECT_EQ(ini.find("12345678901"), std::string::npos);
    EXPECT_EQ(ini.find("4711"), std::string::npos);
}

// The panel gets the PIN the meter reports; the recording and the display get one "*".
TEST_F(GasMeterPanel, ReportedPinReachesThePanelButNeitherRecordingNorDisplay) {
    const fs::path recording = dir_ / "aufz.txt";
    tpx::SetPopupHandler([&](const tpx::PopupRequest&) {
        return tpx::PopupAnswer{VAL_NEW_FILE_SELECTED, recording.string()};
    });
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_AUFZ));
    // The line arrives in pieces that split the keyword, the PIN and the line end, so masking has
    // to work across reads. The second argument "99" must vanish as well: one star replaces
    // everything after the keyword.
    for (const char* part : {"GSM", "PIN 08", "15 99\r", "\nGSMUSE 0\r\n"}) ASSERT_TRUE(sim_->Send(part));
    RoundTrip("pin");
    EXPECT_EQ(Text(DWN5570_GSMPIN), "0815");
    EXPECT_EQ(ReadFile(recording), "GSMPIN *\r\nGSMUSE 0\r\nVER x pin\r\n");
    std::string shown = TerminalText();
    EXPECT_NE(shown.find("GSMPIN *"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("0815"), std::string::npos) << shown;
    // 4711 came in while the panel was opening, before the recording began, and must be masked on
    // the display too.
    EXPECT_EQ(shown.find("4711"), std::string::npos) << shown;
}

TEST_F(GasMeterPanel, ListingAppearsAtEndshowAndDaysStepBackByCalendarDay) {
    UseBerlinTime();
    tpx::UseTestClock(1709297107);   // 01.03.2024 13:45:07 CET
    ASSERT_TRUE(tpx::Click(dwn5570, DWN5570_LESEN));
    const std::string request = "SHOW\r\r\n\rDATE\r\r\n";
    EXPECT_EQ(sim_->TakeReceived(request.size()), request);
    ASSERT_TRUE(PumpUntil([] { return Text(DWN5570_MESSDATE) == "01.03.2024"; }));
    EXPECT_EQ(Text(DWN5570_MESSTIME), "13:45:07");
    // Both ends of each series are sampled, so a list shifted by one would show up at the first or
    // the last control.
    const struct { int control; double value; } shown[] = {
        {DWN5570_VALL, 123456.5},     {DWN5570_VJAHR, 2345.25},     {DWN5570_VLJAHR, 9876.125},
        {DWN5570_VMONAT_1, 100.5},    {DWN5570_VMONAT_12, 1206},    {DWN5570_TAG_1, 10.5},
        {DWN5570_TAG_10, 19.5},       {DWN5570_VSTUNDE_1, 0.25},    {DWN5570_VSTUNDE_24, 23.25},
        {DWN5570_MAXSTUNDE, 3.5},     {DWN5570_MAXTAG, 80.75},      {DWN5570_MAXMONAT, 2500},
    };
    for (const auto& s : shown) EXPECT_EQ(Number(s.control), s.value) << s.control;
    // Ten labels count back from the reading's own date and pass 29.02, as 2024 is a leap year.
    EXPECT_EQ(DayLabels(), (std::vector<std::string>{
                               "Verbrauch 01.03.2024", "Verbrauch 29.02.2024", "Verbrauch 28.02.2024",
                               "Verbrauch 27.02.2024", "Verbrauch 26.02.2024", "Verbrauch 25.02.2024",
                               "Verbrauch 24.02.2024", "Verbrauch 23.02.2024", "Verbrauch 22.02.2024",
                               "Verbrauch 21.02.2024"}));

    // A listing's values wait for its end.
    ASSERT_TRUE(sim_->Send("STARTSHOW\r\nVERBR_ALL 5\r\nVERBR_TAG 9 6\r\n"));
    RoundTrip("mid");
    EXPECT_EQ(Number(DWN5570_VALL), 123456.5);
    ASSERT_TRUE(sim_->Send("ENDSHOW\r\n"));
    ASSERT_TRUE(PumpUntil([] { return Number(DWN5570_VALL) == 5; }));
    EXPECT_EQ(Number(DWN5570_TAG_10), 6);
}

// Readings around both changes of Berlin's clock in 2024: spring (31.03, 23 hours) and
// autumn (27.10, 25 hours). Stepping back 86400 s would skip 31.03 in the first and
// repeat 27.10 in the second.
TEST_F(GasMeterPanel, DayLabelsCrossDaylightSavingChangesWithoutSkipOrRepeat) {
    UseBerlinTime();
    // Times close to midnight expose the fault. 24 hours before 00:30 CEST on 01.04 it is 23:30
    // CET on 30.03, so 31.03 would be missing; 48 hours before 23:30 CET on 28.10 it is 00:30 CEST
    // on 27.10, so that day would appear twice. The third case sits exactly on midnight.
    const struct { double clock; const char* reply; std::vector<std::string> days; } cases[] = {
        {1711924200, "DATE: 00:30:00 01.04.2024",   // 01.04.2024 00:30 CEST
         {"01.04", "31.03", "30.03", "29.03", "28.03", "27.03", "26.03", "25.03", "24.03", "23.03"}},
        {1730154600, "DATE: 23:30:00 28.10.2024",   // 28.10.2024 23:30 CET
         {"28.10", "27.10", "26.10", "25.10", "24.10", "23.10", "22.10", "21.10", "20.10", "19.10"}},
        {1730070000, "DATE: 00:00:00 28.10.2024",   // 28.10.2024 00:00 CET
         {"28.10", "27.10", "26.10", "25.10", "24.10", "23.10", "22.10", "21.10", "20.10", "19.10"}},
    };
    for (const auto& c : cases) {
        tpx::UseTestClock(c.clock);
        ASSERT_TRUE(sim_->Send(std::string(c.reply) + "\r\n"));
        // Fifteen characters precede the date: "DATE: " is six, the time eight, plus one blank.
        std::string date = std::string(c.reply).substr(15);
        ASSERT_TRUE(PumpUntil([&] { return Text(DWN5570_MESSDATE) == date; }));
        std::vector<std::string> expected;
        for (const auto& d : c.days) expected.push_back("Verbrauch " + d + ".2024");
        EXPECT_EQ(DayLabels(), expected) << c.reply;
    }

    // A date that does not read as day.month.year leaves the labels; one argument changes nothing.
    std::vector<std::string> before = DayLabels();
    // The first line is stored and shown as text although no date can be read from it. The second
    // has a time but no date and is dropped whole, so the time stays 12:00:00.
    ASSERT_TRUE(sim_->Send("DATE: 12:00:00 heute\r\nDATE: 11:11:11\r\n"));
    RoundTrip("date");
    EXPECT_EQ(Text(DWN5570_MESSDATE), "heute");
    EXPECT_EQ(Text(DWN5570_MESSTIME), "12:00:00");
    EXPECT_EQ(DayLabels(), before);
}

TEST_F(GasMeterPanel, ShortOrOutOfRangeRepliesChangeNothingAndLongTextsAreCut) {
    // Indices start at 0, so 12, 10 and 24 lie one past the end of months, days and hours. "x"
    // must not be read as 0, which would write the first month. The closing line uses the highest
    // valid hour and shows that its neighbours were refused for their content.
    ASSERT_TRUE(sim_->Send("VERBR_MONAT 12 5\r\nVERBR_MONAT -1 5\r\nVERBR_MONAT x 5\r\nVERBR_MONAT 3\r\n"
                           "VERBR_TAG 10 5\r\nVERBR_STUNDE 24 5\r\nVERBR_ALL\r\nVERBR_MAXTAG\r\nGSMUSE\r\n"
                           "GSMPIN\r\nDATE:\r\nMVAL 1 2 3 4 5 6\r\nVERBR_STUNDE 23 8.5\r\n"));
    RoundTrip("short");
    verbrauch_record expected{};
    // The record is not quite empty: the opening replies left the switch at 1 and the PIN at 4711.
    // The comparison covers whole arrays, including the bytes behind the PIN's end.
    expected.gsmuse = 1;
    std::strcpy(expected.gsmpin, "4711");
    expected.stunde[23] = 8.5;
    EXPECT_EQ(std::memcmp(&verbrauch, &expected, sizeof expected), 0);

    const std::string time(40, 't'), date(100, 'd');
    ASSERT_TRUE(sim_->Send("GSMPIN 123456789012345\r\nDATE: " + time + " " + date + "\r\n"));
    RoundTrip("long");
    EXPECT_STREQ(verbrauch.gsmpin, "12345678901");
    // One character of each field is kept for the terminating null, hence the size minus one.
    EXPECT_EQ(verbrauch.zeit, time.substr(0, DWN5570_TIME_SIZE - 1));
    EXPECT_EQ(verbrauch.datum, date.substr(0, DWN5570_DATE_SIZE - 1));
    EXPECT_EQ(Text(DWN5570_MESSDATE), date.substr(0, DWN5570_DATE_SIZE - 1));
}

TEST_F(GasMeterPanel, ExportWritesFiftySixRowsWithTheDayDates) {
    UseBerlinTime();
    // The exported rows carry day dates, so clock and zone are fixed and the listing is read
    // before the file is compared.
    tpx::UseTestClock(1709297107);
    ReadListing();
    ExportTo(dir_ / "verbrauch.xls");
    EXPECT_EQ(popups, (std::vector<std::string>{"^Verbrauchsdaten exportieren|*.XLS|*.XLS"}));
    EXPECT_EQ(ReadFile(dir_ / "verbrauch.xls"), ReadFile(KOVO_TEST_SOURCE_DIR "/golden/dwn5570_export.xls"));
    // The byte comparison pins the format; reading the cells back shows that a spreadsheet reader
    // gets the intended contents from it.
    EXPECT_EQ(ReadXlsCells(dir_ / "verbrauch.xls"), ReadFile(KOVO_TEST_SOURCE_DIR "/golden/dwn5570_export.txt"));
}

TEST_F(GasMeterPanel, ExportOfANeverReadRecordHasZerosAndCancelWritesNothing) {
    // The cancelled run comes first, while the directory holds no export that could hide a stray
    // file.
    ExportTo({});
    for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_NE(entry.path().extension(), ".xls");

    ExportTo(dir_ / "leer.xls");
    std::istringstream cells(ReadXlsCells(dir_ / "leer.xls"));
    std::string line;
    int numbers = 0, lastRow = -1;
    while (std::getline(cells, line)) {
        // Each cell line starts with its row number, and stoi stops at the comma behind it. Rows
        // count from 0, so a last row of 55 means 56 rows.
        lastRow = std::stoi(line);
        if (line.find(",number,") == std::string::npos) continue;
        ++numbers;
        EXPECT_EQ(line.substr(line.rfind(',')), ",0.0") << line;
    }
    // Agrees with the consumption values on the panel: 3 totals, 12 months, 10 days, 24 hours and
    // 3 maxima make 52.
    EXPECT_EQ(numbers, 52);
    EXPECT_EQ(lastRow, 55);
}

TEST_F(GasMeterPanel, ResourceCarriesTheMeterTexts) {
    char text[256] = {0};
    GetPanelAttribute(dwn5570, ATTR_TITLE, text);
    EXPECT_STREQ(text, "Gasdurchflussmesser");
    std::vector<ControlText> cases = {
        {DWN5570_PU, "pu [bar]"},          {DWN5570_PD, "pd [bar]"},
        {DWN5570_TU, "tu [K]"},            {DWN5570_TD, "td [K]"},
        {DWN5570_QN, "qn [Nm³/h]"},        {DWN5570_P3, "P3 [bar]"},
        {DWN5570_WEG, "Weg [mm]"},         {DWN5570_VALL, "Verbrauch gesamt"},
        {DWN5570_VJAHR, "Verbrauch aktuelles Jahr"}, {DWN5570_VLJAHR, "Verbrauch letztes Jahr"},
        {DWN5570_MAXSTUNDE, "max. Stundenverbrauch"}, {DWN5570_MAXTAG, "max. Tagesverbrauch"},
        {DWN5570_MAXMONAT, "max. Monatsverbrauch"},
    };
    const char* months[] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    const int monthControls[] = {DWN5570_VMONAT_1, DWN5570_VMONAT_2, DWN5570_VMONAT_3,  DWN5570_VMONAT_4,
                                 DWN5570_VMONAT_5, DWN5570_VMONAT_6, DWN5570_VMONAT_7,  DWN5570_VMONAT_8,
                                 DWN5570_VMONAT_9, DWN5570_VMONAT_10, DWN5570_VMONAT_11, DWN5570_VMONAT_12};
    for (int i = 0; i < 12; ++i) cases.push_back({monthControls[i], std::string("Verbrauch ") + months[i]});
    const char* days[] = {"akt. Tag", "Gestern", "Vorgestern"};
    // These are the relative names the panel has before any reading; a DATE reply replaces them
    // with calendar dates. From the fourth day on the index itself is the distance, so i = 3 gives
    // "Verbrauch vor 3 Tagen".
    for (int i = 0; i < 10; ++i)
        cases.push_back({kDays[i], i < 3 ? std::string("Verbrauch ") + days[i]
                                         : "Verbrauch vor " + std::to_string(i) + " Tagen"});
    for (int i = 0; i < 24; ++i)
        cases.push_back({DWN5570_VSTUNDE_1 + (DWN5570_VSTUNDE_2 - DWN5570_VSTUNDE_1) * i, "Stunde " + std::to_string(i)});
    // Runs before the insert below, so it types just the numeric controls gathered so far; the
    // entries added afterwards keep their own types.
    for (auto& c : cases) c.type = VAL_DOUBLE;
    cases.insert(cases.end(), {
        {DWN5570_MESSDATE, "Abfragedatum", VAL_STRING}, {DWN5570_MESSTIME, "Abfragezeit", VAL_STRING},
        {DWN5570_GSMUSE, "GSM Modem verwenden", VAL_INTEGER}, {DWN5570_GSMPIN, "GSM Pin", VAL_STRING},
        {DWN5570_VERSION, "FW"},             {DWN5570_LESEN, "__Daten lesen"},
        {DWN5570_EXPORT, "__Daten sichern"}, {DWN5570_SENDEN, "Setzen"},
        {DWN5570_ENDE, "__OK"},
    });
    ExpectControlTexts(dwn5570, cases);
    double interval = 0;
    GetCtrlAttribute(dwn5570, DWN5570_TIMER, ATTR_INTERVAL, &interval);
    EXPECT_EQ(interval, 1.0);
    // The count leaves out the closing MENU_END row, which the loop needs in order to stop.
    int rows = 0;
    while (dwn5570fkt_menu[rows].kind != MENU_END) ++rows;
    EXPECT_EQ(rows, 16);

    ASSERT_TRUE(tpx::Click(dwn5570, DWN5570_ENDE));
    EXPECT_EQ(dwn5570, 0);
}

}  // namespace
}  // namespace dorvex_test
