// Load-limiter live panel against the simulated RZT-2271 on a pseudo-terminal: the opening
// requests and the parameter listing, the poll with its formatted values, relays, errors and
// events, the strip chart, the decimals per range, and the resource's texts.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QLineEdit>
#include <QTest>

#include <cmath>
#include <limits>

#include "rzt_fixture.h"
#include "terminal/recordings.h"

namespace dorvex_test {
namespace {

using LoadLimiterPanel = LoadLimiterTest;

// SetUp has already waited for the end of the listing, so the three parallel records, for values,
// lower limits and upper limits, are complete here. Each listing line carries a value followed by
// its two limits.
TEST_F(LoadLimiterPanel, OpeningReadsTheListingIntoTheRecordWithItsLimits) {
    // Multiplying by 1.0 turns the integer fields into doubles, so fields of both kinds fit one
    // table. The rows of expected below must stay in the same order, as they are matched by index.
    const struct { const char* name; double value, min, max; } fields[] = {
        {"min0", 1.0 * rztcfg.min0, 1.0 * rztcfg_min.min0, 1.0 * rztcfg_max.min0},
        {"max1", 1.0 * rztcfg.max1, 1.0 * rztcfg_min.max1, 1.0 * rztcfg_max.max1},
        {"phys0", rztcfg.phys0, rztcfg_min.phys0, rztcfg_max.phys0},
        {"fakt1", rztcfg.fakt1, rztcfg_min.fakt1, rztcfg_max.fakt1},
        {"mode", 1.0 * rztcfg.mode, 1.0 * rztcfg_min.mode, 1.0 * rztcfg_max.mode},
        {"totzeit", rztcfg.totzeit, rztcfg_min.totzeit, rztcfg_max.totzeit},
        {"outcfg1", 1.0 * rztcfg.outcfg1, 1.0 * rztcfg_min.outcfg1, 1.0 * rztcfg_max.outcfg1},
    };
    const struct { double value, min, max; } expected[] = {
        {100, 0, 1000}, {31000, 1000, 32767}, {100, 0, 10000}, {1, 0.5, 10}, {5, 0, 8}, {2, 0, 60}, {1, 0, 1},
    };
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(fields[i].value, expected[i].value) << fields[i].name;
        EXPECT_EQ(fields[i].min, expected[i].min) << fields[i].name;
        EXPECT_EQ(fields[i].max, expected[i].max) << fields[i].name;
    }
    EXPECT_STREQ(rztcfg.btpassword, "12345");
    EXPECT_STREQ(rztcfg.einheit, "kg");
    EXPECT_STREQ(rztcfg.btkennung, "A");
    EXPECT_EQ(rztcfg.cccheck, 3);
    // The decimals follow from a channel's range, its physical end value times its factor. The
    // range 100 gives two decimals and 4000 gives none.
    EXPECT_EQ(stellen[0], 2);   // 100 x 1
    EXPECT_EQ(stellen[1], 0);   // 4000 x 1

    // The menu item brings the open panel forward without asking again; RESET asks again.
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_RZT2271));
    RoundTrip("again");
    // Received returns all that has been sent since the start, including what was already taken.
    // It still equals the opening requests, so the menu click sent nothing.
    EXPECT_EQ(sim_->Received(), kOpening);
    // A RESET line from the device makes the program repeat both requests, the version and the
    // whole listing.
    ASSERT_TRUE(sim_->Send("RESET\r\n"));
    EXPECT_EQ(sim_->TakeReceived(std::strlen(kOpening)), kOpening);
}

TEST_F(LoadLimiterPanel, ParameterReplyWithOneArgumentKeepsTheLimitsAndTextsAreCutToTheirFields) {
    // The lines carry one, two or no arguments. MIN0 changes the value and keeps 0 and 1000 as
    // limits, MAXTOL changes value and lower limit and keeps the upper 100, and the empty FILTER
    // leaves the stored 0.5. The texts are cut to seven characters for the unit, five for the
    // password and one for the identifier.
    ASSERT_TRUE(sim_->Send("MIN0= 7\r\nMAXTOL= 9.25 1\r\nEINHEIT= Kilogramm\r\nBTPASSWD= 9876543\r\n"
                           "BTKENN= XYZ\r\nFILTER=\r\n"));
    RoundTrip("one");
    EXPECT_EQ(rztcfg.min0, 7);
    EXPECT_EQ(rztcfg_min.min0, 0);
    EXPECT_EQ(rztcfg_max.min0, 1000);
    EXPECT_EQ(rztcfg.maxtol, 9.25);
    EXPECT_EQ(rztcfg_min.maxtol, 1);
    EXPECT_EQ(rztcfg_max.maxtol, 100);
    EXPECT_STREQ(rztcfg.einheit, "Kilogra");
    EXPECT_STREQ(rztcfg.btpassword, "98765");
    EXPECT_STREQ(rztcfg.btkennung, "X");
    EXPECT_EQ(rztcfg.filter, 0.5);
}

TEST_F(LoadLimiterPanel, PollShowsTheLiveValuesWithTheChannelsDecimals) {
    Tick();
    EXPECT_EQ(sim_->TakeReceived(6), "aval\r\n");
    // The error code serves as the sign that the poll's reply has been handled; the other fields
    // are read after it.
    ASSERT_TRUE(PumpUntil([] { return Text(rzttab1, RZTTAB1_ERROR) == "0"; }));
    // Channel 1 is shown with two decimals and channel 2 with none, as their ranges of 100 and
    // 4000 give. Load and thresholds appear with two.
    const struct { int control; const char* shown; } values[] = {
        {RZT2271_SUMME, "1234.50"},          {RZT2271_SUMME_RELA, "234.50"},
        {RZT2271_SENSOR_1, "600.25"},        {RZT2271_SENSOR_RELA_1, "100.25"},
        {RZT2271_SENSOR_2, "634"},           {RZT2271_SENSOR_RELA_2, "134"},
        {RZT2271_SCHWELLE_1, "3000.00"},     {RZT2271_SCHWELLE_RELA_1, "2000.00"},
        {RZT2271_SCHWELLE_2, "3500.00"},     {RZT2271_SCHWELLE_RELA_2, "2500.00"},
        {RZT2271_TOLERANZ, "OK 12.5 %"},
    };
    for (const auto& v : values) EXPECT_EQ(Text(rzt, v.control), v.shown) << v.control;
    EXPECT_EQ(CtrlInt(rzt, RZT2271_RELAIS_1), 1);
    EXPECT_EQ(CtrlInt(rzt, RZT2271_RELAIS_2), 0);
    EXPECT_EQ(Text(rzttab1, RZTTAB1_ERROR_TXT), "NO Error       ");

    // What is not a number is shown as received; a missing argument reads NO.
    ASSERT_TRUE(sim_->Send("VAL LOAD 0 ---- 1e3\r\nVAL SENSOR 2 12abc\r\n"));
    RoundTrip("text");
    EXPECT_EQ(Text(rzt, RZT2271_SUMME), "----");
    EXPECT_EQ(Text(rzt, RZT2271_SUMME_RELA), "1000.00");
    EXPECT_EQ(Text(rzt, RZT2271_SENSOR_2), "12abc");
    EXPECT_EQ(Text(rzt, RZT2271_SENSOR_RELA_2), "NO");

    // Only "aval" while the configuration panel is closed, and nothing else.
    Tick();
    EXPECT_EQ(sim_->TakeReceived(6), "aval\r\n");
    ASSERT_TRUE(sim_->Settle(6));
    // Comparing everything sent since the start also rules out extra commands between the two
    // polls.
    EXPECT_EQ(sim_->Received(), std::string(kOpening) + "aval\r\naval\r\n");
}

TEST_F(LoadLimiterPanel, ErrorCodesListTheTextsOfTheirSetBits) {
    // The code is hexadecimal, and each set bit adds one text, lowest bit first. For example, 5 is
    // bits 0 and 2 and lists POS1 and POS3, and 1020000 is bits 17 and 24. A code of zero gives a
    // single text without a line end.
    const struct { const char* code; const char* text; } cases[] = {
        {"0", "NO Error       "},
        {"5", "REL CENTR POS1 \rREL CENTR POS3 \r"},
        {"80000000", "---------------\r"},
        {"1020000", "PARAM CHECKSUM \rNET Error      \r"},
        {"ffffffffff", nullptr},   // wider than 32 bits: the 32 low bits
        {"0x0", "NO Error       "},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sim_->Send(std::string("VAL ERROR 1 ") + c.code + "\r\n"));
        RoundTrip(c.code);
        EXPECT_EQ(Text(rzttab1, RZTTAB1_ERROR), c.code);
        std::string text = Text(rzttab1, RZTTAB1_ERROR_TXT);
        if (c.text) {
            EXPECT_EQ(text, c.text) << c.code;
        } else {
            // The ten digits stand for 40 set bits, of which the low 32 remain, so all 32 texts
            // are listed. Each is padded to 15 characters and ends with a carriage return, hence
            // the 16 characters compared next.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 32) << text;
            EXPECT_EQ(text.substr(0, 16), "REL CENTR POS1 \r");
        }
        // Each text ends its own line in the box.
        int lines = 0;
        GetNumTextBoxLines(rzttab1, RZTTAB1_ERROR_TXT, &lines);
        // The carriage return after the last text opens one more, empty line. Code 5 thus has two
        // returns and three lines, and code 0 has one line.
        EXPECT_EQ(lines, static_cast<int>(std::count(text.begin(), text.end(), '\r')) + 1) << c.code;
    }
}

TEST_F(LoadLimiterPanel, StartedChartPlotsEveryHandledLineAndSkipsIgnoredOnes) {
    ShowPage(1);
    // The chart's y axis runs from 0 to the scale, its traces fat in the configured colours.
    int scaling = -1;
    double lo = -1, hi = -1;
    GetAxisScalingMode(rzttab2, RZTTAB2_OSZI, VAL_LEFT_YAXIS, &scaling, &lo, &hi);
    EXPECT_EQ(scaling, VAL_MANUAL);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 4000.0);
    // Trace numbers start at 1 and the array at 0. The order is load, channels 1 and 2, thresholds
    // 1 and 2, relays 1 and 2.
    const int colours[] = {16711680, 255, 65280, 65535, 16711935, 128, 32768};
    for (int t = 1; t <= 7; ++t) {
        int colour = -1, style = -1;
        GetTraceAttribute(rzttab2, RZTTAB2_OSZI, t, ATTR_TRACE_COLOR, &colour);
        GetTraceAttribute(rzttab2, RZTTAB2_OSZI, t, ATTR_PLOT_STYLE, &style);
        EXPECT_EQ(colour, colours[t - 1]) << t;
        EXPECT_EQ(style, VAL_FAT_LINE) << t;
    }

    // Plotting starts off.
    ASSERT_TRUE(sim_->Send("VAL LOAD 0 1000 0\r\n"));
    RoundTrip("off");
    EXPECT_TRUE(tpx::GraphPlots(rzttab2, RZTTAB2_OSZI)[0].ys.empty());

    ASSERT_TRUE(tpx::Click(rzttab2, RZTTAB2_STARTGRAPH));
    // Each handled line adds one point to all seven traces, repeating the last value of those it
    // does not concern. Eight lines, three of them ignored, therefore give five points. The load
    // 1500.75 is plotted without its fraction.
    const std::string lines =
        "VAL LOAD 0 1500.75 0\r\n"            // point 1: trace 1 = 1500
        "VAL SENSOR 1 700 0\r\n"              // point 2: trace 2 = 700
        "VAL THRES 3 9999 0\r\n"              // ignored
        "VAL SENSOR 0 9999 0\r\n"             // ignored
        "VAL THRES 2 3500 0\r\n"              // point 3: trace 5 = 3500
        "VAL STATUS 0 Ch1 ON Ch2 OFF\r\n"     // point 4: traces 6, 7 = 1000, 0
        "VAL UNKNOWN 1 2 3\r\n"               // ignored
        "VAL STATUS 0 OUT\r\n";               // point 5: LEDs off, traces kept
    ASSERT_TRUE(sim_->Send(lines));
    RoundTrip("on");
    auto traces = tpx::GraphPlots(rzttab2, RZTTAB2_OSZI);
    ASSERT_EQ(traces.size(), 7u);
    // The traces a line has not reached yet start at 0 because the fixture clears rzt_graphval
    // before opening the panel. Trace 6 rises to 1000 at point 4, a quarter of the scale of 4000,
    // and keeps it at point 5.
    const std::vector<double> expected[] = {
        {1500, 1500, 1500, 1500, 1500}, {0, 700, 700, 700, 700},     {0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},                {0, 0, 3500, 3500, 3500},    {0, 0, 0, 1000, 1000},
        {0, 0, 0, 0, 0},
    };
    for (int t = 0; t < 7; ++t) EXPECT_EQ(traces[t].ys, expected[t]) << "trace " << t + 1;
    // No line for threshold 1 or channel 2 was sent, so these fields must be empty; the lines with
    // the numbers 3 and 0 must not have landed in them.
    EXPECT_EQ(Text(rzt, RZT2271_SCHWELLE_1), "");
    EXPECT_EQ(Text(rzt, RZT2271_SENSOR_2), "");
    EXPECT_EQ(CtrlInt(rzt, RZT2271_RELAIS_1), 0);
    EXPECT_EQ(CtrlInt(rzt, RZT2271_RELAIS_2), 0);

    // Halt stops plotting; clear empties the chart and leaves the switch as it is.
    ASSERT_TRUE(tpx::Click(rzttab2, RZTTAB2_HALTGRAPH));
    ASSERT_TRUE(sim_->Send("VAL LOAD 0 1 0\r\n"));
    RoundTrip("halt");
    // The chart keeps its five points after Halt; the load line sent afterwards adds none.
    EXPECT_EQ(tpx::GraphPlots(rzttab2, RZTTAB2_OSZI)[0].ys.size(), 5u);
    ASSERT_TRUE(tpx::Click(rzttab2, RZTTAB2_CLRGRAPH));
    EXPECT_TRUE(tpx::GraphPlots(rzttab2, RZTTAB2_OSZI)[0].ys.empty());
    EXPECT_EQ(rztgraph, 0);
}

TEST_F(LoadLimiterPanel, RelayStatusSetsLedsAndQuarterScaleTraces) {
    ShowPage(1);
    ASSERT_TRUE(tpx::Click(rzttab2, RZTTAB2_STARTGRAPH));
    // The order matters for the last case: a status without channel words switches both LEDs off
    // but leaves the trace values as they were, so 1000 and 1000 come from the case before it. An
    // active relay is drawn at 4000 / 4 = 1000.
    const struct { const char* args; int led1, led2; double trace6, trace7; } cases[] = {
        {"Ch1 ON Ch2 OFF", 1, 0, 1000, 0},
        {"Ch1 OFF Ch2 ON", 0, 1, 0, 1000},
        {"Ch1 WARN Ch2 X", 1, 1, 1000, 1000},   // any word but OFF is on
        {"OUT", 0, 0, 1000, 1000},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sim_->Send(std::string("VAL STATUS 0 ") + c.args + "\r\n"));
        RoundTrip(c.args);
        EXPECT_EQ(CtrlInt(rzt, RZT2271_RELAIS_1), c.led1) << c.args;
        EXPECT_EQ(CtrlInt(rzt, RZT2271_RELAIS_2), c.led2) << c.args;
        EXPECT_EQ(rzt_graphval[5], c.trace6) << c.args;
        EXPECT_EQ(rzt_graphval[6], c.trace7) << c.args;
    }
    char text[16] = {0};
    GetCtrlAttribute(rzt, RZT2271_RELAIS_1, ATTR_ON_TEXT, text);
    EXPECT_STREQ(text, "ON");
    GetCtrlAttribute(rzt, RZT2271_RELAIS_2, ATTR_OFF_TEXT, text);
    EXPECT_STREQ(text, "OFF");
}

TEST(LoadLimiterDecimals, RangeGivesTheDecimals) {
    // The regular cases fit the smallest number of decimals that brings the range, multiplied by
    // that power of ten, to at least 4000. With 100, one decimal gives 1000 and two give 10000, so
    // the answer is 2; 3900 needs 1. Zero, negative, infinite and undefined ranges give 0, and the
    // result is capped at 15.
    const struct { double range; int decimals; } cases[] = {
        {4000, 0}, {40000, 0}, {400, 1}, {40, 2}, {4, 3}, {100, 2}, {3900, 1}, {0, 0}, {-40, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0},
        {1e-300, 15},   // a tiny range does not make the field endless
    };
    for (const auto& c : cases) EXPECT_EQ(get_stellen(c.range), c.decimals) << c.range;
}

TEST_F(LoadLimiterPanel, NewRangesChangeTheDecimalsAtTheNextCccheck) {
    // New ranges alone do not change the display: the value sent right behind them still appears
    // with the two decimals in force before.
    ASSERT_TRUE(sim_->Send("PHYS0= 400\r\nFAKT1= 0.01\r\nVAL SENSOR 1 600.25 1\r\n"));
    RoundTrip("before");
    EXPECT_EQ(Text(rzt, RZT2271_SENSOR_1), "600.25");
    // CCCHECK recomputes the decimals. Channel 1 now has 400 x 1, giving one, and channel 2 has
    // 4000 x 0.01 = 40, giving two. The sensor lines must follow it, because fields already shown
    // are not expected to be reformatted.
    ASSERT_TRUE(sim_->Send("CCCHECK= 1\r\nVAL SENSOR 1 600.25 1\r\nVAL SENSOR 2 600.25 1\r\nVAL LOAD 0 7 7\r\n"));
    RoundTrip("after");
    EXPECT_EQ(stellen[0], 1);
    EXPECT_EQ(stellen[1], 2);
    // 600.25 is exact in binary and lies halfway between 600.2 and 600.3, so rounding to the even
    // digit gives 600.2.
    EXPECT_EQ(Text(rzt, RZT2271_SENSOR_1), "600.2");
    EXPECT_EQ(Text(rzt, RZT2271_SENSOR_2), "600.25");
    // The load's decimals fit the larger of the two channels' values: 2 from the pair 1 and 2
    // here, and 2 from the pair 2 and 0 in the poll test.
    EXPECT_EQ(Text(rzt, RZT2271_SUMME), "7.00");
}

TEST_F(LoadLimiterPanel, EventsAppendOneLineEachCutTo126Characters) {
    const std::string longEvent(200, 'e');
    // The bare EVENT in the middle must still produce a line of its own, an empty one, and the
    // 200-character event shows the cut.
    ASSERT_TRUE(sim_->Send("EVENT 12:00 Relais 1 aus\r\nEVENT\r\nEVENT " + longEvent + "\r\n"));
    RoundTrip("events");
    EXPECT_EQ(Text(rzttab1, RZTTAB1_EVENT), "12:00 Relais 1 aus\r\r" + longEvent.substr(0, 126) + "\r");
    // One line each, as the box shows them.
    int lines = 0;
    GetNumTextBoxLines(rzttab1, RZTTAB1_EVENT, &lines);
    EXPECT_EQ(lines, 4);
    char line[200] = {};
    GetTextBoxLine(rzttab1, RZTTAB1_EVENT, 0, line);
    EXPECT_STREQ(line, "12:00 Relais 1 aus");
    GetTextBoxLine(rzttab1, RZTTAB1_EVENT, 2, line);
    EXPECT_EQ(line, longEvent.substr(0, 126));
    QTest::qWait(100);
    // The box displays line feeds where the control's value holds carriage returns.
    EXPECT_EQ(tpx::ShownText(rzttab1, RZTTAB1_EVENT),
              "12:00 Relais 1 aus\n\n" + longEvent.substr(0, 126) + "\n");
}

TEST_F(LoadLimiterPanel, TaraSendsAndEndeStoresTheChartSettingsAndCloses) {
    ASSERT_TRUE(tpx::Click(rzt, RZT2271_TARA));
    EXPECT_EQ(sim_->TakeReceived(8), "tara 0\r\n");

    ShowPage(1);
    // A colour picked in the dialog recolours its trace at once.
    ASSERT_TRUE(tpx::Click(rzttab2, RZTTAB2_COL_CH_2));
    // The dialog belongs to the colour control as a child and is still open when the click
    // returns, so the test can find it, set a colour and accept it.
    auto* dialog = tpx::ControlWidget(rzttab2, RZTTAB2_COL_CH_2)->findChild<QColorDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
    dialog->accept();
    int colour = -1;
    // Trace 3 belongs to channel 2, because the load occupies trace 1 and pushes the channels up
    // by one.
    GetTraceAttribute(rzttab2, RZTTAB2_OSZI, 3, ATTR_TRACE_COLOR, &colour);
    EXPECT_EQ(colour, 0x123456);
    EXPECT_EQ(col_3, 0x123456);

    Type(rzttab2, RZTTAB2_SKALE, "2500");
    int scaling = -1;
    double lo = -1, hi = -1;
    GetAxisScalingMode(rzttab2, RZTTAB2_OSZI, VAL_LEFT_YAXIS, &scaling, &lo, &hi);
    // The axis follows the typed scale at once, while the stored setting changes when the panel
    // closes. Anything that needs the scale in force must therefore take it from the control.
    EXPECT_EQ(hi, 2500.0);
    EXPECT_EQ(skale, 4000.0);   // the variable follows at Ende

    // The relay traces take a quarter of the new scale.
    ASSERT_TRUE(sim_->Send("VAL STATUS 0 Ch1 ON Ch2 ON\r\n"));
    RoundTrip("scale");
    // 2500 / 4 = 625. Computed from the stored variable, which is still 4000, it would be 1000.
    EXPECT_EQ(rzt_graphval[5], 625.0);

    ShowPage(0);
    ASSERT_TRUE(tpx::Click(rzt, RZT2271_ENDE));
    // Closing the live panel also clears the handles of its two tab pages, which are separate
    // globals.
    EXPECT_EQ(rzt, 0);
    EXPECT_EQ(rzttab1, 0);
    EXPECT_EQ(rzttab2, 0);
    EXPECT_EQ(skale, 2500.0);

    // Reopened, the panel shows what was stored, and the program end writes it to the settings.
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_RZT2271));
    EXPECT_EQ(CtrlInt(rzttab2, RZTTAB2_COL_CH_2), 0x123456);
    EXPECT_EQ(CtrlNumber(rzttab2, RZTTAB2_SKALE), 2500.0);
    rzt_stop();
    // Closing the main window ends the program and writes the settings, so the file is read
    // afterwards. The colour is stored in decimal: 0x123456 is 1193046.
    ASSERT_TRUE(tpx::CloseByUser(mainpanel));
    std::string ini = ReadFile("dorvex.ini");
    EXPECT_NE(ini.find("col_3 = 1193046"), std::string::npos) << ini;
    EXPECT_NE(ini.find("skale = 2500"), std::string::npos) << ini;
}

TEST_F(LoadLimiterPanel, TimerAsksForConverterValuesWhileTheConfigurationIsOpenAndNothingDuringADownload) {
    ASSERT_TRUE(tpx::Click(rzt, RZT2271_CFG));
    EXPECT_EQ(sim_->TakeReceived(12), "viewparaml\r\n");
    Tick();
    EXPECT_EQ(sim_->TakeReceived(5), "adu\r\n");
    // The flag is set by hand to stand for a running download. The tick during it must send
    // nothing, which the total at the end confirms: three ticks, but two requests.
    paramdownload = 1;
    Tick();
    paramdownload = 0;
    Tick();
    EXPECT_EQ(sim_->TakeReceived(5), "adu\r\n");
    ASSERT_TRUE(sim_->Settle(6));
    EXPECT_EQ(sim_->Received(), std::string(kOpening) + "viewparaml\r\nadu\r\nadu\r\n");
}

// The password reaches the record, but neither the recording nor the display.
TEST_F(LoadLimiterPanel, ReportedPasswordReachesTheRecordButNeitherRecordingNorDisplay) {
    const fs::path recording = dir_ / "aufz.txt";
    // The handler refers to a local variable of this test, so the dialog must not be opened again
    // after the test has ended.
    tpx::SetPopupHandler([&](const tpx::PopupRequest&) {
        return tpx::PopupAnswer{VAL_NEW_FILE_SELECTED, recording.string()};
    });
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_UEBERTRAGUNG_AUFZ));
    // The line arrives in four pieces that split the keyword, the value and the line end, so the
    // masking has to work across separate reads. The unit line in the last piece checks that it
    // stops at the line end.
    for (const char* part : {"BTPAS", "SWD= 47", "11\r", "\nEINHEIT= t\r\n"}) ASSERT_TRUE(sim_->Send(part));
    RoundTrip("pw");
    EXPECT_STREQ(rztcfg.btpassword, "4711");
    // One star replaces the whole value, so its length is not recorded either, while the record
    // above holds the complete text.
    EXPECT_EQ(ReadFile(recording), "BTPASSWD= *\r\nEINHEIT= t\r\nVER pw\r\n");
    std::string shown = TerminalText();
    EXPECT_NE(shown.find("BTPASSWD= *"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("4711"), std::string::npos) << shown;
    // The opening listing had also reported a password before the recording began; that one must
    // not be on the screen either.
    EXPECT_EQ(shown.find("12345"), std::string::npos) << shown;
    // Ends the recording that this test started, before the fixture is torn down.
    recordings_stop_all();
}

TEST_F(LoadLimiterPanel, ResourceCarriesTheLivePanelsTexts) {
    char text[256] = {0};
    GetPanelAttribute(rzt, ATTR_TITLE, text);
    EXPECT_STREQ(text, "RZT-2271");
    ExpectControlTexts(rzt, {
        {RZT2271_SUMME, "Last", VAL_STRING},                    {RZT2271_SENSOR_1, "Kanal 1", VAL_STRING},
        {RZT2271_SENSOR_2, "Kanal 2", VAL_STRING},              {RZT2271_TOLERANZ, "Toleranz", VAL_STRING},
        {RZT2271_SUMME_RELA, "Last\n(tariert)", VAL_STRING},
        {RZT2271_SENSOR_RELA_1, "Kanal 1\n(tariert)", VAL_STRING},
        {RZT2271_SENSOR_RELA_2, "Kanal 2\n(tariert)", VAL_STRING},
        {RZT2271_SCHWELLE_1, "Schwelle 1", VAL_STRING},         {RZT2271_SCHWELLE_2, "Schwelle 2", VAL_STRING},
        {RZT2271_SCHWELLE_RELA_1, "Schwelle 1\n(tariert)", VAL_STRING},
        {RZT2271_SCHWELLE_RELA_2, "Schwelle 2\n(tariert)", VAL_STRING},
        {RZT2271_RELAIS_1, "Relais 1"},                         {RZT2271_RELAIS_2, "Relais 2"},
        {RZT2271_TARA, "__Tara"},                               {RZT2271_CFG, "__Konfiguration"},
        {RZT2271_ENDE, "__Ende"},
    });
    double interval = 0;
    GetCtrlAttribute(rzt, RZT2271_RZTTIMER, ATTR_INTERVAL, &interval);
    EXPECT_EQ(interval, 0.5);
    GetPanelAttribute(rzttab1, ATTR_TITLE, text);
    ExpectControlTexts(rzttab1, {
        {RZTTAB1_ERROR, "", VAL_STRING}, {RZTTAB1_ERROR_TXT, "Error"}, {RZTTAB1_EVENT, "Ereignis"},
        {RZTTAB1_VERSION, "FW:"},
    });
    ExpectControlTexts(rzttab2, {
        {RZTTAB2_STARTGRAPH, "__Start"},        {RZTTAB2_HALTGRAPH, "H__alt"},      {RZTTAB2_CLRGRAPH, "__Löschen"},
        {RZTTAB2_COL_SUMME, "Summe", VAL_INTEGER},     {RZTTAB2_COL_CH_1, "Kanal 1", VAL_INTEGER},
        {RZTTAB2_COL_CH_2, "Kanal 2", VAL_INTEGER},    {RZTTAB2_COL_THRES_1, "Schwelle 1", VAL_INTEGER},
        {RZTTAB2_COL_THRES_2, "Schwelle 2", VAL_INTEGER}, {RZTTAB2_COL_REL_1, "Rel 1", VAL_INTEGER},
        {RZTTAB2_COL_REL_2, "Rel 2", VAL_INTEGER},     {RZTTAB2_SKALE, "Skale", VAL_DOUBLE},
    });
    int style = -1, traces = -1;
    GetCtrlAttribute(rzttab2, RZTTAB2_COL_REL_2, ATTR_CTRL_STYLE, &style);
    EXPECT_EQ(style, CTRL_COLOR_NUMERIC);
    GetCtrlAttribute(rzttab2, RZTTAB2_OSZI, ATTR_NUM_TRACES, &traces);
    EXPECT_EQ(traces, 7);
    int page = -1;
    // Pages are numbered from 0, so index 2 being out of range shows that the tab control has no
    // third page.
    EXPECT_EQ(GetPanelHandleFromTabPage(rzt, RZT2271_TAB, 2, &page), UIEIndexOutOfRange);

    int rows = 0;
    while (rzt_menu[rows].kind != MENU_END) ++rows;
    // The rows are counted up to the MENU_END entry, which is not included. Adding or removing a
    // row in the table changes this number.
    EXPECT_EQ(rows, 30);
}

}  // namespace
}  // namespace dorvex_test
