// Formatting into IPylonString through the C runtime dialect formatter. The buffer grows in
// steps of the format step; a format the formatter rejects ends the attempt instead of growing.
#include "toolbox/PylonString.h"

#include "platform/win32/crt_format.h"

#include <climits>
#include <cwchar>
#include <vector>

namespace {

// The smallest multiple of `step` that holds `needed` characters and a terminator.
size_t RoomFor(int needed, size_t step)
{
    const size_t chars = static_cast<size_t>(needed) + 1;
    return (chars + step - 1) / step * step;
}

// Formats into `text` with room for `room` characters (terminator included). On a result that
// does not fit, asks the formatter for the full length and formats once more in the room the
// growing loop would have reached. -1 for a format the formatter rejects.
int FormatInSteps(std::vector<wchar_t>& text, size_t& room, size_t step, size_t reserved,
                  const wchar_t* format, va_list args)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        text.resize(room);
        va_list copy;
        va_copy(copy, args);
        const int written = _vsnwprintf_s(text.data(), room, room - 1, format, copy);
        va_end(copy);
        if (written >= 0)
            return written;

        va_copy(copy, args);
        const int needed = _vscwprintf(format, copy);
        va_end(copy);
        // Not a truncation: no larger buffer would help.
        if (needed < 0 || static_cast<size_t>(needed) < room)
            return -1;
        room = RoomFor(needed, step);
        if (room + reserved >= static_cast<size_t>(INT_MAX - 2))
            throw PylonBadAlloc();
    }
    return -1;
}

}  // namespace

int IPylonString::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = FormatV(format, args);
    va_end(args);
    return written;
}

int IPylonString::AppendFormat(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = AppendFormatV(format, args);
    va_end(args);
    return written;
}

// Formats into a scratch buffer, not into the string, so that arguments pointing into this
// string's own text stay valid while they are read.
int IPylonString::FormatV(const wchar_t* format, va_list args)
{
    const size_t step = formatStep_ > 0 ? static_cast<size_t>(formatStep_) : 64;
    size_t room = step;
    std::vector<wchar_t> text;
    const int written = FormatInSteps(text, room, step, 0, format, args);
    if (written < 0) {
        Empty();
        return -1;
    }
    wchar_t* buffer = GetBuffer(static_cast<int>(room));
    std::wmemcpy(buffer, text.data(), static_cast<size_t>(written));
    buffer[written] = L'\0';
    ReleaseBuffer(-1);
    return written;
}

int IPylonString::AppendFormatV(const wchar_t* format, va_list args)
{
    const size_t step = formatStep_ > 0 ? static_cast<size_t>(formatStep_) : 64;
    const size_t oldLength = static_cast<size_t>(GetLength());
    size_t room = step;
    std::vector<wchar_t> text;
    const int written = FormatInSteps(text, room, step, oldLength, format, args);
    if (written < 0)
        return -1;
    wchar_t* buffer = GetBuffer(static_cast<int>(oldLength + room));
    std::wmemcpy(buffer + oldLength, text.data(), static_cast<size_t>(written));
    buffer[oldLength + static_cast<size_t>(written)] = L'\0';
    ReleaseBuffer(-1);
    return written;
}
