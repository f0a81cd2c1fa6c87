// Pseudo-terminals as serial devices for the tests, a temporary COM namespace, and waiting on
// the event loop with a real-time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/tpxrte/tpxrte.h"

namespace tpx::testing {

// The device end of a pseudo-terminal; the engine opens the other end as a COM port.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() { Close(); }
    void Close() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void Send(const std::string& bytes) const { (void)!::write(master, bytes.data(), bytes.size()); }
    // What the engine wrote, waiting up to five seconds for `count` bytes.
    std::string Receive(size_t count) const {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(master, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0) out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    int master = -1;
    std::string slave;
};

// A fresh ports folder named by DORVEX_PORTS, and no machine devices.
struct PortsFolderFixture {
    PortsFolderFixture() {
        dir = std::filesystem::temp_directory_path() / ("tpx-ports-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(counter()++));
        std::filesystem::create_directories(dir);
        setenv("DORVEX_PORTS", dir.c_str(), 1);
        SetSerialDeviceRoots({});
    }
    ~PortsFolderFixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        unsetenv("DORVEX_PORTS");
    }
    void Link(int n, const std::string& target) {
        const auto link = dir / ("com" + std::to_string(n));
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
    }
    static int& counter() {
        static int c = 0;
        return c;
    }
    std::filesystem::path dir;
};

// Runs the event loop until the condition holds or twenty seconds of real time pass (a safety
// net for a loaded machine).
inline bool WaitUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ProcessSystemEvents();
        ::usleep(1000);
    }
    return true;
}

}  // namespace tpx::testing
