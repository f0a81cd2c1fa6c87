// White-space helpers of the toolbox.
#include <cctype>
#include <cstring>

#include "platform/tpxrte/tpx_toolbox.h"

extern "C" {

// Trims in place by finding the kept range [start, end) and shifting it to the front. A null
// string is left alone, and an all-blank one becomes empty.
void RemoveSurroundingWhiteSpace(char* string) {
    if (!string) return;
    size_t len = std::strlen(string);
    size_t start = 0;
    while (start < len && std::isspace(static_cast<unsigned char>(string[start]))) ++start;
    size_t end = len;
    while (end > start && std::isspace(static_cast<unsigned char>(string[end - 1]))) --end;
    // For "  ab " start is 2 and end is 4.
    std::memmove(string, string + start, end - start);
    string[end - start] = '\0';
}

char* SkipWhiteSpace(const char* string) {
    if (!string) return nullptr;
    while (*string && std::isspace(static_cast<unsigned char>(*string))) ++string;
    return const_cast<char*>(string);
}

}  // extern "C"
