// The dorvex program on a real X display (Xvfb) against the device simulator, used by the display's
// own key presses (xdotool) alone: the terminal keeps Tab, Ctrl+Tab leaves it, the baud ring takes
// its arrows and Return, Tab walks the buttons and Space presses one. Skipped where Xvfb or xdotool
// is missing. With DORVEX_PNG_DIR set, the window is also taken to <dir>/x11_*.png for a look.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dorvex_fixture.h"
#include "testing/logged_child.h"

namespace dorvex_test {
namespace {

using testing_support::OnPath;

using testing_support::SpawnLogged;

void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

class KeyboardOnX11 : public DorvexTest {
protected:
    void SetUp() override {
        if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is missing";
        DorvexTest::SetUp();
        display_ = ":" + std::to_string(500 + getpid() % 400);
        xvfb_ = SpawnLogged({"Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, dir_ / "xvfb.txt");
        const fs::path socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 250 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(socket)) << "Xvfb did not start on " << display_;
    }
    void TearDown() override {
        Stop(dorvex_);
        Stop(xvfb_);
        if (!dir_.empty()) DorvexTest::TearDown();
    }

    std::string X(const std::string& command) {
        std::string out;
        FILE* p = popen(("DISPLAY=" + display_ + " " + command + " 2>/dev/null").c_str(), "r");
        if (!p) return out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Key presses of the display, to the window that has the X focus.
    void Keys(const std::string& keys) { X("xdotool key --delay 30 " + keys); }

    // The program as its main starts it, on the display, its window given the keyboard.
    void StartProgram() {
        dorvex_ = SpawnLogged({DORVEX_EXE}, dir_ / "dorvex.txt",
                        {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "DORVEX_PORTS=" + (dir_ / "ports").string()});
        for (int i = 0; i < 100 && window_.empty(); ++i) {
            window_ = X("xdotool search --onlyvisible --name DORVEX");
            if (window_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(window_.empty()) << ReadFile(dir_ / "dorvex.txt");
        X("xdotool windowfocus --sync " + window_);
    }

    // The line's rate as the device reads it from its end, once it is `baud`.
    bool LineAt(DeviceSim& sim, const std::string& baud) {
        const std::string want = "framing " + baud + " 8N1";
        for (int i = 0; i < 100; ++i) {
            if (sim.Command("framing") == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void Picture(const std::string& name) {
        const char* dir = std::getenv("DORVEX_PNG_DIR");
        if (!dir || !OnPath("import")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the keys' effect drawn
        fs::create_directories(dir);
        X("import -window root " + (fs::path(dir) / ("x11_" + name + ".png")).string());
    }

    std::string display_, window_;
    pid_t xvfb_ = -1, dorvex_ = -1;
};

TEST_F(KeyboardOnX11, TheTerminalKeepsTabTheRingAndTheButtonsAnswerTheirKeys) {
    WriteFile("dorvex.ini", "[HARDWARE]\nBRIXTA = 1\n[INTERFACE]\nport = 7\nbaud = 9600\n");
    DeviceSim& sim = StartSim(7);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(LineAt(sim, "9600"));

    // In the terminal every key is the device's, Tab too, and the focus stays there.
    Keys("a b Tab c");
    EXPECT_EQ(sim.WaitReceived(4, 10.0), "ab\tc");
    Picture("terminal");

    // Ctrl+Tab leaves the terminal for the baud ring; Space opens its list, Down Down Return takes
    // the second rate below 9600, and the line runs at it. Nothing of this reaches the device.
    Keys("ctrl+Tab space");
    // The list takes the keyboard once it is shown; keys sent before would reach the closed ring.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Picture("baud_list");
    Keys("Down Down Return");
    EXPECT_TRUE(LineAt(sim, "19200"));
    // The ring hands the focus back to the terminal.
    Keys("d");
    EXPECT_EQ(sim.WaitReceived(5, 10.0), "ab\tcd");

    // Ctrl+Tab to the ring, then Tab walks the buttons: Löschen, the loader and update buttons,
    // the customer edition's two, then K12, which Space presses.
    Keys("ctrl+Tab Tab Tab Tab Tab Tab Tab Tab");
    Picture("focus_k12");
    Keys("space");
    EXPECT_EQ(sim.WaitReceived(15, 10.0), "ab\tcdkanal 12\r\n");
    // Shift+Tab walks back: to the customer edition's second update button, which Space would
    // open; Tab again to K12 and on to K20.
    Keys("shift+Tab Tab Tab space");
    EXPECT_EQ(sim.WaitReceived(25, 10.0), "ab\tcdkanal 12\r\nkanal 20\r\n");

    // Alt+L presses Löschen (Qt shows the press for a moment first), which gives the terminal the
    // focus: Tab there is the device's again.
    Keys("alt+l");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Keys("Tab e");
    EXPECT_EQ(sim.WaitReceived(27, 10.0), "ab\tcdkanal 12\r\nkanal 20\r\n\te");
    EXPECT_TRUE(LineAt(sim, "19200"));
    int status = 0;
    EXPECT_EQ(waitpid(dorvex_, &status, WNOHANG), 0) << ReadFile(dir_ / "dorvex.txt");
}

}  // namespace
}  // namespace dorvex_test
