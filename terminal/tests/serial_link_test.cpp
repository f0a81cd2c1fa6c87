// The main port: baud ring, port discovery with its controls, port selection, the port
// vanishing mid-session and coming back, and sends on a closed port.
#include <gtest/gtest.h>

#include <csignal>

#include "dorvex_fixture.h"

namespace dorvex_test {
namespace {

// Starts the program with a prepared dorvex.ini and simulated devices behind the port names, then
// follows the link through isinit, comport, the port controls and the bytes a device receives. The
// ini must exist before Start, which reads the port from it; a simulator started later counts as a
// newly plugged device that a rescan has to find. PortControls returns a snapshot, so it has to be
// taken again after a click or a rescan.
class SerialLink : public DorvexTest {
protected:
    // The port controls in list order: port, label, value, dimmed, italic, label colour.
    struct PortControl {
        int port;
        std::string label;
        int on, dimmed, italic, color;
    };
    std::vector<PortControl> PortControls() {
        std::vector<PortControl> out;
        // The port list counts from 1, while the vector returned here counts from 0:
        // comports_item(2) is controls[1].
        for (int i = 1; i <= comports_count(); ++i) {
            comport_item item = *comports_item(i);
            PortControl c{item.port, "", -1, -1, -1, -1};
            // A port without a control still gets an entry, with -1 in its states, so the size of
            // the result equals the number of listed ports.
            if (item.control > 0) {
                char label[256] = "";
                GetCtrlAttribute(mainpanel, item.control, ATTR_LABEL_TEXT, label);
                c.label = label;
                GetCtrlVal(mainpanel, item.control, &c.on);
                GetCtrlAttribute(mainpanel, item.control, ATTR_DIMMED, &c.dimmed);
                GetCtrlAttribute(mainpanel, item.control, ATTR_LABEL_ITALIC, &c.italic);
                GetCtrlAttribute(mainpanel, item.control, ATTR_LABEL_COLOR, &c.color);
            }
            out.push_back(c);
        }
        return out;
    }
    static std::string Label(int port) {
        for (const tpx::PortEntry& e : tpx::ListPorts())
            if (e.number == port) {
                // Seven characters is the length of " (COM3)", so the cut fits one-digit ports,
                // which is what these tests use. The number is put in front instead.
                std::string name = e.friendlyName.substr(0, e.friendlyName.size() - 7);
                return "(COM" + std::to_string(port) + ") " + name;
            }
        // Matches no real label, so a port missing from the list shows up as a failed comparison.
        return "?";
    }
};

TEST_F(SerialLink, BaudRingTakesEveryEntryOfTheList) {
    WriteFile("dorvex.ini", "[INTERFACE]\nbaud = 9600\nbaudrates = \"1200;9600,,19200\"\n");
    ASSERT_EQ(Start(), 0);
    int count = 0;
    GetNumListItems(mainpanel, DX_BAUD, &count);
    std::vector<std::string> labels;
    std::vector<int> values;
    for (int i = 0; i < count; ++i) {
        char label[80];
        int value = -1;
        GetLabelFromIndex(mainpanel, DX_BAUD, i, label);
        GetValueFromIndex(mainpanel, DX_BAUD, i, &value);
        labels.push_back(label);
        values.push_back(value);
    }
    // Semicolon and comma both separate entries, and one separator is used up at a time: after
    // "9600," the rest begins with the second comma and becomes the label ",19200". It doesn't
    // start with a digit, and its value is 0.
    EXPECT_EQ(labels, (std::vector<std::string>{"1200", "9600", ",19200"}));
    EXPECT_EQ(values, (std::vector<int>{1200, 9600, 0}));
    int selected = 0;
    GetCtrlVal(mainpanel, DX_BAUD, &selected);
    EXPECT_EQ(selected, 9600);
}

TEST_F(SerialLink, StartOpensTheConfiguredPortAndShowsEveryPort) {
    WriteFile("dorvex.ini", "[INTERFACE]\nport = 5\n");
    // A lower port is present too, so opening simply the first one found would fail the test.
    StartSim(3);
    DeviceSim& five = StartSim(5);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(isinit, 1);
    EXPECT_EQ(comport, 5);
    auto controls = PortControls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].port, 3);
    EXPECT_EQ(controls[0].label, Label(3));
    EXPECT_EQ(controls[0].on, 0);
    EXPECT_EQ(controls[1].port, 5);
    EXPECT_EQ(controls[1].on, 1);
    EXPECT_EQ(controls[1].color, VAL_BLACK);
    sendstr("+++");
    // Three characters plus the CR LF that sendstr appends make 5 bytes.
    EXPECT_EQ(five.WaitReceived(5), "+++\r\n");
}

TEST_F(SerialLink, AbsentPortStartsClosedWithAllControlsOff) {
    WriteFile("dorvex.ini", "[INTERFACE]\nport = 9\n");
    StartSim(3);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(isinit, 0);
    auto controls = PortControls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].on, 0);
    // A port that isn't there is no reason for a warning; one that is there but can't be opened
    // is.
    EXPECT_TRUE(popups.empty());
    // Sending on a closed port does nothing.
    sendstr("vers");
    ZeichenSenden('x');
}

TEST_F(SerialLink, SelectingAPortMovesTheLink) {
    WriteFile("dorvex.ini", "[INTERFACE]\nport = 3\n");
    DeviceSim& three = StartSim(3);
    DeviceSim& four = StartSim(4);
    ASSERT_EQ(Start(), 0);
    auto controls = PortControls();
    ASSERT_TRUE(tpx::Click(mainpanel, comports_item(2)->control));
    EXPECT_EQ(comport, 4);
    EXPECT_EQ(isinit, 1);
    controls = PortControls();
    EXPECT_EQ(controls[0].on, 0);
    EXPECT_EQ(controls[1].on, 1);
    sendstr("vers");
    EXPECT_EQ(four.WaitReceived(6), "vers\r\n");
    // Covers the time before the switch as well: neither the start nor the click sent anything to
    // the first port.
    EXPECT_EQ(three.Received(), "");
    // Switching the open port's control off leaves no port open.
    ASSERT_TRUE(tpx::Click(mainpanel, comports_item(2)->control));
    // The program doesn't fall back to COM3, although it is still there.
    EXPECT_EQ(isinit, 0);
}

TEST_F(SerialLink, VanishingPortClosesTheLinkAndARescanFindsItAgain) {
    WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n");
    // Held by the test itself so that it can be killed in mid-session.
    auto sim = std::make_unique<DeviceSim>(dir_ / "ports" / "com7", dir_ / "first.bin");
    ASSERT_TRUE(sim->ready());
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(isinit, 1);
    tpx::AdvanceClock(1.0);
    int led = -1;
    GetCtrlVal(mainpanel, DX_COMM, &led);
    EXPECT_EQ(led, 1);

    sim->Kill(SIGKILL);   // pulled out: the pseudo-terminal closes, its link dangles
    ASSERT_TRUE(PumpUntil([] { return isinit == 0; }));
    EXPECT_EQ(aktcomisopen, 0);
    // The lamp follows the link with the clock, so time has to advance before it is read.
    tpx::AdvanceClock(1.0);
    GetCtrlVal(mainpanel, DX_COMM, &led);
    EXPECT_EQ(led, 0);
    // The link closes first and the list follows at a rescan. The lost port keeps its entry, shown
    // in italics and dimmed, so the size stays 1.
    ASSERT_TRUE(PumpUntil([&] { auto c = PortControls(); return c.size() == 1 && c[0].italic == 1; }));
    auto controls = PortControls();
    EXPECT_EQ(controls[0].dimmed, 1);
    EXPECT_EQ(controls[0].on, 0);
    sendstr("lost");   // nothing to send to, nothing happens

    // Plugged in again: the rescan opens the port it had.
    DeviceSim again(dir_ / "ports" / "com7", dir_ / "second.bin");
    ASSERT_TRUE(again.ready());
    // Nothing is clicked here: the rescan alone has to open the port.
    ASSERT_TRUE(PumpUntil([] { return isinit == 1; }));
    controls = PortControls();
    EXPECT_EQ(controls[0].on, 1);
    EXPECT_EQ(controls[0].italic, 0);
    sendstr("vers");
    // An exact match, so the "lost" sent while the port was closed must not have been stored and
    // delivered now.
    EXPECT_EQ(again.WaitReceived(6), "vers\r\n");
}

TEST_F(SerialLink, PortFoundAfterStartIsRed) {
    WriteFile("dorvex.ini", "[INTERFACE]\nport = 3\n");
    StartSim(3);
    ASSERT_EQ(Start(), 0);
    // Started after the program, so a rescan has to find it; ports present at the start are black
    // instead.
    StartSim(6);
    ASSERT_TRUE(PumpUntil([&] { return comports_count() == 2; }));
    auto controls = PortControls();
    EXPECT_EQ(controls[1].port, 6);
    EXPECT_EQ(controls[1].color, VAL_RED);
    EXPECT_EQ(controls[1].on, 0);
    EXPECT_EQ(controls[0].on, 1);   // the open port stays open across the rescan
    EXPECT_EQ(isinit, 1);
}

TEST_F(SerialLink, PortThatCannotBeOpenedSaysSo) {
    WriteFile("dorvex.ini", "[INTERFACE]\nport = 8\n");
    // COM8 names a file that is no terminal.
    WriteFile(dir_ / "not_a_tty", "");
    // The name is listed like a port, but opening it as a terminal fails, which leads to the
    // warning rather than to the silent start of an absent port.
    std::filesystem::create_symlink(dir_ / "not_a_tty", dir_ / "ports" / "com8");
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(isinit, 0);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0],
              "Warnung|Die Schnittstelle konnte nicht geöffnet werden !\r COM wechseln und danach neu verbinden!");
}

}  // namespace
}  // namespace dorvex_test
