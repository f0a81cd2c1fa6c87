// The COM namespace: links first, the machine's devices numbered after them, and device
// changes delivered as WM_DEVICECHANGE.
#include <fstream>

#include "pty_support.h"
#include "test_support.h"

namespace tpx::testing {
namespace {

// Runs the port list against a throwaway ports folder and an equally throwaway device folder, so
// that the outcome does not depend on the hardware present. A test puts empty files in the device
// folder, links some of them from the ports folder, and reads the result through ListPorts or
// DeviceOfPort. Changes to the links also come back as window messages, which Record appends to
// the vector it was installed with. SetUp empties the device roots; a test that wants numbered
// devices sets them again once its files exist.
int Record(int, int message, unsigned int* wParam, unsigned int*, void* data) {
    // Any other message is logged as 0, so a stray one shows up as an extra entry instead of going
    // unnoticed.
    static_cast<std::vector<unsigned>*>(data)->push_back(message == WM_DEVICECHANGE ? *wParam : 0);
    return 0;
}

struct NamespaceTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        SetSerialDeviceRoots({});
        // A sibling of the ports folder, so that a relative link of the form ../name/ttyACM0
        // resolves.
        dev = ports.dir.parent_path() / (ports.dir.filename().string() + "-dev");
        std::filesystem::create_directories(dev);
    }
    void TearDown() override {
        std::filesystem::remove_all(dev);
        EngineTest::TearDown();
    }
    std::string Device(const std::string& name) {
        std::ofstream(dev / name) << "";
        return (dev / name).string();
    }
    PortsFolderFixture ports;
    std::filesystem::path dev;
};

TEST_F(NamespaceTest, LinksComeFirstAndTheMachinesDevicesFollowInFamilyOrder) {
    std::string usb0 = Device("ttyUSB0"), usb10 = Device("ttyUSB10"), usb2 = Device("ttyUSB2");
    std::string s3 = Device("ttyS3"), acm0 = Device("ttyACM0");
    Device("ttyX1");
    ports.Link(7, usb0);                                // linked devices are not numbered again
    ports.Link(9, (dev / "gone").string());             // dangling: absent, but keeps its number
    ports.Link(3, "../" + dev.filename().string() + "/ttyACM0");   // relative to the folder
    std::ofstream(ports.dir / "notes.txt") << "";
    SetSerialDeviceRoots({dev.string()});
    std::vector<std::pair<int, std::string>> got;
    for (const auto& e : ListPorts()) got.emplace_back(e.number, e.device);
    // Numbering starts after the highest link, 9, even though that link dangles: ttyS3 gets 10,
    // then ttyUSB2 11 and ttyUSB10 12, ordered by number and not by text. ttyACM0 and ttyUSB0
    // appear under their links alone, and ttyX1 belongs to no listed family.
    std::vector<std::pair<int, std::string>> want = {
        {3, (ports.dir / ".." / dev.filename() / "ttyACM0").lexically_normal().string()},
        {7, usb0}, {10, s3}, {11, usb2}, {12, usb10}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(DeviceOfPort(7).value_or(""), usb0);
    EXPECT_FALSE(DeviceOfPort(9).has_value());
}

TEST_F(NamespaceTest, NamesAsWindowsWouldShowThem) {
    ports.Link(12, Device("ttyUSB4"));
    auto list = ListPorts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].friendlyName, "Communications Port (COM12)");
    EXPECT_EQ(list[0].deviceMapName, "\\Device\\ttyUSB4");
}

TEST_F(NamespaceTest, DefaultFolderIsUnderTheUsersConfiguration) {
    unsetenv("DORVEX_PORTS");
    // XDG_CONFIG_HOME is tried while set; once it is unset the folder falls back to .config under
    // HOME.
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(PortsFolder(), "/cfg/dorvex/ports");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/anna", 1);
    EXPECT_EQ(PortsFolder(), "/home/anna/.config/dorvex/ports");
    // The fixture's folder is put back, since the variable holds for the whole process.
    setenv("DORVEX_PORTS", ports.dir.c_str(), 1);
}

TEST_F(NamespaceTest, PortsComingAndGoingArePostedToTheWindowMessageHook) {
    int panel = LoadPanel(0, "sample.uir", DIALOG);
    std::vector<unsigned> changes;
    int posting = 0;
    ASSERT_EQ(InstallWinMsgCallback(panel, WM_DEVICECHANGE, Record, VAL_MODE_IN_QUEUE, &changes, &posting), 0);
    EXPECT_GT(posting, 0);
    ports.Link(4, Device("ttyUSB0"));
    // The folder watcher notices by itself.
    ASSERT_TRUE(WaitUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes, std::vector<unsigned>{DBT_DEVICEARRIVAL});
    std::filesystem::remove(ports.dir / "com4");
    // Checks at once instead of waiting for the watcher; the message still arrives through the
    // event loop.
    CheckPortsNow();
    ASSERT_TRUE(WaitUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes[1], static_cast<unsigned>(DBT_DEVICEREMOVECOMPLETE));
    // Nothing changed: nothing posted.
    CheckPortsNow();
    ProcessSystemEvents();
    EXPECT_EQ(changes.size(), 2u);
    ASSERT_EQ(RemoveWinMsgCallback(panel, WM_DEVICECHANGE), 0);
    PostDeviceChange(DBT_DEVNODES_CHANGED);
    ProcessSystemEvents();
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(InstallWinMsgCallback(4711, WM_DEVICECHANGE, Record, VAL_MODE_IN_QUEUE, &changes, nullptr),
              UIEHandleInvalid);
    EXPECT_EQ(InstallWinMsgCallback(panel, WM_DEVICECHANGE, Record, 5, &changes, nullptr), UIEValueOutOfRange);
}

// The kernel gives a freed pseudo-terminal's number to the next one opened, possibly by another
// test running at the same time: a few tries tell that apart from a namespace that never notices.
TEST_F(NamespaceTest, AClosedPseudoTerminalLeavesTheNamespace) {
    bool left = false;
    for (int attempt = 0; attempt < 5 && !left; ++attempt) {
        auto pty = std::make_unique<Pty>();
        ports.Link(7, pty->slave);
        ASSERT_TRUE(DeviceOfPort(7).has_value());
        // Closing the terminal leaves the link in place but takes its target away.
        pty.reset();
        left = !DeviceOfPort(7).has_value();
    }
    EXPECT_TRUE(left);
}

}  // namespace
}  // namespace tpx::testing
