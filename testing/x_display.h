// A private X display for a display test: Xvfb on the first display number free on this machine (it says which
// through -displayfd), and on request openbox as its window manager; both ended with the object.
#pragma once

#include "testing/logged_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {

class XDisplay {
public:
    XDisplay() = default;
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay() { Stop(); }

    // Starts the server with its log in `folder`; "" when it runs, else why not.
    std::string Start(const std::filesystem::path& folder)
    {
        folder_ = folder;
        int number[2];
        if (pipe(number) != 0) return "no pipe";
        server_ = SpawnLogged({"Xvfb", "-displayfd", std::to_string(number[1]), "-screen", "0", "1024x768x24", "-nolisten",
                               "tcp"},
                              folder_ / "xvfb.txt");
        ::close(number[1]);
        std::string said;
        pollfd wait{number[0], POLLIN, 0};
        for (char c = 0; c != '\n' && ::poll(&wait, 1, 10000) == 1 && ::read(number[0], &c, 1) == 1;) said += c;
        ::close(number[0]);
        if (said.empty()) return "Xvfb named no display\n" + Log("xvfb.txt");
        display_ = ":" + std::to_string(std::atoi(said.c_str()));
        const std::filesystem::path socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 250 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(socket) ? "" : "Xvfb did not start on " + display_;
    }
    // The manager names itself on the root window before it has taken over the windows already there; one mapped
    // in between is taken as a window of its start, which it neither focuses nor, at times, maps. Its --startup
    // command runs once it has started. "" when it runs, else why not.
    std::string StartWindowManager()
    {
        const std::filesystem::path started = folder_ / "openbox-started";
        manager_ = SpawnLogged({"env", "DISPLAY=" + display_, "openbox", "--startup", "touch " + started.string()},
                               folder_ / "openbox.txt");
        for (int i = 0; i < 1500 && !std::filesystem::exists(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(started) ? "" : "openbox did not start\n" + Log("openbox.txt");
    }
    void Stop()
    {
        for (pid_t* child : {&manager_, &server_}) {
            if (*child <= 0) continue;
            kill(*child, SIGTERM);
            int status = 0;
            waitpid(*child, &status, 0);
            *child = -1;
        }
    }
    // ":n", once started.
    const std::string& Name() const { return display_; }

private:
    std::string Log(const char* name) const
    {
        std::ostringstream text;
        text << std::ifstream(folder_ / name).rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    std::string display_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
};

}  // namespace testing_support
