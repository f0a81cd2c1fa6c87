// Argument joins over argv of the reply dispatcher, each into a static buffer of its own.
#include "terminal/reply_arguments.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "terminal/reply_dispatcher.h"

namespace {

std::string join_arguments(signed char first) {
    std::string joined;
    for (int i = first < 0 ? 0 : first; i < argc && i < RS232_MAX_ARGS; ++i) {
        if (!joined.empty()) joined += ' ';
        joined += argv[i];
    }
    return joined;
}

}  // namespace

const char* allargstr(signed char first) {
    static char buffer[RS232_LINE_SIZE];
    std::string joined = join_arguments(first);
    std::snprintf(buffer, sizeof buffer, "%s", joined.c_str());
    return buffer;
}

const char* getallarg(signed char first) {
    // A longer join stops at the buffer's end rather than running past it.
    static char buffer[GETALLARG_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    std::string joined = join_arguments(first);
    std::strncpy(buffer, joined.c_str(), GETALLARG_SIZE - 1);
    return buffer;
}

int strpos(const char* text, char c) {
    const char* at = std::strchr(text, c);
    return at && c ? static_cast<int>(at - text) : -1;
}
