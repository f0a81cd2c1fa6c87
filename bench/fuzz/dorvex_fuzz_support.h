// Start and end of the dorvex fuzzing harnesses: the program started on the offscreen platform
// in a temporary folder with its own empty COM namespace, and the folder removed at the end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/tpxrte/tpxrte.h"
#include "terminal/dorvex_main.h"

namespace kovo_fuzz {

// The folder the program runs in, or an empty path when it did not start.
inline std::filesystem::path StartDorvexForFuzzing(const std::string& harness) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / (harness + "_" + std::to_string(getpid()));
    fs::create_directories(folder / "ports");
    fs::current_path(folder);
    setenv("DORVEX_PORTS", (folder / "ports").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tpx::SetSerialDeviceRoots({});
    char name[] = "dorvex";
    char* args[] = {name, nullptr};
    if (dorvex_start(1, args) != 0) return {};
    return folder;
}

inline void EndDorvexFuzzing(const std::filesystem::path& folder) {
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
}

}  // namespace kovo_fuzz
