/*
 * Writes one event line to standard error and, where the machine root is a directory, appends it
 * with a UTC time to machine.log there.
 */
#include "platform/win32/machine_log.h"

#include "platform/win32/host_path.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace win32 {

void LogMachineEvent(std::string_view line)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    // A string_view need not end in a null, so the length goes along as precision.
    std::fprintf(stderr, "[machine %d] %.*s\n", static_cast<int>(::getpid()), static_cast<int>(line.size()), line.data());
    std::error_code ec;
    const auto root = MachineRoot();
    if (!std::filesystem::is_directory(root, ec))
        return;
    std::ofstream out(root / "machine.log", std::ios::app);
    out << stamp << " [" << ::getpid() << "] " << line << '\n';
}

} // namespace win32
