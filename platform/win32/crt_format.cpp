// The C runtime dialect formatter: one implementation over the character type, and the
// buffer protocols of the secure, non-secure and counting entry points.
#include "platform/win32/crt_format.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>

#include "platform/win32/crt_format_float.h"
#include "platform/win32/crt_format_text.h"

namespace {

// Formats printf-style text with the Windows runtime's rules, for narrow and wide characters
// alike. Each entry point goes through a buffer protocol to FormatInto, which runs a Formatter
// over a private copy of the arguments and collects the whole result in a string. Only then does
// the protocol decide what to copy, how to terminate it and what to return, so truncation does not
// affect how arguments are read. For each conversion the formatter parses a Spec, fetches the
// argument by its size and lays out the field.
enum class Size { Default, Char, Short, Long32, Long64, LongDouble, Wide };

// One parsed conversion. A precision of -1 means that none was given, which differs from an
// explicit 0; a width of 0 means no minimum.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    Size size = Size::Default;
    char type = 0;
};

template <typename Ch>
class Formatter {
public:
    using String = std::basic_string<Ch>;

    // Takes a pointer to the argument list so that each read, in whichever method, advances the
    // same list.
    Formatter(String& out, va_list* args) : out_(out), args_(args) {}

    // False for a format the runtime refuses (%n, an unknown conversion, a dangling %).
    bool Run(const Ch* format) {
        const Ch* p = format;
        while (*p) {
            if (*p != Ch('%')) {
                const Ch* run = p;
                while (*p && *p != Ch('%'))
                    ++p;
                out_.append(run, p);
                continue;
            }
            ++p;
            if (*p == Ch('%')) {
                out_.push_back(Ch('%'));
                ++p;
                continue;
            }
            // Starts from defaults for each conversion, so no flag carries over. Parse leaves p
            // just past the conversion letter, where the loop goes on. On failure the text
            // collected so far stays in out_, and callers must discard it.
            Spec spec;
            if (!Parse(p, spec) || !Convert(spec))
                return false;
        }
        return true;
    }

private:
    static bool IsDigit(Ch c) { return c >= Ch('0') && c <= Ch('9'); }

    // No digits at all gives 0 and succeeds, which is how a missing width and the "%.f" precision
    // are read. The limit is tested after every digit, so the 64-bit sum cannot overflow;
    // "2147483648" is refused.
    bool ReadNumber(const Ch*& p, int& value) {
        int64_t v = 0;
        while (IsDigit(*p)) {
            v = v * 10 + (*p++ - Ch('0'));
            if (v > INT_MAX)
                return false;
        }
        value = static_cast<int>(v);
        return true;
    }

    bool Parse(const Ch*& p, Spec& spec) {
        // Flags may come in any order and repeat. A leading 0 is always taken as a flag here, so
        // "%08d" yields the zero flag and a width of 8.
        for (;; ++p) {
            if (*p == Ch('-')) spec.left = true;
            else if (*p == Ch('+')) spec.plus = true;
            else if (*p == Ch(' ')) spec.space = true;
            else if (*p == Ch('#')) spec.alternate = true;
            else if (*p == Ch('0')) spec.zero = true;
            else break;
        }
        if (*p == Ch('*')) {
            ++p;
            // Star arguments are read here, before the value itself, in the order in which the
            // caller passed them. A negative width means left alignment: -8 becomes the left flag
            // with width 8. INT_MIN has no positive counterpart and is replaced by INT_MAX.
            int w = va_arg(*args_, int);
            if (w < 0) {
                spec.left = true;
                w = w == INT_MIN ? INT_MAX : -w;
            }
            spec.width = w;
        } else if (!ReadNumber(p, spec.width)) {
            return false;
        }
        if (*p == Ch('.')) {
            ++p;
            if (*p == Ch('*')) {
                ++p;
                const int prec = va_arg(*args_, int);
                // A negative star precision counts as none given.
                spec.precision = prec < 0 ? -1 : prec;
            } else {
                spec.precision = 0;
                if (!ReadNumber(p, spec.precision))
                    return false;
            }
        }
        switch (static_cast<int>(*p)) {
        case 'h':
            ++p;
            if (*p == Ch('h')) {
                ++p;
                spec.size = Size::Char;
            } else {
                spec.size = Size::Short;
            }
            break;
        case 'l':
            ++p;
            if (*p == Ch('l')) {
                ++p;
                spec.size = Size::Long64;
            } else {
                spec.size = Size::Long32;
            }
            break;
        case 'L': ++p; spec.size = Size::LongDouble; break;
        case 'w': ++p; spec.size = Size::Wide; break;
        case 'j':
        case 'z':
        case 't': ++p; spec.size = Size::Long64; break;
        case 'I':
            ++p;
            if (p[0] == Ch('6') && p[1] == Ch('4')) {
                p += 2;
                spec.size = Size::Long64;
            } else if (p[0] == Ch('3') && p[1] == Ch('2')) {
                p += 2;
                spec.size = Size::Long32;
            } else {
                spec.size = sizeof(void*) == 8 ? Size::Long64 : Size::Long32;
            }
            break;
        default: break;
        }
        const Ch type = *p;
        // The end of the format is a dangling percent sign. The upper bound matters for wide
        // formats: without it the cast to char could turn a character such as 0x164 into 0x64, the
        // letter d.
        if (type == Ch(0) || type > Ch(0x7f))
            return false;
        spec.type = static_cast<char>(type);
        ++p;
        return true;
    }

    bool Convert(const Spec& spec) {
        switch (spec.type) {
        case 'd':
        case 'i': return Integer(spec, true, 10, false);
        case 'u': return Integer(spec, false, 10, false);
        case 'o': return Integer(spec, false, 8, false);
        case 'x': return Integer(spec, false, 16, false);
        case 'X': return Integer(spec, false, 16, true);
        case 'p': return Pointer(spec);
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            return Float(spec);
        case 'c': case 'C': return Character(spec);
        case 's': case 'S': return Text(spec);
        default: return false;  // %n among them: refused as the secure runtime does
        }
    }

    // Narrow or wide for %c/%s: h is narrow, l and w are wide, otherwise the upper-case
    // letter means the other width than the format's own.
    bool WantsWide(const Spec& spec) const {
        // In a wide format %s takes wide text and %S narrow; in a narrow format it is the other
        // way round. Sizes not tested here, such as hh or ll, leave the decision to the letter.
        if (spec.size == Size::Short)
            return false;
        if (spec.size == Size::Long32 || spec.size == Size::Wide)
            return true;
        const bool upper = spec.type == 'C' || spec.type == 'S';
        const bool formatIsWide = sizeof(Ch) != 1;
        return upper ? !formatIsWide : formatIsWide;
    }

    void Pad(int count, Ch c) {
        if (count > 0)
            out_.append(static_cast<size_t>(count), c);
    }

    // The runtime's field layout: blanks, prefix, zeros, body, blanks. The zero flag pads
    // every conversion, strings included.
    void Emit(const Spec& spec, std::string_view prefix, const Ch* body, size_t bodyLength, bool zeroAllowed) {
        // The width is a minimum and does not cut a longer body. For "%08d" and -42 the prefix is
        // "-", the body "42" and the padding 5, giving "-0000042"; with the left flag as well,
        // zeros are off and five blanks follow instead.
        const int64_t used = static_cast<int64_t>(prefix.size() + bodyLength);
        const int padding = spec.width > used ? static_cast<int>(spec.width - used) : 0;
        const bool zeros = spec.zero && zeroAllowed && !spec.left;
        if (!spec.left && !zeros)
            Pad(padding, Ch(' '));
        for (char c : prefix)
            out_.push_back(static_cast<Ch>(static_cast<unsigned char>(c)));
        if (zeros)
            Pad(padding, Ch('0'));
        out_.append(body, bodyLength);
        if (spec.left)
            Pad(padding, Ch(' '));
    }

    // Widens character by character without a code page, which suits the digits, signs and letters
    // of numbers but not general text.
    void EmitAscii(const Spec& spec, std::string_view prefix, std::string_view body, bool zeroAllowed) {
        String wide(body.begin(), body.end());
        Emit(spec, prefix, wide.data(), wide.size(), zeroAllowed);
    }

    // Variadic calls promote char and short to int, so these are read as int-sized values and cut
    // down afterwards: %hhu with 300 prints 44. The type read must match the width passed, or the
    // arguments that follow would be misread.
    uint64_t ReadUnsigned(Size size) {
        switch (size) {
        case Size::Char: return static_cast<unsigned char>(va_arg(*args_, unsigned int));
        case Size::Short: return static_cast<uint16_t>(va_arg(*args_, unsigned int));
        case Size::Long64: case Size::LongDouble: return va_arg(*args_, uint64_t);
        default: return va_arg(*args_, uint32_t);  // long is 32 bits in this dialect
        }
    }

    // The narrowing casts bring back the sign: %hd with 40000 prints -25536.
    int64_t ReadSigned(Size size) {
        switch (size) {
        case Size::Char: return static_cast<signed char>(va_arg(*args_, int));
        case Size::Short: return static_cast<int16_t>(va_arg(*args_, int));
        case Size::Long64: case Size::LongDouble: return va_arg(*args_, int64_t);
        default: return va_arg(*args_, int32_t);
        }
    }

    bool Integer(const Spec& spec, bool isSigned, unsigned radix, bool upper) {
        uint64_t magnitude;
        std::string prefix;
        if (isSigned) {
            const int64_t v = ReadSigned(spec.size);
            // Negating in unsigned arithmetic also covers the smallest 64-bit value, whose
            // magnitude does not fit in int64_t.
            magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            if (v < 0) prefix = "-";
            else if (spec.plus) prefix = "+";
            else if (spec.space) prefix = " ";
        } else {
            // The plus and blank flags have no effect on unsigned conversions.
            magnitude = ReadUnsigned(spec.size);
        }
        return IntegerBody(spec, magnitude, radix, upper, prefix);
    }

    // Builds the digits backwards from the end of the buffer; 64 bits in octal need 22 of its 32
    // places. Zero yields no digits, so the default precision of 1 supplies the "0", while "%.0d"
    // with 0 prints nothing.
    bool IntegerBody(const Spec& spec, uint64_t magnitude, unsigned radix, bool upper, std::string prefix) {
        const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char buf[32];
        char* end = buf + sizeof buf;
        char* start = end;
        for (uint64_t v = magnitude; v != 0; v /= radix)
            *--start = digitSet[v % radix];
        std::string body(start, end);
        const int precision = spec.precision < 0 ? 1 : spec.precision;
        if (static_cast<int>(body.size()) < precision)
            body.insert(0, static_cast<size_t>(precision) - body.size(), '0');
        // The hexadecimal prefix is left out for zero. Octal gets a leading 0 only if precision
        // has not already supplied one: 8 with "%#.3o" is "010", not "0010", and zero with "%#.0o"
        // is still "0".
        if (spec.alternate) {
            if (radix == 16 && magnitude != 0)
                prefix += upper ? "0X" : "0x";
            else if (radix == 8 && (body.empty() || body[0] != '0'))
                body.insert(body.begin(), '0');
        }
        // With an explicit precision the zero flag is ignored.
        EmitAscii(spec, prefix, body, spec.precision < 0);
        return true;
    }

    // As the runtime prints pointers: all hexadecimal digits of the pointer size, upper case.
    bool Pointer(const Spec& spec) {
        const uint64_t v = reinterpret_cast<uintptr_t>(va_arg(*args_, void*));
        Spec p = spec;
        // Going through the precision pads with zeros even when the zero flag is absent: on a
        // 64-bit build 0x1F prints as 000000000000001F, and a null pointer as sixteen zeros.
        p.precision = static_cast<int>(2 * sizeof(void*));
        return IntegerBody(p, v, 16, true, std::string());
    }

    bool Float(const Spec& spec) {
        // The argument must be fetched as the host's long double before it is narrowed, since the
        // host may pass that type differently from double.
        const double value = spec.size == Size::LongDouble
            ? static_cast<double>(va_arg(*args_, long double))  // long double is double in this dialect
            : va_arg(*args_, double);
        win32::crt_detail::FloatSpec fs;
        fs.type = spec.type;
        fs.precision = spec.precision;
        fs.alternate = spec.alternate;
        bool negative = false;
        const std::string body = win32::crt_detail::FormatFloatBody(value, fs, &negative);
        // The sign is kept out of the body and goes into the prefix, so that zero fill lands
        // between the sign and the digits. A minus wins over the plus flag, and plus over blank.
        const char* prefix = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
        EmitAscii(spec, prefix, body, true);
        return true;
    }

    // The view has an explicit length of one, so a zero character is not mistaken for the end of a
    // text. Precision has no effect on characters.
    bool Character(const Spec& spec) {
        String body;
        if (WantsWide(spec)) {
            const wchar_t c = static_cast<wchar_t>(va_arg(*args_, unsigned int));
            win32::crt_detail::AppendWide(body, std::wstring_view(&c, 1));
        } else {
            const char c = static_cast<char>(va_arg(*args_, int));
            win32::crt_detail::AppendNarrow(body, std::string_view(&c, 1));
        }
        Emit(spec, "", body.data(), body.size(), true);
        return true;
    }

    template <typename Src>
    static size_t BoundedLength(const Src* s, int precision) {
        size_t n = 0;
        // The bound is tested before the character is read, so with a precision the source need
        // not be terminated: "%.3s" reads at most three characters.
        while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n])
            ++n;
        return n;
    }

    bool Text(const Spec& spec) {
        String body;
        const void* arg = va_arg(*args_, const void*);
        if (WantsWide(spec)) {
            // A null argument prints as "(null)", in the width that is expected, and is still
            // subject to precision and padding.
            const wchar_t* s = arg ? static_cast<const wchar_t*>(arg) : L"(null)";
            win32::crt_detail::AppendWide(body, std::wstring_view(s, BoundedLength(s, spec.precision)));
        } else {
            const char* s = arg ? static_cast<const char*>(arg) : "(null)";
            win32::crt_detail::AppendNarrow(body, std::string_view(s, BoundedLength(s, spec.precision)));
        }
        // A converted text may be longer than its source (one wide character, two bytes).
        if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision))
            body.resize(static_cast<size_t>(spec.precision));
        Emit(spec, "", body.data(), body.size(), true);
        return true;
    }

    String& out_;
    va_list* args_;
};

template <typename Ch>
bool FormatInto(std::basic_string<Ch>& out, const Ch* format, va_list args) {
    // The copy leaves the caller's list unread. It also gives a true va_list object to point to:
    // where va_list is an array type, the parameter has decayed to a pointer and its address would
    // have the wrong type.
    va_list copy;
    va_copy(copy, args);
    Formatter<Ch> formatter(out, &copy);
    bool ok = false;
    try {
        ok = formatter.Run(format);
    } catch (const std::bad_alloc&) {
        // An absurd width or precision: the runtime's answer to a result it cannot make is -1.
        std::fprintf(stderr, "win32: formatted text too large\n");
        out.clear();
    }
    va_end(copy);
    return ok;
}

// Secure protocol shared by the _vsn*printf_s forms.
template <typename Ch>
int SecurePrint(Ch* buffer, size_t sizeOfBuffer, size_t count, const Ch* format, va_list args) {
    // An entirely empty request succeeds before the format is looked at; other calls with a null
    // buffer or zero size are errors.
    if (count == 0 && buffer == nullptr && sizeOfBuffer == 0)
        return 0;
    if (format == nullptr || buffer == nullptr || sizeOfBuffer == 0) {
        errno = EINVAL;
        return -1;
    }
    std::basic_string<Ch> text;
    // The length must fit the int return value. On failure the buffer is left as an empty string,
    // so a caller that ignores the result does not read old contents.
    if (!FormatInto(text, format, args) || text.size() > INT_MAX) {
        buffer[0] = Ch(0);
        errno = EINVAL;
        return -1;
    }
    const size_t length = text.size();
    // Here cutting the text is allowed. Room is at most sizeOfBuffer - 1, so the terminator always
    // fits. With size 8, count 3 and "hello" the buffer holds "hel" and the result is -1, without
    // errno being set.
    if (count == _TRUNCATE || count < sizeOfBuffer) {
        const size_t room = count == _TRUNCATE ? sizeOfBuffer - 1 : count;
        const size_t written = length < room ? length : room;
        text.copy(buffer, written);
        buffer[written] = Ch(0);
        return length <= room ? static_cast<int>(length) : -1;
    }
    // With a count of at least the buffer size, the whole text must fit with its terminator. Four
    // characters in a buffer of four fail with ERANGE and leave an empty string.
    if (length >= sizeOfBuffer) {
        buffer[0] = Ch(0);
        errno = ERANGE;
        return -1;
    }
    text.copy(buffer, length);
    buffer[length] = Ch(0);
    return static_cast<int>(length);
}

template <typename Ch>
int SecurePrintWhole(Ch* buffer, size_t sizeOfBuffer, const Ch* format, va_list args) {
    // Rejected here because SecurePrint would accept a null buffer of size 0 and return 0. Passing
    // the size as the count below selects its path that fails on overflow instead of cutting.
    if (buffer == nullptr || sizeOfBuffer == 0) {
        errno = EINVAL;
        return -1;
    }
    return SecurePrint(buffer, sizeOfBuffer, sizeOfBuffer, format, args);
}

// The older protocol, where the terminator is written only if there is space left. With count 5,
// "hell" returns 4 and is terminated, "hello" returns 5 without a terminator, and "hello!" stores
// "hello" and returns -1. A refused format leaves the buffer untouched.
template <typename Ch>
int UnsafePrint(Ch* buffer, size_t count, const Ch* format, va_list args) {
    if (format == nullptr || (buffer == nullptr && count != 0)) {
        errno = EINVAL;
        return -1;
    }
    std::basic_string<Ch> text;
    if (!FormatInto(text, format, args) || text.size() > INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    const size_t length = text.size();
    if (buffer == nullptr)
        return static_cast<int>(length);  // a size probe
    const size_t written = length < count ? length : count;
    text.copy(buffer, written);
    if (length < count)
        buffer[length] = Ch(0);
    return length <= count ? static_cast<int>(length) : -1;
}

// Formats the whole text and throws it away, keeping only the length. The terminator is not
// counted, so a buffer for the result needs one more character.
template <typename Ch>
int CountPrint(const Ch* format, va_list args) {
    if (format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::basic_string<Ch> text;
    if (!FormatInto(text, format, args) || text.size() > INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(text.size());
}

// Has no error return: a null or refused format, or text too large to allocate, gives an empty
// string. Callers cannot tell that from a format that produces nothing; only the line on stderr
// shows it.
template <typename Ch>
std::basic_string<Ch> FormatToString(const Ch* format, va_list args) {
    std::basic_string<Ch> text;
    if (format == nullptr || !FormatInto(text, format, args)) {
        std::fprintf(stderr, "win32: refused an invalid format string\n");
        text.clear();
    }
    return text;
}

}  // namespace

extern "C" {

int _vsnwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, va_list args) {
    return SecurePrint(buffer, sizeOfBuffer, count, format, args);
}

// A variadic function cannot pass its arguments on directly, so this and the other "..." forms
// open a va_list and hand that over, ending it before they return.
int _snwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = SecurePrint(buffer, sizeOfBuffer, count, format, args);
    va_end(args);
    return r;
}

// Has no count to cut at, so text that does not fit is an ERANGE error and not a shortened result.
int vswprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, va_list args) {
    return SecurePrintWhole(buffer, sizeOfBuffer, format, args);
}

int swprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = SecurePrintWhole(buffer, sizeOfBuffer, format, args);
    va_end(args);
    return r;
}

// The char buffer selects the narrow formatter, where %s means char text and %S wide text; the
// wide entry points reverse this.
int _vsnprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, va_list args) {
    return SecurePrint(buffer, sizeOfBuffer, count, format, args);
}

int _snprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = SecurePrint(buffer, sizeOfBuffer, count, format, args);
    va_end(args);
    return r;
}

int vsprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, va_list args) {
    return SecurePrintWhole(buffer, sizeOfBuffer, format, args);
}

int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = SecurePrintWhole(buffer, sizeOfBuffer, format, args);
    va_end(args);
    return r;
}

// Callers that need a terminated result must allow for a text of exactly count characters, which
// is stored without one.
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    return UnsafePrint(buffer, count, format, args);
}

int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = UnsafePrint(buffer, count, format, args);
    va_end(args);
    return r;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    return UnsafePrint(buffer, count, format, args);
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = UnsafePrint(buffer, count, format, args);
    va_end(args);
    return r;
}

// Returns -1 with EINVAL for a null or refused format, so the result must be checked before it is
// used as a size.
int _vscwprintf(const wchar_t* format, va_list args) {
    return CountPrint(format, args);
}

int _scwprintf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = CountPrint(format, args);
    va_end(args);
    return r;
}

int _vscprintf(const char* format, va_list args) {
    return CountPrint(format, args);
}

int _scprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = CountPrint(format, args);
    va_end(args);
    return r;
}

}  // extern "C"

namespace win32 {

// Unlike the buffer functions, the string forms have no INT_MAX limit on the length, as they do
// not return it as an int.
std::wstring VFormatW(const wchar_t* fmt, va_list args) {
    return FormatToString(fmt, args);
}

std::wstring FormatW(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::wstring r = FormatToString(fmt, args);
    va_end(args);
    return r;
}

std::string VFormatA(const char* fmt, va_list args) {
    return FormatToString(fmt, args);
}

std::string FormatA(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string r = FormatToString(fmt, args);
    va_end(args);
    return r;
}

}  // namespace win32
