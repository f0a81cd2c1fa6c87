// Floating-point conversions of the C runtime dialect: digits as that runtime produced them
// (17 significant digits, then zeros; rounding half up), three-digit exponents, "1.#INF" forms.
#pragma once

#include <string>

namespace win32::crt_detail {

struct FloatSpec {
    char type = 'f';      // one of e E f F g G a A
    int precision = -1;   // -1: the default
    bool alternate = false;
};

// The text of one value without its sign; *negative tells whether a minus sign belongs in front.
std::string FormatFloatBody(double value, const FloatSpec& spec, bool* negative);

}  // namespace win32::crt_detail
