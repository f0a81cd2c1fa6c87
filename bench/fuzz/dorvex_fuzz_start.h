// dorvex started for a fuzzing harness: in a fresh temporary folder with a COM namespace of its
// own and no port, on the offscreen platform; the folder goes when the run ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/tpxrte/tpxrte.h"
#include "terminal/dorvex_main.h"

namespace kovo_fuzz {

class DorvexFuzzRun {
public:
    explicit DorvexFuzzRun(const std::string& harness)
        : folder_(std::filesystem::temp_directory_path() / (harness + "_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(folder_ / "ports");
        std::filesystem::current_path(folder_);
        setenv("DORVEX_PORTS", (folder_ / "ports").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        tpx::SetSerialDeviceRoots({});
        char name[] = "dorvex";
        char* args[] = {name, nullptr};
        started_ = dorvex_start(1, args) == 0;
    }
    ~DorvexFuzzRun() {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(folder_, ec);
    }
    DorvexFuzzRun(const DorvexFuzzRun&) = delete;
    DorvexFuzzRun& operator=(const DorvexFuzzRun&) = delete;

    bool started() const { return started_; }

private:
    std::filesystem::path folder_;
    bool started_ = false;
};

}  // namespace kovo_fuzz
