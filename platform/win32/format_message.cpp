// FormatMessageW and its insert language; LocalAlloc/LocalFree keep the blocks they hand out, so a
// foreign or twice-freed handle is refused instead of corrupting the heap.
#include "platform/win32/format_message.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/error_text.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace {

// Expands message texts whose inserts look like %1 or %1!08X!. FormatMessageW gets a text from the
// caller, the registered module source or the system table, counts the argument slots its inserts
// need, reads them into a SlotInserts and runs Expand. FormatInserts runs the same Expand over
// strings through StringInserts. Results go into the caller's buffer or a block from LocalAlloc,
// which stays in a shared set until LocalFree takes it out. One lock guards that set, another the
// module source.
constexpr DWORD kSourceFlags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;

// One printf spec inside !...!, checked to be a single conversion the formatter takes.
struct InsertSpec {
    std::wstring flagsWidthPrecision;  // with any '*'
    int stars = 0;
    std::wstring length;
    wchar_t conversion = L's';
    bool wide64 = false;  // the value is 64 bits
};

// Reads flags, width, precision, length and conversion in that order. "08I64X" gives "08", "I64"
// and X with a 64-bit value. It appends to `out`, so it needs a fresh InsertSpec.
bool ParseSpec(std::wstring_view spec, InsertSpec& out) {
    size_t i = 0;
    auto take = [&](auto pred) {
        while (i < spec.size() && pred(spec[i]))
            out.flagsWidthPrecision.push_back(spec[i++]);
    };
    auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    take([](wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; });
    if (i < spec.size() && spec[i] == L'*') {
        out.flagsWidthPrecision.push_back(spec[i++]);
        ++out.stars;
    } else {
        take(isDigit);
    }
    if (i < spec.size() && spec[i] == L'.') {
        out.flagsWidthPrecision.push_back(spec[i++]);
        if (i < spec.size() && spec[i] == L'*') {
            out.flagsWidthPrecision.push_back(spec[i++]);
            ++out.stars;
        } else {
            take(isDigit);
        }
    }
    // Longer prefixes stand before their own beginnings: were "I" tried before "I64", "I64d" would
    // leave "64d" over and be refused.
    static const wchar_t* const kLengths[] = {L"I64", L"I32", L"hh", L"ll", L"h", L"l", L"w", L"I", L"j", L"z", L"t"};
    for (const wchar_t* length : kLengths) {
        const size_t n = std::wcslen(length);
        if (spec.substr(i, n) == length) {
            out.length = length;
            i += n;
            break;
        }
    }
    // Exactly one character, the conversion, must be left: an empty spec and "dx" both fail.
    if (i + 1 != spec.size())
        return false;
    out.conversion = spec[i];
    // wcschr also finds the closing zero of its list, so a zero character needs its own test.
    if (std::wcschr(L"diouxXcCsSp", out.conversion) == nullptr || out.conversion == 0)
        return false;  // floating point and %n are not insert types
    // "l" is not among these: a long is 32 bits to Windows callers, so "ld" takes the low half of
    // its slot.
    out.wide64 = out.length == L"I64" || out.length == L"ll" || out.length == L"I" || out.length == L"j" ||
                 out.length == L"z" || out.length == L"t";
    return true;
}

// Writes one insert; false when it cannot be written.
class InsertWriter {
public:
    virtual ~InsertWriter() = default;
    // `written` is the insert as it stands in the text, for a writer that wants to leave it
    // unchanged.
    virtual bool Write(int number, const InsertSpec& spec, std::wstring_view written, std::wstring& out) = 0;
};

// The stars must reach the formatter as separate int arguments before the value, so their number
// picks the call. ParseSpec lets through at most two.
template <typename V>
std::wstring Apply(const std::wstring& format, int stars, const int* starValues, V value) {
    switch (stars) {
    case 0: return win32::FormatW(format.c_str(), value);
    case 1: return win32::FormatW(format.c_str(), starValues[0], value);
    default: return win32::FormatW(format.c_str(), starValues[0], starValues[1], value);
    }
}

// Inserts from argument slots: each insert number names one pointer-sized argument.
class SlotInserts : public InsertWriter {
public:
    explicit SlotInserts(std::vector<uint64_t> slots) : slots_(std::move(slots)) {}

    // The stars take the slots from the insert's own number on, and the value follows them:
    // %1!*.*s! reads width and precision from slots 0 and 1 and the text from slot 2.
    bool Write(int number, const InsertSpec& spec, std::wstring_view, std::wstring& out) override {
        const size_t first = static_cast<size_t>(number) - 1;
        if (first + static_cast<size_t>(spec.stars) >= slots_.size())
            return false;
        int stars[2] = {0, 0};
        for (int k = 0; k < spec.stars; ++k)
            stars[k] = static_cast<int>(slots_[first + k]);
        const uint64_t value = slots_[first + spec.stars];
        const std::wstring format = L"%" + spec.flagsWidthPrecision + spec.length + spec.conversion;
        // These conversions take the slot as an address; the others take it as a number of 64 or
        // 32 bits.
        if (spec.conversion == L's' || spec.conversion == L'S' || spec.conversion == L'p')
            out += Apply(format, spec.stars, stars, reinterpret_cast<const void*>(static_cast<uintptr_t>(value)));
        else if (spec.wide64)
            out += Apply(format, spec.stars, stars, value);
        else
            out += Apply(format, spec.stars, stars, static_cast<unsigned int>(value));
        return true;
    }

private:
    std::vector<uint64_t> slots_;
};

// Inserts from strings; an insert without its string stays as written.
class StringInserts : public InsertWriter {
public:
    // Keeps a reference, so the strings must outlive this writer.
    explicit StringInserts(const std::vector<std::wstring>& args) : args_(args) {}

    bool Write(int number, const InsertSpec& spec, std::wstring_view written, std::wstring& out) override {
        const size_t first = static_cast<size_t>(number) - 1;
        // With two strings given, %3 comes out as "%3", and so does an insert whose stars use up
        // the last string. This counts as written, so the expansion goes on.
        if (first + static_cast<size_t>(spec.stars) >= args_.size()) {
            out += written;
            return true;
        }
        int stars[2] = {0, 0};
        for (int k = 0; k < spec.stars; ++k)
            stars[k] = static_cast<int>(std::wcstol(args_[first + k].c_str(), nullptr, 0));
        const std::wstring& value = args_[first + spec.stars];
        switch (spec.conversion) {
        // The spec's length prefix is dropped here, since the value is a wide string whatever the
        // spec says.
        case L's':
        case L'S':
            out += Apply(L"%" + spec.flagsWidthPrecision + L"s", spec.stars, stars, value.c_str());
            break;
        case L'c':
        case L'C':
            out += Apply(L"%" + spec.flagsWidthPrecision + L"c", spec.stars, stars,
                         static_cast<unsigned int>(value.empty() ? L' ' : value[0]));
            break;
        default: {
            // The text is read as a number with base 0, so "0x10" counts as 16. Signed conversions
            // use the signed parser; the cast keeps the bits, and the 64-bit format below shows
            // the sign again.
            const bool isSigned = spec.conversion == L'd' || spec.conversion == L'i';
            const uint64_t number64 = isSigned ? static_cast<uint64_t>(std::wcstoll(value.c_str(), nullptr, 0))
                                               : std::wcstoull(value.c_str(), nullptr, 0);
            // The value is a parsed number, not a pointer, so p is written as upper-case hex.
            const wchar_t conversion = spec.conversion == L'p' ? L'X' : spec.conversion;
            out += Apply(L"%" + spec.flagsWidthPrecision + L"I64" + conversion, spec.stars, stars, number64);
        }
        }
        return true;
    }

private:
    const std::vector<std::wstring>& args_;
};

struct Insert {
    int number;
    InsertSpec spec;
    size_t end;  // index after the insert
};

// Reads "%<digits>[!spec!]" at text[i] == '%'; false for a spec without its closing mark.
bool ReadInsert(std::wstring_view text, size_t i, Insert& insert) {
    size_t j = i + 1;
    int number = 0;
    // At most two digits belong to the number: "%123" is insert 12 followed by a plain "3".
    for (int digits = 0; digits < 2 && j < text.size() && text[j] >= L'0' && text[j] <= L'9'; ++digits)
        number = number * 10 + (text[j++] - L'0');
    insert.number = number;
    // Clears what an earlier read left behind and sets the default, a plain string insert.
    insert.spec = InsertSpec();
    if (j < text.size() && text[j] == L'!') {
        const size_t close = text.find(L'!', j + 1);
        if (close == std::wstring_view::npos || !ParseSpec(text.substr(j + 1, close - j - 1), insert.spec))
            return false;
        j = close + 1;
    }
    insert.end = j;
    return true;
}

// The first digit must be 1 to 9, because %0 is the escape that ends a message.
bool IsInsertStart(std::wstring_view text, size_t i) {
    return i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9';
}

// The number of argument slots the inserts of a text read.
bool SlotsNeeded(std::wstring_view text, size_t* count) {
    *count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%')
            continue;
        // The highest slot counts, not the number of inserts: "%2!*d!" alone needs 3, as slot 2
        // holds the width and slot 3 the value.
        if (IsInsertStart(text, i)) {
            Insert insert;
            if (!ReadInsert(text, i, insert))
                return false;
            *count = std::max(*count, static_cast<size_t>(insert.number + insert.spec.stars));
            // One short of the end, because the loop's own step adds the last one.
            i = insert.end - 1;
        } else {
            ++i;  // an escape: skip its character
        }
    }
    return true;
}

// Breaks lines longer than `width` and keeps the breaks already there. With width 10, "hello big
// world" becomes "hello big" and "world". The width must not be 0, or the inner loop would cut
// nothing and never end; Expand sees to that.
void Wrap(std::wstring& text, size_t width) {
    std::wstring out;
    size_t lineStart = 0;
    while (lineStart <= text.size()) {
        size_t lineEnd = text.find(L"\r\n", lineStart);
        const bool last = lineEnd == std::wstring::npos;
        if (last)
            lineEnd = text.size();
        std::wstring_view line(text.data() + lineStart, lineEnd - lineStart);
        while (line.size() > width) {
            // The search includes the position just past a full line, so a line of exactly `width`
            // characters before a blank stays whole. A blank at position 0 does not count, since
            // cutting there would give an empty line.
            size_t cut = line.rfind(L' ', width);
            const bool atBlank = cut != std::wstring_view::npos && cut > 0;
            if (!atBlank)
                cut = width;
            out.append(line.substr(0, cut));
            out += L"\r\n";
            // The blank at the break is swallowed; a word cut in the middle loses nothing.
            line.remove_prefix(atBlank ? cut + 1 : cut);
        }
        out.append(line);
        if (last)
            break;
        out += L"\r\n";
        lineStart = lineEnd + 2;
    }
    text.swap(out);
}

// Expands a message text; false with *error set when it cannot be expanded.
bool Expand(std::wstring_view text, DWORD flags, InsertWriter* inserts, std::wstring& out, DWORD* error) {
    const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c != L'%') {
            // With any width set, the text's own line breaks turn into blanks, a CR LF pair into
            // one. Breaks written as %n are kept.
            if (width != 0 && (c == L'\r' || c == L'\n')) {
                if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                    ++i;
                out += L' ';
            } else {
                out += c;
            }
            continue;
        }
        if (i + 1 == text.size()) {
            out += L'%';
            break;
        }
        if (IsInsertStart(text, i)) {
            Insert insert;
            if (!ReadInsert(text, i, insert)) {
                *error = ERROR_INVALID_PARAMETER;
                return false;
            }
            const std::wstring_view written = text.substr(i, insert.end - i);
            // The insert is copied with its spec. It has already been parsed, so a malformed spec
            // fails the call even when inserts are ignored.
            if (ignoreInserts) {
                out += written;
            } else if (inserts == nullptr || !inserts->Write(insert.number, insert.spec, written, out)) {
                *error = ERROR_INVALID_PARAMETER;
                return false;
            }
            i = insert.end - 1;
            continue;
        }
        const wchar_t e = text[++i];
        switch (e) {
        // Ends the message here and drops the rest; the jump leaves both switch and loop but still
        // passes the wrapping below.
        case L'0': goto done;
        case L'n': out += L"\r\n"; break;
        case L'r': out += L'\r'; break;
        case L't': out += L'\t'; break;
        default: out += e; break;  // %% % . ! and blank stand for themselves
        }
    }
done:
    // The full mask is no width: it asks for the text's line breaks to go without new ones being
    // made.
    if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK)
        Wrap(out, width);
    return true;
}

// Only the primary language counts, so British English (0x0809) passes as well as US English
// (0x0409).
bool IsEnglishOrDefault(DWORD languageId) {
    const WORD lang = static_cast<WORD>(languageId);
    return languageId == 0 || PRIMARYLANGID(lang) == 0x09 /* English */ || PRIMARYLANGID(lang) == 0x00;
}

std::mutex sourceLock;
win32::ModuleMessageSource moduleSource;

std::mutex allocationLock;
// Built on first use, so an allocation made while other static objects are being set up already
// finds it. Hold allocationLock while using the result.
std::unordered_set<void*>& Allocations() {
    static std::unordered_set<void*> live;
    return live;
}

DWORD FailFormatting(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

extern "C" {

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
    const DWORD sources = dwFlags & kSourceFlags;
    // A caller's string excludes the other sources, while module and system may be asked for
    // together; the module then goes first.
    if (sources == 0 || ((sources & FORMAT_MESSAGE_FROM_STRING) && sources != FORMAT_MESSAGE_FROM_STRING) ||
        lpBuffer == nullptr)
        return FailFormatting(ERROR_INVALID_PARAMETER);

    std::wstring text;
    if (sources == FORMAT_MESSAGE_FROM_STRING) {
        if (lpSource == nullptr)
            return FailFormatting(ERROR_INVALID_PARAMETER);
        text = static_cast<LPCWSTR>(lpSource);
    } else {
        DWORD error = ERROR_MR_MID_NOT_FOUND;
        bool found = false;
        if (sources & FORMAT_MESSAGE_FROM_HMODULE) {
            win32::ModuleMessageSource source;
            {
                // Copied under the lock and called after it is released, so a source that calls
                // back into this code does not block on itself.
                std::lock_guard<std::mutex> lock(sourceLock);
                source = moduleSource;
            }
            DWORD moduleError = ERROR_RESOURCE_DATA_NOT_FOUND;
            std::optional<std::wstring> fromModule;
            if (source)
                fromModule = source(static_cast<HMODULE>(const_cast<void*>(lpSource)), dwMessageId, dwLanguageId,
                                    &moduleError);
            if (fromModule) {
                text = std::move(*fromModule);
                found = true;
            } else {
                error = moduleError;
            }
        }
        if (!found && (sources & FORMAT_MESSAGE_FROM_SYSTEM)) {
            // Reached only when the module gave no text; a module source judges the language for
            // itself.
            if (!IsEnglishOrDefault(dwLanguageId))
                return FailFormatting(ERROR_RESOURCE_LANG_NOT_FOUND);
            const wchar_t* systemText = win32::SystemErrorText(dwMessageId);
            if (systemText != nullptr) {
                text = systemText;
                found = true;
            } else {
                error = ERROR_MR_MID_NOT_FOUND;
            }
        }
        if (!found)
            return FailFormatting(error);
    }

    std::unique_ptr<InsertWriter> inserts;
    // Without arguments `inserts` stays null: a text with no inserts still expands, but one with
    // an insert fails in Expand.
    if ((dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && Arguments != nullptr) {
        size_t needed = 0;
        if (!SlotsNeeded(text, &needed))
            return FailFormatting(ERROR_INVALID_PARAMETER);
        std::vector<uint64_t> slots(needed);
        // The array form holds pointer-sized entries; the list form is read as one 64-bit value
        // per slot, whatever the spec says. SlotInserts narrows them later.
        if (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
            const auto* array = reinterpret_cast<const DWORD_PTR*>(Arguments);
            for (size_t k = 0; k < needed; ++k)
                slots[k] = array[k];
        } else {
            va_list copy;
            // Reads from a copy, so the caller's own list does not move on.
            va_copy(copy, *Arguments);
            for (size_t k = 0; k < needed; ++k)
                slots[k] = va_arg(copy, uint64_t);
            va_end(copy);
        }
        inserts = std::make_unique<SlotInserts>(std::move(slots));
    }

    std::wstring out;
    DWORD error = ERROR_SUCCESS;
    if (!Expand(text, dwFlags, inserts.get(), out, &error))
        return FailFormatting(error);
    if (out.size() >= 0xFFFFFFFFu)
        return FailFormatting(ERROR_ARITHMETIC_OVERFLOW);
    const DWORD length = static_cast<DWORD>(out.size());

    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Here nSize is a minimum: a 5-character message gets 6 characters with nSize 0 and 100
        // with nSize 100. lpBuffer is really the address of a pointer, which receives the block;
        // the caller gives it back with LocalFree.
        const size_t chars = std::max<size_t>(static_cast<size_t>(length) + 1, nSize);
        auto* block = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, chars * sizeof(wchar_t)));
        if (block == nullptr)
            return FailFormatting(ERROR_NOT_ENOUGH_MEMORY);
        out.copy(block, length);
        block[length] = L'\0';
        *reinterpret_cast<LPWSTR*>(lpBuffer) = block;
        return length;
    }
    // The closing zero needs room but is not in the returned length: 5 characters need nSize 6. On
    // failure the buffer is left untouched.
    if (static_cast<size_t>(length) + 1 > nSize)
        return FailFormatting(ERROR_INSUFFICIENT_BUFFER);
    out.copy(lpBuffer, length);
    lpBuffer[length] = L'\0';
    return length;
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // A request for 0 bytes takes 1, since malloc(0) may return null and that would look like a
    // lack of memory.
    void* block = (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1) : std::malloc(uBytes ? uBytes : 1);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(allocationLock);
    Allocations().insert(block);
    return block;
}

// Returns null on success and the handle itself on failure, as Windows callers expect; freeing
// null succeeds.
HLOCAL LocalFree(HLOCAL hMem) {
    if (hMem == nullptr)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(allocationLock);
        // Looking up and taking out are one step under the lock, so of two threads freeing the
        // same block one is refused. It must come before the free: afterwards another thread could
        // be given the same address, and its new entry would be erased.
        if (Allocations().erase(hMem) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return hMem;
        }
    }
    std::free(hMem);
    return nullptr;
}

}  // extern "C"

namespace win32 {

std::wstring FormatInserts(std::wstring_view text, const std::vector<std::wstring>& args) {
    StringInserts inserts(args);
    std::wstring out;
    DWORD error = ERROR_SUCCESS;
    // Flags 0 mean no width, so line breaks stay. StringInserts never refuses an insert, which
    // leaves a malformed spec as the one way to fail.
    if (!Expand(text, 0, &inserts, out, &error)) {
        std::fprintf(stderr, "win32: malformed insert in a message text; kept as written\n");
        return std::wstring(text);
    }
    return out;
}

// Replaces the earlier source; an empty one turns module lookup off. A call that has already
// copied the old source still finishes with it.
void SetModuleMessageSource(ModuleMessageSource source) {
    std::lock_guard<std::mutex> lock(sourceLock);
    moduleSource = std::move(source);
}

}  // namespace win32
