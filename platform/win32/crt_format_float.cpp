// Floating-point conversions of the C runtime dialect.
// The runtime we follow turns a double into at most 17 significant digits, rounds that digit
// string half up to the requested length and pads it with zeros; infinities and NaNs go through
// the same rounding as the digit strings "1#INF", "1#QNAN", "1#SNAN" and "1#IND".
#include "platform/win32/crt_format_float.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace win32::crt_detail {
namespace {

constexpr int kSignificantDigits = 17;

// A decimal value d0.d1d2... x 10^exponent; digits beyond the string are zeros.
struct Digits {
    std::string text;
    int exponent = 0;
};

Digits DigitsOfFinite(double magnitude) {
    Digits d;
    if (magnitude == 0.0) {
        d.text.assign(kSignificantDigits, '0');
        return d;
    }
    char buf[64];
    // One number in a plain C-locale format: "d.dddddddddddddddde+XX".
    std::snprintf(buf, sizeof buf, "%.*e", kSignificantDigits - 1, magnitude);
    d.text.push_back(buf[0]);
    d.text.append(buf + 2, kSignificantDigits - 1);
    const char* e = std::strchr(buf, 'e');
    d.exponent = std::atoi(e + 1);
    return d;
}

Digits DigitsOfSpecial(double value) {
    Digits d;
    if (std::isinf(value)) {
        d.text = "1#INF";
        return d;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t mantissa = bits & 0x000FFFFFFFFFFFFFull;
    const bool quiet = (mantissa & 0x0008000000000000ull) != 0;
    const bool negative = (bits >> 63) != 0;
    if (negative && mantissa == 0x0008000000000000ull)
        d.text = "1#IND";  // the indeterminate value that invalid operations produce
    else
        d.text = quiet ? "1#QNAN" : "1#SNAN";
    return d;
}

// Keeps `count` digits (count may be 0 or less), rounding half up on the next digit.
// A carry out of the first digit makes the string "1" followed by zeros and raises the exponent,
// so the caller gets one more leading digit than it asked for.
std::string Round(const Digits& d, int count, int* exponent) {
    *exponent = d.exponent;
    if (count < 0)
        return std::string();
    auto digitAt = [&](int i) { return i < static_cast<int>(d.text.size()) ? d.text[i] : '0'; };
    std::string out;
    out.reserve(count + 1);
    for (int i = 0; i < count; ++i)
        out.push_back(digitAt(i));
    if (digitAt(count) >= '5') {
        int i = count - 1;
        while (i >= 0 && out[i] == '9')
            out[i--] = '0';
        if (i >= 0) {
            ++out[i];  // the special digit strings round letters too ("1.#J")
        } else {
            out.insert(out.begin(), '1');
            ++*exponent;
        }
    }
    return out;
}

void AppendExponent(std::string& out, char letter, int exponent) {
    out.push_back(letter);
    out.push_back(exponent < 0 ? '-' : '+');
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", exponent < 0 ? -exponent : exponent);
    out.append(buf);
}

// digits = `digits` with the first at 10^exponent.
std::string Fixed(const std::string& digits, int exponent, int precision, bool alternate) {
    auto digitAtPower = [&](int power) {
        const int i = exponent - power;
        return i >= 0 && i < static_cast<int>(digits.size()) ? digits[i] : '0';
    };
    std::string out;
    for (int power = exponent > 0 ? exponent : 0; power >= 0; --power)
        out.push_back(digitAtPower(power));
    if (precision > 0 || alternate)
        out.push_back('.');
    for (int power = -1; power >= -precision; --power)
        out.push_back(digitAtPower(power));
    return out;
}

std::string Scientific(const std::string& digits, int exponent, int precision, bool alternate, char letter) {
    std::string out;
    out.push_back(digits.empty() ? '0' : digits[0]);
    if (precision > 0 || alternate)
        out.push_back('.');
    for (int i = 1; i <= precision; ++i)
        out.push_back(i < static_cast<int>(digits.size()) ? digits[i] : '0');
    AppendExponent(out, letter, exponent);
    return out;
}

void CropZeros(std::string& text) {
    const size_t point = text.find('.');
    if (point == std::string::npos)
        return;
    size_t end = text.find_first_of("eE", point);
    if (end == std::string::npos)
        end = text.size();
    size_t keep = end;
    while (keep > point + 1 && text[keep - 1] == '0')
        --keep;
    if (keep == point + 1)
        keep = point;
    text.erase(keep, end - keep);
}

std::string Hexadecimal(double magnitude, const FloatSpec& spec) {
    char format[16];
    std::snprintf(format, sizeof format, "%%%s.*%c", spec.alternate ? "#" : "", spec.type);
    char buf[64];
    std::snprintf(buf, sizeof buf, format, spec.precision < 0 ? 13 : spec.precision, magnitude);
    return buf;
}

}  // namespace

std::string FormatFloatBody(double value, const FloatSpec& spec, bool* negative) {
    *negative = std::signbit(value);
    const bool upper = spec.type == 'E' || spec.type == 'G' || spec.type == 'A';
    if (spec.type == 'a' || spec.type == 'A')
        return Hexadecimal(std::fabs(value), spec);

    const bool finite = std::isfinite(value);
    const Digits d = finite ? DigitsOfFinite(std::fabs(value)) : DigitsOfSpecial(value);
    const char letter = upper ? 'E' : 'e';
    int exponent = 0;

    switch (spec.type) {
    case 'e':
    case 'E': {
        const int precision = spec.precision < 0 ? 6 : spec.precision;
        std::string digits = Round(d, precision + 1, &exponent);
        return Scientific(digits, exponent, precision, spec.alternate, letter);
    }
    case 'f':
    case 'F': {
        const int precision = spec.precision < 0 ? 6 : spec.precision;
        std::string digits = Round(d, d.exponent + 1 + precision, &exponent);
        return Fixed(digits, exponent, precision, spec.alternate);
    }
    default: {  // g, G
        int significant = spec.precision < 0 ? 6 : spec.precision;
        if (significant == 0)
            significant = 1;
        std::string digits = Round(d, significant, &exponent);
        std::string out = (exponent < -4 || exponent >= significant)
            ? Scientific(digits, exponent, significant - 1, spec.alternate, letter)
            : Fixed(digits, exponent, significant - 1 - exponent, spec.alternate);
        if (!spec.alternate)
            CropZeros(out);
        return out;
    }
    }
}

}  // namespace win32::crt_detail
