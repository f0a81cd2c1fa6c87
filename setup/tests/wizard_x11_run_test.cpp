// The wizard on a real X display (Xvfb), driven only by the display's own mouse clicks (xdotool) at the places
// the program reports for its controls: from the welcome page to the end page, installing the demo. Skipped
// where Xvfb or xdotool is missing.
#include "setup/tests/linked_distributions.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool OnPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The program's map of the current page: its number and each visible control's rectangle and state.
struct ControlMap {
    int page = 0;
    struct Control {
        int x, y, width, height;
        bool enabled;
    };
    std::map<int, Control> controls;
};

ControlMap ReadControlMap(const fs::path& path)
{
    ControlMap map;
    std::ifstream in(path);
    std::string word;
    if (!(in >> word >> map.page) || word != "page") return {};
    for (int id; in >> id;) {
        ControlMap::Control control{};
        int enabled = 0;
        in >> control.x >> control.y >> control.width >> control.height >> enabled;
        control.enabled = enabled != 0;
        map.controls[id] = control;
    }
    return map;
}

pid_t Spawn(std::vector<std::string> arguments, const fs::path& output)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        FILE* log = std::fopen(output.c_str(), "w");
        if (log) {
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

class WizardOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is missing";
        char pattern[] = "/tmp/wizard-x11-XXXXXX";
        box_ = ::mkdtemp(pattern);
        display_ = ":" + std::to_string(70 + getpid() % 400);
        xvfb_ = Spawn({"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, box_ / "xvfb.txt");
        const fs::path socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 250 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(socket)) << "Xvfb did not start on " << display_;
    }
    void TearDown() override
    {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            int status = 0;
            waitpid(xvfb_, &status, 0);
        }
        if (!box_.empty()) fs::remove_all(box_);
    }

    // A left click of the display's mouse at the control's centre (at a radio button's mark).
    bool ClickOn(const ControlMap& map, int id, bool mark = false)
    {
        const auto found = map.controls.find(id);
        if (found == map.controls.end() || !found->second.enabled) return false;
        const auto& c = found->second;
        const int x = mark ? c.x + 6 : c.x + c.width / 2, y = c.y + c.height / 2;
        // No --sync: a pointer already in place (Next is where it was on the page before) would make it wait.
        const std::string command = "DISPLAY=" + display_ + " xdotool mousemove " + std::to_string(x) + " " +
                                    std::to_string(y) + " sleep 0.05 click 1";
        return std::system(command.c_str()) == 0;
    }

    // Waits for setup to end (it is killed after a grace time), then its exit code; -1 when it did not end.
    long long ExitCodeOf(pid_t setup, const fs::path& codeFile)
    {
        int status = 0;
        const bool ended = waitpid(setup, &status, WNOHANG) != 0 || WaitForChildEnd(setup, status, 5);
        ::unsetenv("SETUP_MACHINE_ROOT");
        long long code = -1;
        if (ended) std::ifstream(codeFile) >> code;
        return code;
    }

    fs::path box_;
    std::string display_;
    pid_t xvfb_ = -1;
};

TEST_F(WizardOnX11, FromWelcomeToEndByTheDisplaysOwnClicks)
{
    const fs::path machine = box_ / "machine", demo = machine / "drive_c" / "demo";
    fs::create_directories(demo);
    fs::copy(KOVO_SETUP_DEMO_DIR, demo, fs::copy_options::recursive);
    std::ofstream(demo / "setup.ini", std::ios::app)
        << "[Dialogs]\nFeatureTree=0\n[Files]\nLicenseTextFile1033=Demo Licence;licence.rtf\n[LicenseTypes]\nLicenseType1=EULA\n";
    std::ofstream(demo / "licence.rtf") << "{\\rtf1\\ansi You may install the demo on one computer.\\par}";
    const fs::path map = box_ / "controls.txt";
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    ::setenv("SETUP_WIZARD_CONTROL_MAP", map.c_str(), 1);
    ::setenv("DISPLAY", display_.c_str(), 1);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string savedPlatform = platform ? platform : "";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const fs::path codeFile = box_ / "code";
    ::setenv("SETUP_EXIT_CODE_FILE", codeFile.c_str(), 1);
    const pid_t setup = Spawn({KOVO_SETUP_BINARY, "/root", "C:\\demo", "/ini", "setup.ini", "/log", "C:\\setup.log"},
                              box_ / "setup.txt");
    for (const char* name : {"SETUP_WIZARD_CONTROL_MAP", "DISPLAY", "SETUP_EXIT_CODE_FILE"}) ::unsetenv(name);
    if (savedPlatform.empty()) ::unsetenv("QT_QPA_PLATFORM"); else ::setenv("QT_QPA_PLATFORM", savedPlatform.c_str(), 1);

    // Next on each page the user passes; the licence's accept mark first; Finish (the third button) at the end.
    std::vector<int> pages;
    bool accepted = false, finished = false;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit && waitpid(setup, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const ControlMap now = ReadControlMap(map);
        if (now.page == 0) continue;
        if (pages.empty() || pages.back() != now.page) pages.push_back(now.page);
        if (now.page == 10 && !accepted) accepted = ClickOn(now, 1015, true);
        else if (now.page == 18) finished = ClickOn(now, 2) || finished;
        else if (now.page != 16) ClickOn(now, 3);
    }
    EXPECT_EQ(ExitCodeOf(setup, codeFile), 0) << std::ifstream(box_ / "setup.txt").rdbuf();
    EXPECT_TRUE(finished);
    // The progress page of the small demo may come and go between two looks at the map.
    pages.erase(std::remove(pages.begin(), pages.end(), 16), pages.end());
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 5, 6, 10, 15, 18}));
    for (const char* file : {"Program Files (x86)/Kovo Demo/viewer.txt", "Program Files (x86)/Kovo Demo/Tools/tools.txt"})
        EXPECT_TRUE(fs::exists(machine / "drive_c" / file)) << file;
}


// A master with a linked child on the display: the master is walked to its end by keys alone (Return on each page
// with Next, then on Finish), while the child, a separate setup, shows in the master's place and installs.
TEST_F(WizardOnX11, AMasterWithALinkedChildWalksToItsEndByKeys)
{
    const fs::path machine = box_ / "machine";
    fs::create_directories(machine / "drive_c");
    fs::copy(linked_run::LinkedDistributions::Folder(), machine / "drive_c", fs::copy_options::recursive);
    const fs::path map = box_ / "controls.txt";
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    ::setenv("DISPLAY", display_.c_str(), 1);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string savedPlatform = platform ? platform : "";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The child inherits the map's file too; a hidden frame writes no controls, and its page is skipped below.
    ::setenv("SETUP_WIZARD_CONTROL_MAP", map.c_str(), 1);
    const fs::path codeFile = box_ / "code";
    ::setenv("SETUP_EXIT_CODE_FILE", codeFile.c_str(), 1);
    const pid_t wm = OnPath("openbox") ? Spawn({"openbox"}, box_ / "openbox.txt") : -1;
    const pid_t setup = Spawn({KOVO_SETUP_BINARY, "/root", "C:\\demo", "/ini", "setup.ini", "/log", "C:\\setup.log"},
                              box_ / "setup.txt");
    for (const char* name : {"SETUP_WIZARD_CONTROL_MAP", "DISPLAY", "SETUP_EXIT_CODE_FILE"}) ::unsetenv(name);
    if (savedPlatform.empty()) ::unsetenv("QT_QPA_PLATFORM"); else ::setenv("QT_QPA_PLATFORM", savedPlatform.c_str(), 1);

    std::vector<int> pages;
    bool finished = false;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit && waitpid(setup, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const ControlMap now = ReadControlMap(map);
        if (now.page == 0 || now.page == 16 || now.controls.empty()) continue;
        if (pages.empty() || pages.back() != now.page) pages.push_back(now.page);
        const int button = now.page == 18 ? 2 : 3;
        const auto found = now.controls.find(button);
        if (found == now.controls.end() || !found->second.enabled) continue;
        // The key goes to the window that has the focus, as a user's would: Return presses the default button.
        const std::string keys = "DISPLAY=" + display_ + " xdotool key Return";
        finished = (std::system(keys.c_str()) == 0 && now.page == 18) || finished;
    }
    EXPECT_EQ(ExitCodeOf(setup, codeFile), 0) << std::ifstream(box_ / "setup.txt").rdbuf();
    if (wm > 0) {
        kill(wm, SIGTERM);
        waitpid(wm, &status, 0);
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 5, 6, 15, 18}));
    const std::string log = SetupUtf16Text(machine / "drive_c" / "setup.log");
    EXPECT_NE(log.find("--- Finished Running Part Kovo Child Viewer ---"), std::string::npos);
    EXPECT_NE(log.find("***Linked distribution Kovo Demo Disk 1 returned 0"), std::string::npos);
}

}  // namespace
