// NIR-spectrometer panel against the simulated spectrometer on a pseudo-terminal: settings
// and measurement commands, spectra in "MESS" lines, dark and reference spectra, the
// absorbance plot with its gaps, and continuous measurement.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "dorvex_fixture.h"
#include "terminal/nir_panel.h"

namespace dorvex_test {
namespace {

// Plays both sides of the serial line: tests act on the panel as a user and feed device lines
// through the simulator. SetUp writes the settings, starts the program and opens the panel, so a
// test begins with the version query already answered. Receive sends device bytes and then a
// version line; once its marker stands in the panel, everything sent earlier has been handled and
// can be checked. Results are read from the plot, the y axis, the bytes the simulator received and
// globals such as nir_array. The panel handle nir is global too and is cleared in TearDown.
class NirPanel : public DorvexTest {
protected:
    void SetUp() override {
        DorvexTest::SetUp();
        nir_reset();
        WriteFile("dorvex.ini",
                  "[INTERFACE]\nport = 7\n[HARDWARE]\nBRQ-6670 = 1\n"
                  "[NIR]\nblende = 2.5\nfrequ = 100\nymin = -0.5\nymax = 2.5\noffset = 12\ngain = 3\n");
        sim_ = &StartSim(7, ReadFile(KOVO_TEST_SOURCE_DIR "/device_sim/scripts/nir.script"));
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_NIR));
        ASSERT_GT(nir, 0);
        ASSERT_EQ(sim_->TakeReceived(6), "vers\r\n");
        // Waits for the scripted version reply, so that it cannot arrive later and overwrite a
        // marker set by RoundTrip.
        ASSERT_TRUE(PumpUntil([] { return Fw() == "BRQ-6670 V1.07 2019"; }));
    }
    void TearDown() override {
        nir = 0;
        DorvexTest::TearDown();
    }
    static std::string Fw() {
        char text[256] = {0};
        GetCtrlVal(nir, NIR_FW, text);
        return text;
    }
    // A reply the panel shows in FW: everything the device sent before it has been handled.
    void RoundTrip(const std::string& marker) {
        // The marker must differ from the text already shown, or the wait would succeed at once
        // without proving anything.
        ASSERT_TRUE(sim_->Send("VERS " + marker + "\r\n"));
        ASSERT_TRUE(PumpUntil([&] { return Fw() == marker; }));
    }
    // One spectrum as the device sends it: 19 values a line.
    static std::string Spectrum(const std::function<int(int)>& value) {
        std::string s = "MESSSTART\r\n";
        // With 656 points this makes 35 lines: 34 full ones up to index 645 and a last one from
        // 646 with 10 values, cut off by the min.
        for (int start = 0; start < NIR_POINTS; start += 19) {
            s += "MESS " + std::to_string(start);
            for (int i = start; i < std::min(start + 19, NIR_POINTS); ++i) s += " " + std::to_string(value(i));
            s += "\r\n";
        }
        return s + "MESSENDE\r\n";
    }
    void Receive(const std::string& bytes, const std::string& marker) {
        ASSERT_TRUE(sim_->Send(bytes));
        RoundTrip(marker);
    }
    static std::vector<double> Plotted() {
        auto plots = tpx::GraphPlots(nir, NIR_GRAPH);
        // Anything but exactly one plot gives an empty vector, so the size checks in the tests
        // also catch a plot left over from before.
        return plots.size() == 1 ? plots[0].ys : std::vector<double>{};
    }
    static std::pair<double, double> YAxis() {
        int mode = -1;
        double lo = 0, hi = 0;
        GetAxisScalingMode(nir, NIR_GRAPH, VAL_LEFT_YAXIS, &mode, &lo, &hi);
        EXPECT_EQ(mode, VAL_MANUAL);
        return {lo, hi};
    }
    static void Type(int control, const std::string& text) {
        QWidget* w = tpx::ControlWidget(nir, control);
        w->setFocus();
        // Ctrl+A selects the old content so that typing replaces it; Return then commits the value
        // as a user would.
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w, QString::fromStdString(text));
        QTest::keyClick(w, Qt::Key_Return);
    }

    DeviceSim* sim_ = nullptr;
};

TEST_F(NirPanel, OpeningShowsTheSettingsAndScalesTheAxisToThem) {
    const struct { int control; double value; } shown[] = {
        {NIR_BLENDE, 2.5}, {NIR_FREQ, 100}, {NIR_YMIN, -0.5}, {NIR_YMAX, 2.5},
    };
    for (const auto& s : shown) {
        double v = 0;
        GetCtrlVal(nir, s.control, &v);
        EXPECT_EQ(v, s.value) << s.control;
    }
    int offset = 0, gain = 0;
    GetCtrlVal(nir, NIR_OFFSET, &offset);
    GetCtrlVal(nir, NIR_GAIN, &gain);
    EXPECT_EQ(offset, 12);
    EXPECT_EQ(gain, 3);
    EXPECT_EQ(YAxis(), std::make_pair(-0.5, 2.5));
    EXPECT_TRUE(tpx::GraphPlots(nir, NIR_GRAPH).empty());

    // The menu item brings the open panel forward without asking again.
    ASSERT_TRUE(tpx::ClickMenuItem(mbt_mbar, MBT_HARDWARE_NIR));
    RoundTrip("again");
    // Received() still holds the bytes that TakeReceived handed out in SetUp. A single query in it
    // means that the second menu click sent none.
    EXPECT_EQ(sim_->Received(), "vers\r\n");
}

TEST_F(NirPanel, SetSendsOffsetGainAndStartOneSecondApart) {
    Type(NIR_OFFSET, "-7");
    Type(NIR_BLENDE, "0.125");
    double before = Timer();
    ASSERT_TRUE(tpx::Click(nir, NIR_SET));
    // Three commands have two pauses of one second between them. The test clock makes the
    // difference exact.
    EXPECT_EQ(Timer() - before, 2.0);
    const std::string expected = "offset -7\r\ngain 3\r\nstart 0.125000 100.000000 1\r\n";
    EXPECT_EQ(sim_->TakeReceived(expected.size()), expected);
    EXPECT_EQ(nirvar.offset, -7);
}

// Dark 100 and reference 1100 everywhere but index 3, where the reference equals the dark
// spectrum and the raw intensity is plotted instead.
TEST_F(NirPanel, AbsorbanceAgainstReferenceAndDarkWithGapsWhereItHasNoValue) {
    // Keeps the script from answering getmw with a spectrum of its own, so the ones sent below are
    // the only ones to arrive.
    ASSERT_EQ(sim_->Command("mute on"), "ok mute");
    ASSERT_TRUE(tpx::Click(nir, NIR_DUNKEL));
    EXPECT_EQ(sim_->TakeReceived(7), "getmw\r\n");
    Receive(Spectrum([](int) { return 100; }), "dark");
    ASSERT_TRUE(tpx::Click(nir, NIR_REFERENZ));
    EXPECT_EQ(sim_->TakeReceived(7), "getmw\r\n");
    Receive(Spectrum([](int i) { return i == 3 ? 100 : 1100; }), "reference");

    // The reference against itself: 0 wherever it differs from the dark spectrum.
    std::vector<double> ys = Plotted();
    ASSERT_EQ(ys.size(), 656u);
    // (1100 - 100) / (1100 - 100) is 1 and its negative logarithm 0. At index 3 the divisor would
    // be 100 - 100 = 0, so the raw 100 is plotted.
    for (int i = 0; i < NIR_POINTS; ++i) EXPECT_EQ(ys[i], i == 3 ? 100.0 : 0.0) << i;

    // Each index is one case of -log10((value - 100) / 1000): 200 gives 0.1 and so 1, 11100 gives
    // 11 and a negative absorbance, 100 gives 0 and so infinity, 50 gives -0.05, which has no
    // logarithm. Index 3 has no divisor and stays 4242.
    const std::map<int, int> measured = {{5, 200}, {7, 100}, {8, 50}, {9, 11100}, {3, 4242}};
    Receive(Spectrum([&](int i) { return measured.count(i) ? measured.at(i) : 1100; }), "measured");
    ys = Plotted();
    ASSERT_EQ(ys.size(), 656u);
    EXPECT_DOUBLE_EQ(ys[5], 1.0);
    EXPECT_DOUBLE_EQ(ys[9], -std::log10(11.0));
    EXPECT_EQ(ys[3], 4242.0);
    EXPECT_EQ(ys[7], std::numeric_limits<double>::infinity());   // ratio 0
    EXPECT_TRUE(std::isnan(ys[8]));                              // ratio below 0
    EXPECT_EQ(ys[0], 0.0);
    EXPECT_EQ(ys[655], 0.0);
    auto plots = tpx::GraphPlots(nir, NIR_GRAPH);
    EXPECT_EQ(plots[0].color, VAL_RED);
    EXPECT_EQ(plots[0].xs.front(), 0.0);
    EXPECT_EQ(plots[0].xs.back(), 655.0);
    // Rendering makes the graph draw across the infinity and the NaN, which reading the values
    // back does not.
    tpx::ControlWidget(nir, NIR_GRAPH)->grab();   // paints with the gaps

    // The absolute display changes the axis at once and the values with the next spectrum.
    ASSERT_TRUE(tpx::Click(nir, NIR_MESSUNGABS));
    EXPECT_EQ(YAxis(), std::make_pair(0.0, 65535.0));
    // Still the absorbance: switching the display does not recompute the plot already drawn.
    EXPECT_DOUBLE_EQ(Plotted()[5], 1.0);
    Receive(Spectrum([&](int i) { return measured.count(i) ? measured.at(i) : 1100; }), "absolute");
    EXPECT_EQ(Plotted()[5], 200.0);
    EXPECT_EQ(Plotted()[8], 50.0);
    ASSERT_TRUE(tpx::Click(nir, NIR_MESSUNGABS));
    EXPECT_EQ(YAxis(), std::make_pair(-0.5, 2.5));
    EXPECT_EQ(tpx::GraphPlots(nir, NIR_GRAPH).size(), 1u);
}

TEST_F(NirPanel, MessLinesStoreFromTheirIndexAndDropWhatLiesOutsideTheSpectrum) {
    std::vector<int> expected(NIR_POINTS, 0);
    // pos -1: any position, as long as nothing is stored.
    const struct { const char* line; std::vector<std::pair<int, int>> stored; int pos; } cases[] = {
        {"MESS 10 7 8 9", {{10, 7}, {11, 8}, {12, 9}}, 13},
        {"MESS 654 1 2 3 4", {{654, 1}, {655, 2}}, 658},
        {"MESS -2 5 6 7", {{0, 7}}, 1},
        {"MESS 5", {}, 1},
        {"MESS 656 1", {}, 657},
        {"MESS 99999999999999999999 1 2", {}, -1},
        {"MESS 3 99999999999 -99999999999", {{3, 2147483647}, {4, -2147483647 - 1}}, 5},
    };
    ASSERT_TRUE(sim_->Send("MESSSTART\r\n"));
    int n = 0;
    for (const auto& c : cases) {
        Receive(std::string(c.line) + "\r\n", "mess " + std::to_string(n++));
        // Nothing is cleared between cases, so expected keeps growing, and comparing the whole
        // array also shows a write to a wrong index.
        for (const auto& [index, value] : c.stored) expected[static_cast<size_t>(index)] = value;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), nir_array)) << c.line;
        if (c.pos >= 0) {
            EXPECT_EQ(nir_pos, c.pos) << c.line;
        }
    }

    // The end plots it; the next start removes that plot before anything else is drawn.
    Receive("MESSENDE\r\n", "end");
    ASSERT_EQ(Plotted().size(), 656u);
    EXPECT_EQ(Plotted()[10], 7.0);
    Receive("MESSSTART\r\n", "start");
    EXPECT_TRUE(tpx::GraphPlots(nir, NIR_GRAPH).empty());
    EXPECT_EQ(nir_phandle, -1);
    EXPECT_EQ(nir_pos, 0);
    EXPECT_EQ(std::count(nir_array, nir_array + NIR_POINTS, 0), NIR_POINTS);
}

TEST_F(NirPanel, ContinuousMeasurementAsksAgainAtEveryReadyUntilSwitchedOff) {
    auto requests = [&] {
        std::string all = sim_->Received();
        size_t count = 0;
        for (size_t at = all.find("getmw\r\n"); at != std::string::npos; at = all.find("getmw\r\n", at + 1)) ++count;
        return count;
    };
    Receive("RDY\r\n", "idle");
    EXPECT_EQ(requests(), 0u);
    ASSERT_TRUE(tpx::Click(nir, NIR_MESSUNGEA));
    ASSERT_TRUE(sim_->Send("RDY\r\n"));
    // The test sends a single RDY; the further requests come from the simulator's answers, which
    // keep the cycle going.
    ASSERT_TRUE(PumpUntil([&] { return requests() >= 3; }));
    ASSERT_TRUE(tpx::Click(nir, NIR_MESSUNGEA));
    ASSERT_TRUE(sim_->Settle(7));
    // Counted only after the line has settled, because a request may still be under way when the
    // button is switched off.
    size_t stopped = requests();
    RoundTrip("stopped");
    ASSERT_TRUE(sim_->Settle(7));
    EXPECT_EQ(requests(), stopped);
    // Neither reference nor dark spectrum yet: the ramp is plotted raw.
    std::vector<double> ys = Plotted();
    ASSERT_EQ(ys.size(), 656u);
    // The scripted ramp rises by 10 for each index, so index 655 holds 6550.
    EXPECT_EQ(ys[1], 10.0);
    EXPECT_EQ(ys[655], 6550.0);
}

TEST_F(NirPanel, ResourceCarriesTheSpectrometerTextsAndEndeKeepsTheSettings) {
    char text[256] = {0};
    GetPanelAttribute(nir, ATTR_TITLE, text);
    EXPECT_STREQ(text, "NIR Spektrometer");
    ExpectControlTexts(nir, {
        {NIR_BLENDE, "Blende", VAL_DOUBLE},       {NIR_FREQ, "Frequenz", VAL_DOUBLE},
        {NIR_OFFSET, "Offset", VAL_INTEGER},      {NIR_GAIN, "Gain", VAL_INTEGER},
        {NIR_YMIN, "Y-MIN", VAL_DOUBLE},          {NIR_YMAX, "Y-MAX", VAL_DOUBLE},
        {NIR_MESSUNGABS, "Anzeige Absolut", VAL_INTEGER}, {NIR_MESSUNGEA, "Messung", VAL_INTEGER},
        {NIR_DUNKEL, "Dunkelspektrum", -1},       {NIR_REFERENZ, "Referenzspektrum", -1},
        {NIR_SET, "__Set", -1},                   {NIR_ENDE, "__Ende", -1},
        {NIR_FW, "FW", -1},
    });
    int style = 0;
    GetCtrlAttribute(nir, NIR_GRAPH, ATTR_CTRL_STYLE, &style);
    EXPECT_EQ(style, CTRL_GRAPH);
    int rows = 0;
    while (nir_menu[rows].kind != MENU_END) ++rows;
    EXPECT_EQ(rows, 5);

    // A new y range applies at once; Ende tells the device and the settings reach the file.
    Type(NIR_YMAX, "3.5");
    EXPECT_EQ(YAxis(), std::make_pair(-0.5, 3.5));
    ASSERT_TRUE(tpx::Click(nir, NIR_ENDE));
    EXPECT_EQ(nir, 0);
    EXPECT_EQ(sim_->TakeReceived(6), "ende\r\n");
    // The settings are looked for only after the main panel has closed, well after Ende has
    // removed this one.
    ASSERT_TRUE(tpx::CloseByUser(mainpanel));
    std::string ini = ReadFile("dorvex.ini");
    // The file comes back with its keys in alphabetical order and CR LF line ends, unlike the text
    // written in SetUp.
    EXPECT_NE(ini.find("[NIR]\r\nblende = 2.5\r\nfrequ = 100\r\ngain = 3\r\noffset = 12\r\nymax = 3.5\r\nymin = -0.5\r\n"),
              std::string::npos)
        << ini;
}

}  // namespace
}  // namespace dorvex_test
