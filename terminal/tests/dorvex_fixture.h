// Test fixture of the terminal: a fresh engine on the test clock in a temporary working
// directory with its own COM namespace, and the device simulator on a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringDecoder>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/dorvex_main.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"
#include "terminal/terminal_window.h"
#include "terminal/tools.h"

extern char** environ;

namespace dorvex_test {

namespace fs = std::filesystem;

// The firmware images the build makes with avr-gcc and sdcc for the download tests.
inline const fs::path kFixtures = FIRMWARE_FIXTURES;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A numeric control's value as the panel holds it (-1 when the control has none).
inline int CtrlInt(int panel, int control) {
    int value = -1;
    GetCtrlVal(panel, control, &value);
    return value;
}
inline double CtrlNumber(int panel, int control) {
    double value = -1;
    GetCtrlVal(panel, control, &value);
    return value;
}

// Runs the engine's event loop until the condition holds or the wall-clock limit passes. The
// default limit is only a safety net: on a loaded machine a simulator can take seconds to answer.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 30.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ProcessSystemEvents();
        usleep(1000);
    }
    return true;
}

// The device simulator as a child process, driven through its stdin and stdout.
class DeviceSim {
public:
    DeviceSim(const fs::path& link, const fs::path& record, const std::string& script = {})
        : link_(link), record_(record) {
        std::vector<std::string> args = {DEVICE_SIM, "--link", link.string(), "--record", record.string()};
        if (!script.empty()) {
            fs::path scriptFile = record.parent_path() / (record.stem().string() + ".script");
            WriteFile(scriptFile, script);
            args.push_back("--script");
            args.push_back(scriptFile.string());
        }
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, DEVICE_SIM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toSim_ = in[1];
        fromSim_ = out[0];
        ready_ = ReadLine(5.0) == "ready";
    }
    ~DeviceSim() { Kill(SIGTERM); }

    bool ready() const { return ready_; }

    // Sends a command and waits for its acknowledgement (or the flood report).
    std::string Command(const std::string& line, double seconds = 30.0) {
        std::string text = line + "\n";
        if (write(toSim_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        return ReadLine(seconds);
    }

    // Quoted text for the simulator's commands.
    static std::string Quote(const std::string& bytes) {
        std::string q = "\"";
        char hex[5];
        for (unsigned char c : bytes) {
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) {
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                q += hex;
            } else {
                q += static_cast<char>(c);
            }
        }
        return q + "\"";
    }

    bool Send(const std::string& bytes) { return Command("send " + Quote(bytes)) == "ok send"; }

    std::string Received() const { return ReadFile(record_); }

    // Waits, pumping the engine, until the simulator has received at least `count` bytes.
    std::string WaitReceived(size_t count, double seconds = 30.0) {
        PumpUntil([&] { return Received().size() >= count; }, seconds);
        return Received();
    }

    // Waits, pumping the engine, for `count` bytes after those taken before, and takes them.
    std::string TakeReceived(size_t count, double seconds = 5.0) {
        std::string all = WaitReceived(taken_ + count, seconds);
        std::string fresh = all.substr(std::min(taken_, all.size()));
        taken_ = all.size();
        return fresh;
    }

    // Lets the program on `port` and the simulator answer each other until neither has anything
    // left to say, so that a tick of the test clock never outruns a busy machine.
    bool Settle(int port, double seconds = 30.0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // A pseudo-terminal hands bytes to the other side through a kernel worker, so a byte just written can be
        // invisible for a moment: the line counts as quiet only when it stays so across a short pause.
        std::string before = Command("sync");
        int quietRounds = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (!PumpUntil([port] { return tpx::LineQuiet(port); }, seconds)) return false;
            std::string after = Command("sync");
            quietRounds = after == before ? quietRounds + 1 : 0;
            if (quietRounds == 2) return true;
            if (quietRounds == 1) usleep(2000);
            before = after;
        }
        return false;
    }

    void Kill(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A killed simulator leaves its link dangling at a pseudo-terminal number that the kernel
        // hands to the next one opened, perhaps by a test running beside this one: make it dangle
        // where nothing can appear.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(link_, ec))) {
            fs::remove(link_, ec);
            fs::create_symlink(link_.parent_path() / ".unplugged", link_, ec);
        }
        close(toSim_);
        close(fromSim_);
    }

private:
    std::string ReadLine(double seconds) {
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fromSim_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                // Before the program has started there is nothing to pump, and no application to make.
                if (QCoreApplication::instance()) ProcessSystemEvents();
                continue;
            }
            char c;
            if (read(fromSim_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    fs::path link_, record_;
    pid_t pid_ = -1;
    int toSim_ = -1, fromSim_ = -1;
    bool ready_ = false;
    size_t taken_ = 0;
};

// The cells of an old-format spreadsheet file as a real reader (xlrd under Debian's python3)
// sees them, one "row,column,kind,value" a line.
inline std::string ReadXlsCells(const fs::path& file) {
    std::string command = "/usr/bin/python3 " KOVO_TEST_SOURCE_DIR "/tools/read_xls.py '" + file.string() + "' 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << out;
    return out;
}

// A control's label and, unless type is -1, its data type, as a panel's resource gives them.
struct ControlText {
    int control;
    std::string label;
    int type = -1;
};
inline void ExpectControlTexts(int panel, const std::vector<ControlText>& controls) {
    for (const auto& c : controls) {
        char text[256] = {0};
        GetCtrlAttribute(panel, c.control, ATTR_LABEL_TEXT, text);
        EXPECT_EQ(text, c.label) << c.control;
        if (c.type < 0) continue;
        int type = -1;
        GetCtrlAttribute(panel, c.control, ATTR_DATA_TYPE, &type);
        EXPECT_EQ(type, c.type) << c.label;
    }
}

// A fresh engine on the test clock in an empty working directory; popups are recorded.
class DorvexTest : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareDirectory();
        FreshEngine();
    }

    // An empty working directory with its own COM namespace, on Qt's offscreen platform unless
    // DORVEX_TEST_PLATFORM names another (xcb, to look at the panels on an X display).
    void PrepareDirectory() {
        const char* platform = std::getenv("DORVEX_TEST_PLATFORM");
        setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
        dir_ = fs::temp_directory_path() / ("dorvex_test_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "ports");
        oldCwd_ = fs::current_path();
        fs::current_path(dir_);
        setenv("DORVEX_PORTS", (dir_ / "ports").c_str(), 1);
    }

    // The engine and the program's globals as a new process has them.
    void FreshEngine() {
        comports_free();
        tpx::ResetForTest();
        tpx::SetSerialDeviceRoots({});
        tpx::UseTestClock();
        tpx::SetPopupHandler([this](const tpx::PopupRequest& r) {
            popups.push_back(r.title + "|" + r.message);
            return tpx::PopupAnswer{};
        });
        ResetProgramState();
    }

    void TearDown() override {
        sims_.clear();
        comports_free();
        tpx::ResetForTest();
        tpx::SetPopupHandler(nullptr);
        fs::current_path(oldCwd_);
        fs::remove_all(dir_);
    }

    // The program's globals as a fresh process has them.
    static void ResetProgramState() {
        cfgvar_defaults();
        mainpanel = mbt_mbar = p_config = infofen = postHandle = 0;
        controller_family = 0;
        avr_file[0] = 0;
        isinit = aktcomisopen = last_used_com = 0;
        cyclic_macro = MacCounterAct = CR_erhalten = hex_eingabe = hex_state = hex_first = macrofen = 0;
        ks_balken = balkenwert = 0;
        rs232_linepos = 0;
        fw_panel = optrel = modembetrieb = modemstatus = 0;
    }

    // Starts the simulator as COMn; the link appears in the namespace.
    DeviceSim& StartSim(int port, const std::string& script = {}) {
        auto link = dir_ / "ports" / ("com" + std::to_string(port));
        auto record = dir_ / ("sim" + std::to_string(port) + "_" + std::to_string(sims_.size()) + ".bin");
        sims_.push_back(std::make_unique<DeviceSim>(link, record, script));
        EXPECT_TRUE(sims_.back()->ready());
        return *sims_.back();
    }

    int Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "dorvex");
        argvStore_ = args;
        argvPtrs_.clear();
        for (auto& a : argvStore_) argvPtrs_.push_back(a.data());
        argvPtrs_.push_back(nullptr);
        return dorvex_start(static_cast<int>(args.size()), argvPtrs_.data());
    }

    // All lines of the terminal text box, joined with "\n", as UTF-8 (what the window shows;
    // the engine may hand back received bytes above 0x7F undecoded, which are Latin-1).
    static std::string Shown(const std::string& bytes) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString s = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (utf8.hasError()) s = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
        return s.toStdString();
    }
    // The whole text in one read: tests poll it while thousands of lines arrive.
    static std::string TerminalText() {
        int length = 0;
        GetCtrlAttribute(mainpanel, DX_TERMINAL, ATTR_STRING_TEXT_LENGTH, &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        GetCtrlVal(mainpanel, DX_TERMINAL, text.data());
        text.resize(static_cast<size_t>(length));
        return Shown(text);
    }

    fs::path dir_;
    std::vector<std::string> popups;

private:
    fs::path oldCwd_;
    std::vector<std::unique_ptr<DeviceSim>> sims_;
    std::vector<std::string> argvStore_;
    std::vector<char*> argvPtrs_;
    static inline int counter_ = 0;
};

}  // namespace dorvex_test
