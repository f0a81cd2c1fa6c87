// The wizard on a real X display (Xvfb), driven only by the display's own mouse clicks (xdotool) at the places
// the program reports for its controls: from the welcome page to the end page, installing the demo. Skipped
// where Xvfb or xdotool is missing.
#include "setup/tests/linked_distributions.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "testing/pe_fixture.h"
#include "testing/logged_child.h"
#include "testing/x_display.h"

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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using testing_support::OnPath;

// The program's map of the current page: its number and each visible control's rectangle and state.
// While a message box shows: its controls apart, and the texts of the page's edit boxes and the box's message.
struct ControlMap {
    int page = 0;
    struct Control {
        int x, y, width, height;
        bool enabled;
    };
    std::map<int, Control> controls;
    bool box = false;
    std::map<int, Control> boxControls;
    std::map<int, std::string> texts;
};

ControlMap ReadControlMap(const fs::path& path)
{
    ControlMap map;
    std::ifstream in(path);
    std::string word;
    if (!(in >> word >> map.page) || word != "page") return {};
    std::map<int, ControlMap::Control>* into = &map.controls;
    for (std::string token; in >> token;) {
        if (token == "box") {
            int x, y, w, h;
            in >> x >> y >> w >> h;
            map.box = true;
            into = &map.boxControls;
            continue;
        }
        if (token == "text") {
            int id = 0;
            std::string text;
            in >> id;
            std::getline(in, text);
            map.texts[id] = text.empty() ? text : text.substr(1);
            continue;
        }
        ControlMap::Control control{};
        int enabled = 0;
        in >> control.x >> control.y >> control.width >> control.height >> enabled;
        control.enabled = enabled != 0;
        (*into)[std::stoi(token)] = control;
    }
    return map;
}

using testing_support::SpawnLogged;

class WizardOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is missing";
        char pattern[] = "/tmp/wizard-x11-XXXXXX";
        box_ = ::mkdtemp(pattern);
        const std::string why = x_.Start(box_);
        ASSERT_EQ(why, "");
        display_ = x_.Name();
    }
    void TearDown() override
    {
        x_.Stop();
        if (!box_.empty()) fs::remove_all(box_);
    }

    // The window manager makes `window` the active one, as a user's click on it does.
    void Activate(const std::string& window)
    {
        std::system(("DISPLAY=" + display_ + " timeout 20 xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str());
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
        const bool ended = waitpid(setup, &status, WNOHANG) != 0 || WaitForChildEnd(setup, status, 30);
        ::unsetenv("SETUP_MACHINE_ROOT");
        long long code = -1;
        if (ended) std::ifstream(codeFile) >> code;
        return code;
    }

    // Keys as the display's keyboard types them (xdotool's names: "Escape", "alt+s", "ctrl+a").
    bool Key(const std::string& keys)
    {
        return std::system(("DISPLAY=" + display_ + " xdotool key --delay 30 " + keys).c_str()) == 0;
    }
    bool Type(const std::string& text)
    {
        return std::system(("DISPLAY=" + display_ + " xdotool type --delay 20 '" + text + "'").c_str()) == 0;
    }
    std::string ActiveWindowName()
    {
        const fs::path out = box_ / "active.txt";
        std::system(("DISPLAY=" + display_ + " xdotool getactivewindow getwindowname > " + out.string() + " 2>/dev/null").c_str());
        std::string name;
        std::getline(std::ifstream(out), name);
        return name;
    }
    // Waits up to 5 s until the active window is another than the frame (a dialog of it) or is the frame again.
    bool WaitForActiveOtherThan(const std::string& frameName, bool other)
    {
        for (int i = 0; i < 250; ++i) {
            const std::string name = ActiveWindowName();
            if (!name.empty() && (name != frameName) == other) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The whole screen as <build>/screens/<name>.png, where ImageMagick's import is at hand.
    void GrabScreen(const std::string& name)
    {
        if (!OnPath("import")) return;
        const fs::path folder = fs::path(KOVO_BINARY_DIR) / "screens";
        fs::create_directories(folder);
        std::system(("import -display " + display_ + " -window root " + (folder / (name + ".png")).string()).c_str());
    }
    // setup on this display (Qt's X11 platform, whatever the tests run on), with the given environment entries set
    // in it alone.
    pid_t SpawnSetupOnDisplay(std::vector<std::string> arguments, std::vector<std::string> environment)
    {
        environment.push_back("DISPLAY=" + display_);
        environment.push_back("QT_QPA_PLATFORM=xcb");
        arguments.insert(arguments.begin(), KOVO_SETUP_BINARY);
        return SpawnLogged(std::move(arguments), box_ / "setup.txt", environment);
    }
    // The manager names itself on the root window before it has taken over the windows already there; one mapped
    // in between is taken as a window of its start, which it neither focuses nor, at times, maps. Its --startup
    // command runs once it has started.
    void StartWindowManager()
    {
        const std::string why = x_.StartWindowManager();
        ASSERT_EQ(why, "");
    }
    // The first word of an xdotool command's output on this display, empty when it failed.
    std::string XdotoolWord(const std::string& command)
    {
        const fs::path out = box_ / "xdotool.txt";
        std::system(("DISPLAY=" + display_ + " xdotool " + command + " > " + out.string() + " 2>/dev/null").c_str());
        std::string word;
        std::ifstream(out) >> word;
        return word;
    }
    // The program's first window once the X server has mapped it (its controls may be reported before, and a
    // click there then reaches the root), as xdotool names windows; empty when none came within `seconds`.
    std::string WindowOf(pid_t program, int seconds = 30)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string window;
        while ((window = XdotoolWord("search --onlyvisible --pid " + std::to_string(program))).empty() &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return window;
    }
    // Until the window with the keyboard focus is `window`: a key sent before goes wherever the focus was.
    bool WaitForFocusOn(const std::string& window, int seconds = 30)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (XdotoolWord("getwindowfocus") != window) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // Until the focus is on another window of the program than `frame`: its message box.
    bool WaitForFocusAwayFrom(const std::string& frame, pid_t program, int seconds = 30)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const std::string focused = XdotoolWord("getwindowfocus");
            if (!focused.empty() && focused != frame &&
                XdotoolWord("getwindowpid " + focused) == std::to_string(program))
                return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    fs::path box_;
    std::string display_;
    testing_support::XDisplay x_;
};

// Polls the map every 20 ms until `holds` (then the map), or until `seconds` have passed or the program ended.
template <typename Predicate>
ControlMap WaitForMap(const fs::path& path, pid_t program, Predicate holds, int seconds = 30)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const ControlMap now = ReadControlMap(path);
        if (now.page != 0 && holds(now)) return now;
        int status = 0;
        if (std::chrono::steady_clock::now() > limit || waitpid(program, &status, WNOHANG) != 0) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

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
    const fs::path codeFile = box_ / "code";
    const pid_t setup = SpawnSetupOnDisplay({"/root", "C:\\demo", "/ini", "setup.ini", "/log", "C:\\setup.log"},
                                            {"SETUP_WIZARD_CONTROL_MAP=" + map.string(),
                                             "SETUP_EXIT_CODE_FILE=" + codeFile.string()});

    // Next on each page the user passes; the licence's accept mark first; Finish (the third button) at the end.
    // Each press waits for the map to show its effect: a map read before still shows the page just left, and a
    // second press there would land on the next page's button.
    // A failed step ends the walk; the checks after it still run, and end the program.
    std::vector<int> pages;
    bool finished = false;
    EXPECT_FALSE(WindowOf(setup).empty()) << "no window on the display";
    for (int last = 0; !finished;) {
        // The progress page of the small demo may come and go between two looks at the map.
        ControlMap now = WaitForMap(map, setup, [&](const ControlMap& m) { return m.page != last && m.page != 16; }, 60);
        if (now.page == 0) break;
        last = now.page;
        pages.push_back(now.page);
        const auto usable = [&](int id) {
            return [&, id](const ControlMap& m) {
                return m.page == last && m.controls.count(id) && m.controls.at(id).enabled;
            };
        };
        if (last == 10) {
            now = WaitForMap(map, setup, usable(1015));
            if (!ClickOn(now, 1015, true)) {
                ADD_FAILURE() << "no accept mark";
                break;
            }
        }
        const int button = last == 18 ? 2 : 3;
        now = WaitForMap(map, setup, usable(button));
        if (!ClickOn(now, button)) {
            ADD_FAILURE() << "page " << last << ": button " << button << " stayed off";
            break;
        }
        finished = last == 18;
    }
    EXPECT_EQ(ExitCodeOf(setup, codeFile), 0) << std::ifstream(box_ / "setup.txt").rdbuf();
    EXPECT_TRUE(finished);
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 5, 6, 10, 15, 18}));
    for (const char* file : {"Program Files (x86)/Kovo Demo/viewer.txt", "Program Files (x86)/Kovo Demo/Tools/tools.txt"})
        EXPECT_TRUE(fs::exists(machine / "drive_c" / file)) << file;
}


// The refusal of a spec file that cannot be made (a path of MAX_PATH characters or more), as a whole run: the
// generating wizard is walked to its end by the display's clicks, the refusal shows in a box, and the run ends
// with -12002, saying why in the log; standard error has nothing, and nothing of the path is made.
TEST_F(WizardOnX11, ASpecFileThatCannotBeMadeIsRefusedAtTheEndOfTheGeneratingRun)
{
    if (!OnPath("openbox")) GTEST_SKIP() << "openbox is missing";
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    const fs::path machine = box_ / "machine", demo = machine / "drive_c" / "demo", runtime = box_ / "runtime";
    fs::create_directories(demo);
    fs::copy(KOVO_SETUP_DEMO_DIR, demo, fs::copy_options::recursive);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string longPath = "C:\\ini\\" + std::string(120, 'd') + "\\" + std::string(130, 'e') + "\\spec.ini";
    const fs::path map = box_ / "controls.txt", codeFile = box_ / "code";
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    const pid_t setup = SpawnSetupOnDisplay({"/root", "C:\\demo", "/generatespecfile", longPath, "/log", "C:\\setup.log"},
                                            {"SETUP_WIZARD_CONTROL_MAP=" + map.string(), "SETUP_EXIT_CODE_FILE=" + codeFile.string(),
                                             "SETUP_HELD_CLOCK=1797235200", "XDG_RUNTIME_DIR=" + runtime.string()});
    const std::string frame = WindowOf(setup);
    EXPECT_FALSE(frame.empty()) << "no window on the display";
    // Next on each page until the end of the page sequence brings the refusal's box, which takes the keys.
    std::vector<int> pages;
    bool refused = false;
    for (int last = 0; !refused && pages.size() < 10;) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        ControlMap now;
        bool boxUp = false;
        while (std::chrono::steady_clock::now() < limit) {
            now = ReadControlMap(map);
            if (now.page != 0 && now.page != last && now.controls.count(3) && now.controls.at(3).enabled) break;
            const std::string focused = last == 0 ? std::string() : XdotoolWord("getwindowfocus");
            if (!focused.empty() && focused != frame && XdotoolWord("getwindowpid " + focused) == std::to_string(setup)) {
                boxUp = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (boxUp) {
            GrabScreen("wizard_x11_spec_file_refused");
            refused = Key("Return");
            break;
        }
        if (now.page == 0 || now.page == last) {
            ADD_FAILURE() << "stuck after page " << last;
            break;
        }
        last = now.page;
        pages.push_back(last);
        if (!ClickOn(now, 3)) {
            ADD_FAILURE() << "page " << last << ": Next stayed off";
            break;
        }
    }
    EXPECT_EQ(static_cast<int>(static_cast<unsigned>(ExitCodeOf(setup, codeFile))), -12002);
    EXPECT_TRUE(refused);
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 5, 6}));
    std::ostringstream output;
    output << std::ifstream(box_ / "setup.txt").rdbuf();
    EXPECT_EQ(output.str(), "");
    std::vector<std::string> expected;
    std::ifstream golden(fs::path(KOVO_SETUP_TEST_GOLDEN_DIR) / "refusal_long_spec_file.log");
    for (std::string line; std::getline(golden, line);)
        expected.push_back(std::regex_replace(line, std::regex("<long path>"), longPath));
    EXPECT_EQ(SetupLogLines(machine / "drive_c" / "setup.log", true), expected);
    EXPECT_FALSE(fs::exists(machine / "drive_c" / "ini"));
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
    const fs::path codeFile = box_ / "code";
    if (OnPath("openbox")) {
        ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    }
    // The child inherits the map's file too; a hidden frame writes no controls.
    const pid_t setup = SpawnSetupOnDisplay({"/root", "C:\\demo", "/ini", "setup.ini", "/log", "C:\\setup.log"},
                                            {"SETUP_WIZARD_CONTROL_MAP=" + map.string(),
                                             "SETUP_EXIT_CODE_FILE=" + codeFile.string()});

    // One Return a page, once the map shows the page with its button on and the frame has the keyboard; the next
    // only once the map has left that page, or it would press the next page's button.
    // A failed step ends the walk; the checks after it still run, and end the program.
    const std::string frame = WindowOf(setup);
    EXPECT_FALSE(frame.empty()) << "no window on the display";
    std::vector<int> pages;
    bool finished = false;
    for (int last = 0; !finished && !frame.empty();) {
        // The child's frame writes the same map once it shows; the master's own walk only goes forward.
        const ControlMap now = WaitForMap(map, setup, [&](const ControlMap& m) {
            const int button = m.page == 18 ? 2 : 3;
            return m.page > last && m.page != 16 && m.controls.count(button) && m.controls.at(button).enabled;
        }, 60);
        if (now.page == 0) break;
        last = now.page;
        pages.push_back(now.page);
        // The key goes to the window that has the focus, as a user's would: Return presses the default button.
        if (!WaitForFocusOn(frame) || !Key("Return")) {
            ADD_FAILURE() << "page " << last << ": the focus is on " << XdotoolWord("getwindowfocus");
            break;
        }
        finished = last == 18;
    }
    EXPECT_EQ(ExitCodeOf(setup, codeFile), 0) << std::ifstream(box_ / "setup.txt").rdbuf();
    EXPECT_TRUE(finished);
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 5, 6, 15, 18}));
    const std::string log = SetupUtf16Text(machine / "drive_c" / "setup.log");
    EXPECT_NE(log.find("--- Finished Running Part Kovo Child Viewer ---"), std::string::npos);
    EXPECT_NE(log.find("***Linked distribution Kovo Demo Disk 1 returned 0"), std::string::npos);
}

}  // namespace

namespace {

// By keyboard on a real display with a window manager: Escape on every page asks "Are you sure you want to
// cancel?", No keeps the page and its answers; an invalid folder asks "Reset path?"; the Save File dialog of the
// confirm page takes the keys and Escape closes only it; the window manager's close asks too; Yes ends the run
// cancelled with nothing installed.
TEST_F(WizardOnX11, EveryPageCanBeLeftAndTheBoxesAndDialogsTakeTheKeys)
{
    const fs::path machine = box_ / "machine", demo = machine / "drive_c" / "demo";
    fs::create_directories(demo);
    fs::copy(KOVO_SETUP_DEMO_DIR, demo, fs::copy_options::recursive);
    std::ofstream(demo / "setup.ini", std::ios::app)
        << "[Dialogs]\nFeatureTree=0\n[Files]\nLicenseTextFile1033=Demo Licence;licence.rtf\n[LicenseTypes]\nLicenseType1=EULA\n";
    std::ofstream(demo / "licence.rtf") << "{\\rtf1\\ansi You may install the demo on one computer.\\par}";
    // The keyboard goes to the window the window manager activates.
    if (!OnPath("openbox")) GTEST_SKIP() << "openbox is missing";
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    const fs::path map = box_ / "controls.txt", codeFile = box_ / "code";
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    const pid_t setup = SpawnSetupOnDisplay({"/root", "C:\\demo", "/ini", "setup.ini"},
                                            {"SETUP_WIZARD_CONTROL_MAP=" + map.string(),
                                             "SETUP_EXIT_CODE_FILE=" + codeFile.string()});
    const auto output = [&] { return (std::stringstream() << std::ifstream(box_ / "setup.txt").rdbuf()).str(); };
    const auto boxShown = [](const ControlMap& m) { return m.box; };
    const auto boxText = [](const ControlMap& m) {
        const auto found = m.texts.find(0xFFF);
        return found == m.texts.end() ? std::string() : found->second;
    };
    const auto pathText = [](const ControlMap& m) {
        for (const auto& [id, text] : m.texts)
            if (id != 0xFFF) return text;
        return std::string();
    };
    const std::string cancelQuestion = "Are you sure you want to cancel?";

    std::vector<int> pages;
    int last = 0;
    // The user brings the new window to the front: it has the keyboard from then on.
    ASSERT_NE(WaitForMap(map, setup, [](const ControlMap&) { return true; }).page, 0) << output();
    const std::string frame = WindowOf(setup);
    ASSERT_FALSE(frame.empty()) << output();
    Activate(frame);
    // Keys go where the focus is: a box's answer once the box has it, the frame's keys once it is back there.
    const auto boxHasKeys = [&] { return WaitForFocusAwayFrom(frame, setup); };
    const auto frameHasKeys = [&] { return WaitForFocusOn(frame); };
    for (int step = 0; step < 10; ++step) {
        // The next page, its Next button ready.
        ControlMap now = WaitForMap(map, setup, [&](const ControlMap& m) {
            return !m.box && m.page != last && m.controls.count(3) && m.controls.at(3).enabled == (m.page != 10);
        });
        ASSERT_NE(now.page, 0) << "no page after " << last << "\n" << output();
        last = now.page;
        pages.push_back(now.page);
        if (now.page == 15) break;
        if (now.page == 5) {
            // An invalid folder: Next asks whether to reset it; No keeps the text in the box and the page.
            ASSERT_TRUE(ClickOn(now, now.texts.empty() ? 0 : now.texts.begin()->first));
            Key("ctrl+a");
            Type("Q:\\no|such?dir");
            Key("Return");
            const ControlMap asked = WaitForMap(map, setup, boxShown);
            ASSERT_TRUE(asked.box) << output();
            EXPECT_NE(boxText(asked).find("Reset path to previous value?"), std::string::npos) << boxText(asked);
            GrabScreen("wizard_x11_reset_path");
            ASSERT_TRUE(boxHasKeys());
            Key("n");
            now = WaitForMap(map, setup, [](const ControlMap& m) { return !m.box; });
            EXPECT_EQ(now.page, 5);
            EXPECT_EQ(pathText(now), "Q:\\no|such?dir");
            // A folder of the user's own, kept through the cancel question's No.
            ASSERT_TRUE(frameHasKeys());
            Key("ctrl+a");
            Type("C:\\Kovo Custom");
            now = WaitForMap(map, setup, [&](const ControlMap& m) { return pathText(m) == "C:\\Kovo Custom"; });
        }
        ASSERT_TRUE(frameHasKeys()) << "page " << now.page;
        ASSERT_TRUE(Key("Escape"));
        const ControlMap asked = WaitForMap(map, setup, boxShown);
        ASSERT_TRUE(asked.box) << "page " << now.page << "\n" << output();
        EXPECT_EQ(boxText(asked), cancelQuestion);
        GrabScreen("wizard_x11_cancel_page_" + std::to_string(now.page));
        ASSERT_TRUE(boxHasKeys());
        ASSERT_TRUE(Key("n"));
        const ControlMap kept = WaitForMap(map, setup, [](const ControlMap& m) { return !m.box; });
        EXPECT_EQ(kept.page, now.page);
        EXPECT_EQ(kept.texts, now.texts) << "page " << now.page;
        if (now.page == 10) {
            ASSERT_TRUE(ClickOn(kept, 1015, true));
        }
        const ControlMap ready = WaitForMap(map, setup, [](const ControlMap& m) {
            return m.controls.count(3) && m.controls.at(3).enabled;
        });
        ASSERT_TRUE(ClickOn(ready, 3));
    }
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 5, 6, 10, 15}));
    ASSERT_EQ(last, 15);

    // The Save File dialog: the typed letter and Escape stay in it, the wizard keeps its page and asks nothing.
    const std::string frameName = ActiveWindowName();
    const auto waitForActive = [&](bool dialog) { return WaitForActiveOtherThan(frameName, dialog); };
    ASSERT_TRUE(Key("alt+s"));
    ASSERT_TRUE(waitForActive(true));
    Key("b");
    GrabScreen("wizard_x11_save_file_dialog");
    Key("Escape");
    ASSERT_TRUE(waitForActive(false));
    ControlMap after = ReadControlMap(map);
    EXPECT_EQ(after.page, 15);
    EXPECT_FALSE(after.box);
    // Typed into the dialog again, the name saves the summary where the user can write.
    ASSERT_TRUE(Key("alt+s"));
    ASSERT_TRUE(waitForActive(true));
    Key("ctrl+a");
    Type("kovo-summary");
    Key("Return");
    const bool closed = waitForActive(false);
    if (!closed) GrabScreen("wizard_x11_save_file_not_closed");
    ASSERT_TRUE(closed) << ActiveWindowName() << " / " << frameName;
    fs::path saved;
    for (int i = 0; i < 100 && saved.empty(); ++i) {
        for (const auto& entry : fs::recursive_directory_iterator(machine / "drive_c"))
            if (entry.path().filename() == "kovo-summary.rtf") saved = entry.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(saved.empty()) << "the summary was not saved";
    EXPECT_EQ(saved.string().find(demo.string()), std::string::npos) << saved;
    EXPECT_EQ(ReadControlMap(map).page, 15);

    // The window manager's close (Alt+F4, as the close box) asks the same question.
    ASSERT_TRUE(frameHasKeys());
    ASSERT_TRUE(Key("alt+F4"));
    const ControlMap closing = WaitForMap(map, setup, boxShown);
    ASSERT_TRUE(closing.box) << output();
    EXPECT_EQ(boxText(closing), cancelQuestion);
    GrabScreen("wizard_x11_cancel_close_box");
    ASSERT_TRUE(boxHasKeys());
    Key("n");
    EXPECT_EQ(WaitForMap(map, setup, [](const ControlMap& m) { return !m.box; }).page, 15);
    // Yes ends the run: cancelled, nothing installed.
    ASSERT_TRUE(frameHasKeys());
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(WaitForMap(map, setup, boxShown).box);
    ASSERT_TRUE(boxHasKeys());
    Key("y");
    int status = 0;
    ASSERT_TRUE(WaitForChildEnd(setup, status, 10)) << output();
    ::unsetenv("SETUP_MACHINE_ROOT");
    long long code = -1;
    std::ifstream(codeFile) >> code;
    EXPECT_EQ(code, 1602) << output();
    EXPECT_FALSE(fs::exists(machine / "drive_c" / "Program Files (x86)" / "Kovo Demo"));
    EXPECT_FALSE(fs::exists(machine / "drive_c" / "Kovo Custom"));
}

}  // namespace

namespace {

// Boxes before the wizard's window exists, on the display: the usage of /? (which touches no machine) and a
// fatal configuration error, which is the fatal-error dialog (its caption the program's name while no distribution
// names a title, Details unfolding the report) shown before its lines reach the log; Return answers each and the
// run ends with its code.
TEST_F(WizardOnX11, BoxesBeforeTheWizardShowOnTheDisplay)
{
    if (!OnPath("openbox")) GTEST_SKIP() << "openbox is missing";
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    const fs::path machine = box_ / "machine", demo = machine / "drive_c" / "demo", codeFile = box_ / "code";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool makeMachine;
        std::string title;
        long long code;
    };
    const Case cases[] = {
        {"usage", {"/?"}, false, "Software Installer", 1639},
        {"bad_setup_ini", {"/root", "C:\\demo", "/ini", "setup.ini", "/log", "C:\\setup.log"}, true, "setup", -11006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(machine);
        if (c.makeMachine) {
            fs::create_directories(demo);
            fs::copy(KOVO_SETUP_DEMO_DIR, demo, fs::copy_options::recursive);
            std::ofstream(demo / "setup.ini") << "[Localization]\nLanguages=1033\n";
        }
        const pid_t setup = SpawnSetupOnDisplay(c.arguments, {"SETUP_MACHINE_ROOT=" + machine.string(),
                                                              "SETUP_EXIT_CODE_FILE=" + codeFile.string()});

        // The box appears; the user brings it to the front, and it takes the keys.
        const std::string box = WindowOf(setup);
        ASSERT_FALSE(box.empty()) << "no box on the display\n" << std::ifstream(box_ / "setup.txt").rdbuf();
        Activate(box);
        ASSERT_TRUE(WaitForFocusOn(box)) << "the focus is on " << XdotoolWord("getwindowfocus");
        const std::string title = ActiveWindowName();
        EXPECT_FALSE(title.empty()) << "no box on the display";
        if (!c.title.empty()) {
            EXPECT_EQ(title, c.title);
        }
        GrabScreen(std::string("wizard_x11_box_before_wizard_") + c.name);
        const fs::path log = machine / "drive_c" / "setup.log";
        if (c.makeMachine) {
            for (const std::string& line : SetupRawLogLines(log))
                EXPECT_EQ(line.find("ERROR!"), std::string::npos) << "logged before the dialog ended: " << line;
            // Alt+D unfolds the report below; the window grows and keeps the keys.
            Key("alt+d");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            GrabScreen(std::string("wizard_x11_box_before_wizard_") + c.name + "_details");
            // The mnemonic left the keys on Details: back to OK.
            Key("shift+Tab");
        }
        Key("Return");
        int status = 0;
        ASSERT_TRUE(WaitForChildEnd(setup, status, 10)) << std::ifstream(box_ / "setup.txt").rdbuf();
        long long code = 0;
        std::ifstream(codeFile) >> code;
        EXPECT_EQ(static_cast<int>(static_cast<unsigned>(code)), c.code) << std::ifstream(box_ / "setup.txt").rdbuf();
        if (!c.makeMachine) {
            EXPECT_FALSE(fs::exists(machine)) << "a help request made a machine";
        } else {
            const std::vector<std::string> lines = SetupRawLogLines(log);
            EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) {
                                       return l.find("ERROR! Developer Error. The following errors were found in your ini file:") != std::string::npos;
                                   }),
                      lines.end());
        }
    }
}

}  // namespace

namespace {

// Where a window's client area stands on the screen and how big it is, as the X server says.
struct Spot {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Spot&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Spot& s)
{
    return out << s.width << "x" << s.height << "+" << s.x << "+" << s.y;
}

class LinkedWindowsOnX11 : public WizardOnX11 {
protected:
    std::string Xdotool(const std::string& command)
    {
        const fs::path out = box_ / "xdotool-lines.txt";
        std::system(("DISPLAY=" + display_ + " xdotool " + command + " > " + out.string() + " 2>/dev/null").c_str());
        return (std::stringstream() << std::ifstream(out).rdbuf()).str();
    }
    Spot SpotOf(const std::string& window)
    {
        Spot s;
        std::istringstream lines(Xdotool("getwindowgeometry --shell " + window));
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const int value = std::atoi(line.c_str() + eq + 1);
            const std::string key = line.substr(0, eq);
            if (key == "X") s.x = value;
            if (key == "Y") s.y = value;
            if (key == "WIDTH") s.width = value;
            if (key == "HEIGHT") s.height = value;
        }
        return s;
    }
    // The windows the window manager shows now, as xdotool names them. Read from its list in one request: a search
    // over the windows fails when one of them goes meanwhile.
    std::vector<std::string> ManagedWindows()
    {
        const fs::path out = box_ / "clients.txt";
        std::system(("xprop -display " + display_ + " -root _NET_CLIENT_LIST > " + out.string() + " 2>&1").c_str());
        const std::string text = (std::stringstream() << std::ifstream(out).rdbuf()).str();
        std::vector<std::string> windows;
        for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
            windows.push_back(std::to_string(std::stoul(text.substr(at), nullptr, 16)));
        return windows;
    }
    // The window's place once the window manager has framed it and it stays put.
    Spot SettledSpot(const std::string& window)
    {
        Spot last = SpotOf(window);
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const Spot now = SpotOf(window);
            if (now == last && !XdotoolWord("getwindowname " + window).empty()) return now;
            last = now;
        }
        return last;
    }
    std::string NetWmState(const std::string& window)
    {
        const fs::path out = box_ / "xprop.txt";
        std::system(("xprop -display " + display_ + " -id " + window + " _NET_WM_STATE > " + out.string() + " 2>&1").c_str());
        return (std::stringstream() << std::ifstream(out).rdbuf()).str();
    }
    // Another program's window (ended with the test); its id, empty when it did not show.
    std::string StartOtherProgram()
    {
        otherProgram_ = SpawnLogged({"env", "DISPLAY=" + display_, "xmessage", "-geometry", "+5+5", "elsewhere"},
                                    box_ / "xmessage.txt");
        std::string window;
        for (int i = 0; i < 200 && window.empty(); ++i) {
            window = XdotoolWord("search --onlyvisible --class xmessage");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return window;
    }
    // Return on each page of the master up to its confirm page (15), which stays.
    template <typename Output>
    void ReturnUpToTheConfirmPage(const fs::path& map, pid_t setup, const std::string& master, const Output& output)
    {
        for (int last = 0; last != 15;) {
            const ControlMap now = WaitForMap(map, setup, [&](const ControlMap& m) {
                return m.page > last && m.controls.count(3) && m.controls.at(3).enabled;
            });
            ASSERT_NE(now.page, 0) << output();
            last = now.page;
            if (last == 15) break;
            ASSERT_TRUE(WaitForFocusOn(master));
            Key("Return");
        }
    }
    void TearDown() override
    {
        if (otherProgram_ > 0) {
            kill(otherProgram_, SIGTERM);
            int status = 0;
            waitpid(otherProgram_, &status, 0);
        }
        WizardOnX11::TearDown();
    }

private:
    pid_t otherProgram_ = -1;
};

// A master with a linked child on a display with a window manager: the child's frame shows exactly where the
// master's stood, the master comes back exactly where the child's stood, and the screen is never without one of
// the two.
TEST_F(LinkedWindowsOnX11, HandOversKeepThePlaceToThePixelAndAFrameAlwaysShows)
{
    if (!OnPath("openbox") || !OnPath("xmessage") || !OnPath("xprop")) GTEST_SKIP() << "openbox or x11-utils missing";
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    const fs::path machine = box_ / "machine", map = box_ / "controls.txt", codeFile = box_ / "code";
    fs::create_directories(machine / "drive_c");
    fs::copy(linked_run::LinkedDistributions::Folder(), machine / "drive_c", fs::copy_options::recursive);
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    const pid_t setup = SpawnSetupOnDisplay({"/root", "C:\\demo", "/ini", "setup.ini"},
                                            {"SETUP_WIZARD_CONTROL_MAP=" + map.string(),
                                             "SETUP_EXIT_CODE_FILE=" + codeFile.string()});
    const auto output = [&] { return (std::stringstream() << std::ifstream(box_ / "setup.txt").rdbuf()).str(); };
    const std::string master = WindowOf(setup);
    ASSERT_FALSE(master.empty()) << output();
    // Another program's window, for the user to go to.
    const std::string otherWindow = StartOtherProgram();
    ASSERT_FALSE(otherWindow.empty());
    Activate(master);

    ASSERT_NO_FATAL_FAILURE(ReturnUpToTheConfirmPage(map, setup, master, output));
    const Spot before = SettledSpot(master);
    ASSERT_TRUE(WaitForFocusOn(master));
    Key("Return");

    // Until the child's frame shows, one of the two is on the screen at every look. The child shows for a moment
    // only: its process, which the master's machine names, is held while its place is read.
    const std::regex started(R"(process (\d+) started \(flags 0\): "C:\\child\\setup\.exe")");
    std::string child;
    pid_t childPid = 0;
    int looks = 0, blank = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child.empty() && std::chrono::steady_clock::now() < limit) {
        bool shown = false;
        for (const auto& w : ManagedWindows()) {
            if (w == otherWindow) continue;
            shown = true;
            if (w != master) child = w;
        }
        ++looks;
        if (!shown) ++blank;
        std::smatch found;
        if (childPid) continue;
        const std::string said = output();
        if (std::regex_search(said, found, started)) childPid = std::stoi(found[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (childPid) ::kill(childPid, SIGSTOP);
    const Spot childSpot = child.empty() ? Spot{} : SettledSpot(child);
    GrabScreen("linked_x11_child_in_place");
    if (childPid) ::kill(childPid, SIGCONT);
    ASSERT_FALSE(child.empty()) << looks << " looks, " << blank << " blank\n" << output();
    EXPECT_NE(childPid, 0);
    EXPECT_EQ(blank, 0) << "of " << looks << " looks, some saw neither frame on the screen";

    // The master's end page, back where the child stood.
    const ControlMap end = WaitForMap(map, setup, [](const ControlMap& m) { return m.page == 18; }, 120);
    ASSERT_EQ(end.page, 18) << output();
    const Spot after = SettledSpot(master);
    GrabScreen("linked_x11_master_back");
    EXPECT_EQ(childSpot, before) << "the child's frame is not where the master's stood";
    EXPECT_EQ(after, before) << "the master did not come back where it stood";

    // The user comes back and ends the run.
    Activate(master);
    ASSERT_TRUE(WaitForFocusOn(master));
    Key("Return");
    EXPECT_EQ(ExitCodeOf(setup, codeFile), 0) << output();
}

// A master with a linked child on a display with a window manager: the user goes to another program's window while
// the child runs; when the child ends, the master's frame comes back behind that window, leaves it the keyboard and
// asks for the user's attention, which it keeps until the user comes back.
TEST_F(LinkedWindowsOnX11, AMasterReturningBehindAnotherWindowLeavesItTheKeyboardAndAsksForAttention)
{
    if (!OnPath("openbox") || !OnPath("xmessage") || !OnPath("xprop")) GTEST_SKIP() << "openbox or x11-utils missing";
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    const fs::path machine = box_ / "machine", map = box_ / "controls.txt", codeFile = box_ / "code";
    fs::create_directories(machine / "drive_c");
    fs::copy(linked_run::LinkedDistributions::Folder(), machine / "drive_c", fs::copy_options::recursive);
    // The child waits on its confirm page.
    {
        const fs::path childIni = machine / "drive_c" / "child" / "setup.ini";
        std::string ini = (std::stringstream() << std::ifstream(childIni).rdbuf()).str();
        const size_t at = ini.find("ConfirmStart=0");
        ASSERT_NE(at, std::string::npos);
        ini[at + 13] = '1';
        std::ofstream(childIni, std::ios::trunc) << ini;
    }
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    const pid_t setup = SpawnSetupOnDisplay({"/root", "C:\\demo", "/ini", "setup.ini"},
                                            {"SETUP_WIZARD_CONTROL_MAP=" + map.string(),
                                             "SETUP_EXIT_CODE_FILE=" + codeFile.string()});
    const auto output = [&] { return (std::stringstream() << std::ifstream(box_ / "setup.txt").rdbuf()).str(); };
    const std::string master = WindowOf(setup);
    ASSERT_FALSE(master.empty()) << output();
    // Another program's window, for the user to go to.
    const std::string otherWindow = StartOtherProgram();
    ASSERT_FALSE(otherWindow.empty());
    Activate(master);
    ASSERT_NO_FATAL_FAILURE(ReturnUpToTheConfirmPage(map, setup, master, output));
    ASSERT_TRUE(WaitForFocusOn(master));
    Key("Return");

    // The child's frame in the master's place with the keyboard, on its confirm page; the user goes to the other
    // window and from there, by a key sent to the child's window, lets the child go on to its end.
    const ControlMap confirm = WaitForMap(map, setup, [&](const ControlMap& m) {
        return m.page == 15 && m.controls.count(3) && m.controls.at(3).enabled &&
               XdotoolWord("search --onlyvisible --pid " + std::to_string(setup)).empty();
    }, 60);
    ASSERT_EQ(confirm.page, 15) << output();
    std::string child;
    for (int i = 0; i < 250 && child.empty(); ++i) {
        for (const auto& w : ManagedWindows())
            if (w != otherWindow && w != master) child = w;
        if (child.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(child.empty()) << output();
    ASSERT_TRUE(WaitForFocusOn(child));
    Activate(otherWindow);
    ASSERT_TRUE(WaitForFocusOn(otherWindow, 20)) << "the focus is on " << XdotoolWord("getwindowfocus");
    std::system(("DISPLAY=" + display_ + " xdotool key --window " + child + " Return").c_str());

    // The master's end page shows and asks for attention; meanwhile and after, the active window and the keyboard
    // stay where the user put them.
    const auto activeWindow = [&] {
        const fs::path out = box_ / "active-root.txt";
        std::system(("xprop -display " + display_ + " -root _NET_ACTIVE_WINDOW > " + out.string() + " 2>&1").c_str());
        const std::string text = (std::stringstream() << std::ifstream(out).rdbuf()).str();
        const size_t at = text.find("0x");
        return at == std::string::npos ? std::string() : std::to_string(std::stoul(text.substr(at), nullptr, 16));
    };
    const auto asksForAttention = [&] {
        return NetWmState(master).find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
    };
    std::vector<std::string> focusSeen, activeSeen;
    const auto look = [&] {
        const std::string focus = XdotoolWord("getwindowfocus"), active = activeWindow();
        if (focus != otherWindow && (focusSeen.empty() || focusSeen.back() != focus)) focusSeen.push_back(focus);
        if (active != otherWindow && (activeSeen.empty() || activeSeen.back() != active)) activeSeen.push_back(active);
    };
    bool endShown = false, asked = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(endShown && asked) && std::chrono::steady_clock::now() < until) {
        look();
        endShown = endShown || (ReadControlMap(map).page == 18 && ManagedWindows().size() == 2 &&
                                XdotoolWord("search --onlyvisible --pid " + std::to_string(setup)) == master);
        asked = asked || (endShown && asksForAttention());
        if (!(endShown && asked)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(endShown) << output();
    // One more look once the master's frame stands still.
    const Spot settled = SettledSpot(master);
    look();
    GrabScreen("linked_x11_master_behind_other");
    EXPECT_TRUE(asked) << NetWmState(master);
    EXPECT_EQ(focusSeen, std::vector<std::string>{}) << "the keyboard went from " << otherWindow << "\n" << output();
    EXPECT_EQ(activeSeen, std::vector<std::string>{}) << "the activation went from " << otherWindow;
    EXPECT_TRUE(asksForAttention()) << "the mark went before the user came back";
    EXPECT_GT(settled.width, 0);

    // The user comes back: the mark goes, and Return ends the run.
    Activate(master);
    ASSERT_TRUE(WaitForFocusOn(master));
    const auto markLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (asksForAttention() && std::chrono::steady_clock::now() < markLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(asksForAttention()) << "the mark stayed after the user came back";
    Key("Return");
    EXPECT_EQ(ExitCodeOf(setup, codeFile), 0) << output();
}

}  // namespace

namespace {

// By keyboard on a real display with a window manager: after No on "Are you sure you want to cancel?" the page
// keeps the keyboard where it was, and Return presses its default button (Next), not "<< Back"; after OK on an
// error box the control that had the focus has it again.
TEST_F(WizardOnX11, AfterABoxReturnPressesWhatHadTheFocus)
{
    if (!OnPath("openbox")) GTEST_SKIP() << "openbox is missing";
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    const fs::path machine = box_ / "machine", demo = machine / "drive_c" / "demo";
    fs::create_directories(demo);
    fs::copy(KOVO_SETUP_DEMO_DIR, demo, fs::copy_options::recursive);
    // A second installation type, Custom, which leads to the feature tree; its texts in the distribution's DLL.
    std::string ini = (std::stringstream() << std::ifstream(demo / "setup.ini").rdbuf()).str();
    const std::string types = "[Installation Types]\nTypical\n";
    ASSERT_NE(ini.find(types), std::string::npos);
    ini.replace(ini.find(types), types.size(), types + "Custom\n");
    std::ofstream(demo / "setup.ini", std::ios::trunc)
        << ini << "[Custom]\nLabel=1005\nText=1006\nLevel=3\nCustom=1\n[Dialogs]\nFeatureTree=1\n[Files]\n"
        << "LicenseTextFile1033=Demo Licence;licence.rtf\n[LicenseTypes]\nLicenseType1=EULA\n";
    std::ofstream(demo / "licence.rtf") << "{\\rtf1\\ansi You may install the demo on one computer.\\par}";
    fs::remove(demo / "custom.dll");
    // A long title, which the boxes take as their caption: a narrow box still shows it whole.
    std::string strings =
        (std::stringstream() << std::ifstream(fs::path(KOVO_SOURCE_DIR) / "setup" / "demo" / "custom.rc").rdbuf()).str();
    const std::string title = "1000 \"Kovo Demo Suite\"";
    ASSERT_NE(strings.find(title), std::string::npos);
    strings.replace(strings.find(title), title.size(), "1000 \"Kovo Demo Suite 7 Professional Edition Setup\"");
    kovo_testing::BuildPeDll(demo, "custom.dll",
                             strings + "STRINGTABLE\nBEGIN\n  1005 \"Custom\"\n  1006 \"Choose the features to install.\"\nEND\n");
    const fs::path map = box_ / "controls.txt", codeFile = box_ / "code";
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    const pid_t setup = SpawnSetupOnDisplay({"/root", "C:\\demo", "/ini", "setup.ini"},
                                            {"SETUP_WIZARD_CONTROL_MAP=" + map.string(),
                                             "SETUP_EXIT_CODE_FILE=" + codeFile.string()});
    const auto output = [&] { return (std::stringstream() << std::ifstream(box_ / "setup.txt").rdbuf()).str(); };
    const std::string frame = WindowOf(setup);
    ASSERT_FALSE(frame.empty()) << output();
    Activate(frame);
    const auto onPage = [&](int page) {
        return WaitForMap(map, setup, [page](const ControlMap& m) {
            return !m.box && m.page == page && m.controls.count(3) && m.controls.at(3).enabled;
        });
    };
    const auto answerBox = [&](const std::string& key, const std::string& grab = {}) {
        ASSERT_TRUE(WaitForMap(map, setup, [](const ControlMap& m) { return m.box; }).box) << output();
        ASSERT_TRUE(WaitForFocusAwayFrom(frame, setup));
        if (!grab.empty()) GrabScreen(grab);
        Key(key);
        ASSERT_FALSE(WaitForMap(map, setup, [](const ControlMap& m) { return !m.box; }).box);
        ASSERT_TRUE(WaitForFocusOn(frame));
    };

    // Page, keys that make it ready for Next, the page Next leads to.
    struct Case {
        int page;
        const char* ready;
        int next;
    };
    // On the installation-type page Down takes the custom type, which shows the feature tree.
    for (const Case& c : {Case{1, nullptr, 2}, Case{2, nullptr, 5}, Case{5, nullptr, 6}, Case{6, "Down", 7},
                          Case{7, nullptr, 10}, Case{10, "Up", 15}}) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        ASSERT_NE(WaitForMap(map, setup, [&](const ControlMap& m) { return !m.box && m.page == c.page; }).page, 0)
            << output();
        ASSERT_TRUE(WaitForFocusOn(frame));
        if (c.ready) Key(c.ready);
        ASSERT_NE(onPage(c.page).page, 0);
        if (c.page == 2 || c.page == 7 || c.page == 10) {
            Key("Escape");
            ASSERT_NO_FATAL_FAILURE(answerBox("n", c.page == 2 ? "wizard_x11_cancel_box_long_caption" : ""));
            if (c.page == 7) GrabScreen("wizard_x11_tree_after_no");
        }
        Key("Return");
        ASSERT_EQ(WaitForMap(map, setup, [&](const ControlMap& m) { return m.page != c.page; }).page, c.next);
    }

    // The confirm page: Save File with a name no drive takes gives an error box; after OK and leaving the dialog the
    // Save button has the keyboard again and Return presses it, where "<< Back" would leave the page.
    ASSERT_NE(onPage(15).page, 0);
    ASSERT_TRUE(WaitForFocusOn(frame));
    const std::string frameName = ActiveWindowName();
    const auto waitForDialog = [&](bool open) { return WaitForActiveOtherThan(frameName, open); };
    Key("alt+s");
    ASSERT_TRUE(waitForDialog(true));
    Key("ctrl+a");
    Type("Z:\\\\tmp\\\\kovo-summary.rtf");
    Key("Return");
    const ControlMap error = WaitForMap(map, setup, [](const ControlMap& m) { return m.box; });
    ASSERT_TRUE(error.box) << output();
    EXPECT_EQ(error.boxControls.size(), 3u) << "icon, text and OK";
    GrabScreen("wizard_x11_save_error");
    ASSERT_TRUE(WaitForFocusAwayFrom(frame, setup));
    Key("Return");
    ASSERT_FALSE(WaitForMap(map, setup, [](const ControlMap& m) { return !m.box; }).box);
    // The refusal came from the Save As dialog, which stays for another name; leaving it gives the page back.
    ASSERT_TRUE(waitForDialog(true)) << "the Save As dialog did not keep the keyboard after its box";
    Key("Escape");
    ASSERT_TRUE(waitForDialog(false));
    ASSERT_TRUE(WaitForFocusOn(frame));
    Key("Return");
    ASSERT_TRUE(waitForDialog(true)) << "Return did not press Save File again";
    Key("Escape");
    ASSERT_TRUE(waitForDialog(false));
    EXPECT_EQ(ReadControlMap(map).page, 15);
    // So through No on the cancel question.
    ASSERT_TRUE(WaitForFocusOn(frame));
    Key("Escape");
    ASSERT_NO_FATAL_FAILURE(answerBox("n"));
    GrabScreen("wizard_x11_after_no_on_confirm");
    Key("Return");
    ASSERT_TRUE(waitForDialog(true)) << "Return after No did not press Save File";
    Key("Escape");
    ASSERT_TRUE(waitForDialog(false));
    EXPECT_EQ(ReadControlMap(map).page, 15);
    ASSERT_TRUE(WaitForFocusOn(frame));
    Key("Escape");
    ASSERT_TRUE(WaitForMap(map, setup, [](const ControlMap& m) { return m.box; }).box) << output();
    ASSERT_TRUE(WaitForFocusAwayFrom(frame, setup));
    Key("y");
    EXPECT_EQ(ExitCodeOf(setup, codeFile), 1602) << output();
}

}  // namespace
