// The boot-loader protocols the simulated device can speak instead of its command lines,
// one file each behind this table; the simulator routes received bytes, ticks and commands.
#pragma once

#include <optional>
#include <sstream>
#include <string>

struct SimProtocol {
    const char* name;
    void (*restart)();                               // the device as it powers up, faults cleared
    void (*receive)(const char* data, size_t size);
    void (*tick)();                                  // every few milliseconds
    bool (*command)(const std::string& cmd, std::istringstream& words);  // false: unknown
};

extern const SimProtocol sim_bootloader;
extern const SimProtocol sim_textflash;
extern const SimProtocol sim_c51;
extern const SimProtocol sim_isp;
extern const SimProtocol sim_meter;

// Sends bytes to the terminal (paced as --baud or slow says); false when it is gone.
bool SimSend(const std::string& bytes);
// Writes bytes to a file; the protocols dump their memories with it.
bool SimDump(const std::string& path, const std::string& bytes);
// A quoted text with the escapes of the simulator's commands, read from pos on.
std::optional<std::string> SimParseQuoted(const std::string& text, size_t& pos);
