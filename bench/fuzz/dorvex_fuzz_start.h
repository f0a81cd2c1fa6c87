// dorvex started for a fuzzing harness: in a fresh temporary folder with a COM namespace of its
// own and no port, on the offscreen platform; the folder goes when the run ends.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/fuzz/mutation_loop.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/dorvex_main.h"
#include "terminal/reply_dispatcher.h"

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

// Hands the input after its first byte to handle(chunk, count) in pieces of 1 to 64 bytes, the
// size set by that first byte, as the port's reads cut a stream. Each piece ends in a NUL.
template <typename Handle>
void FeedInChunks(const Bytes& input, Handle handle) {
    if (input.empty()) return;
    const size_t chunk = input[0] % 64 + 1;
    static char buffer[RS232_LINE_SIZE * 4 + 1];
    for (size_t at = 1; at < input.size(); at += chunk) {
        size_t count = std::min(chunk, input.size() - at);
        std::memcpy(buffer, input.data() + at, count);
        buffer[count] = 0;
        handle(buffer, static_cast<int>(count));
    }
}

}  // namespace kovo_fuzz
