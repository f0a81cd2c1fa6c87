// FormatMessageW: inserts from va_lists, argument arrays and strings; escapes; line widths;
// the system's texts; buffer protocols and the allocated-buffer path.
#include "platform/win32/format_message.h"

#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// FormatMessageW from a string with a va_list, into a buffer of the given size.
DWORD FromString(DWORD flags, const wchar_t* text, wchar_t* buffer, DWORD size, ...) {
    // size is the last named parameter, so the inserts start after it. The raw count is returned,
    // which lets a test look at a refusal and its last error.
    va_list args;
    va_start(args, size);
    const DWORD r = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | flags, text, 0, 0, buffer, size, &args);
    va_end(args);
    return r;
}

// Formats with a va_list into a roomy buffer, for texts that are expected to succeed. Zero becomes
// "<failed>", so a refused text shows up as a plain mismatch.
std::wstring Text(DWORD flags, const wchar_t* text, ...) {
    va_list args;
    va_start(args, text);
    wchar_t buffer[1024];
    const DWORD r = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | flags, text, 0, 0, buffer, 1024, &args);
    va_end(args);
    // The returned count leaves out the terminator, so it must equal the length of the text.
    EXPECT_EQ(r, std::wcslen(buffer));
    return r == 0 ? L"<failed>" : buffer;
}

// Passes the inserts as an array of pointer-sized slots. With FORMAT_MESSAGE_ARGUMENT_ARRAY the
// va_list parameter is really the address of the first slot, hence the cast; the vector keeps the
// slots alive during the call.
std::wstring FromArray(const wchar_t* text, std::initializer_list<DWORD_PTR> values, DWORD flags = 0) {
    std::vector<DWORD_PTR> array(values);
    wchar_t buffer[512];
    const DWORD r = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | flags, text, 0, 0,
                                   buffer, 512, reinterpret_cast<va_list*>(array.data()));
    return r == 0 ? L"<failed>" : buffer;
}

DWORD_PTR Ptr(const void* p) {
    return reinterpret_cast<DWORD_PTR>(p);
}

TEST(FormatMessage, MessageTextsOfThePrograms) {
    EXPECT_EQ(Text(0, L"Windows SDK function returned an error. (Error code %1!d!)", -12),
              L"Windows SDK function returned an error. (Error code -12)");
    EXPECT_EQ(Text(0, L"See details below. (Error code %1!d!)  --> WARNING - Missing resource for this error code!!!",
                   -7),
              L"See details below. (Error code -7)  --> WARNING - Missing resource for this error code!!!");
    EXPECT_EQ(Text(0, L"*** Error: %1", L"Input path is NULL"), L"*** Error: Input path is NULL");
    EXPECT_EQ(Text(0, L"Could not move directory (source = \"%1\"; destination = \"%2\")", L"C:\\a", L"D:\\b"),
              L"Could not move directory (source = \"C:\\a\"; destination = \"D:\\b\")");
    EXPECT_EQ(Text(0, L"The folder path '%1' contains an invalid characters for the system language (%2).",
                   L"C:\\\u00e9", L"English"),
              L"The folder path 'C:\\\u00e9' contains an invalid characters for the system language (English).");
    EXPECT_EQ(Text(0, L"%1 must be called before calling %2", L"Initialize", L"Install"),
              L"Initialize must be called before calling Install");
}

TEST(FormatMessage, InsertTypesAndArguments) {
    EXPECT_EQ(FromArray(L"%2 %1 %1", {Ptr(L"a"), Ptr(L"b")}), L"b a a");
    EXPECT_EQ(FromArray(L"%1!u! %1!04x! %1!X!", {42}), L"42 002a 2A");
    EXPECT_EQ(FromArray(L"%1!I64u!", {UINT64_MAX}), L"18446744073709551615");
    EXPECT_EQ(FromArray(L"[%1!*s!]", {5, Ptr(L"ab")}), L"[   ab]");
    EXPECT_EQ(FromArray(L"[%1!-*.*s!]", {4, 2, Ptr(L"abc")}), L"[ab  ]");
    EXPECT_EQ(FromArray(L"%1!S!", {Ptr("narrow")}), L"narrow");
    EXPECT_EQ(FromArray(L"%1!c!", {L'\u00c4'}), L"\u00c4");
    EXPECT_EQ(FromArray(L"%10", {Ptr(L"x"), 0, 0, 0, 0, 0, 0, 0, 0, Ptr(L"tenth")}), L"tenth");
    // An insert number has at most two digits, so "%100" is insert 10 followed by a plain 0. The
    // zero slots are not named by the text.
    EXPECT_EQ(FromArray(L"%100", {Ptr(L"x"), 0, 0, 0, 0, 0, 0, 0, 0, Ptr(L"tenth")}), L"tenth0");
    // The same specs from a va_list, where the 64-bit value must be fetched at its full size to
    // come out as -3.
    EXPECT_EQ(Text(0, L"%1!d! %2!s! %3!I64d!", -1, L"two", int64_t{-3}), L"-1 two -3");
}

TEST(FormatMessage, EscapesAndEnd) {
    EXPECT_EQ(Text(0, L"a%nb%rc%td%%e% f%.g%!"), L"a\r\nb\rc\td%e f.g!");
    // "%0" ends the message with no line break, and what follows it is dropped.
    EXPECT_EQ(Text(0, L"first line%0 never"), L"first line");
    // Ignoring inserts leaves "%1" and "%2!d!" as they stand, but the other escapes still work:
    // "%%" becomes one percent sign.
    EXPECT_EQ(Text(FORMAT_MESSAGE_IGNORE_INSERTS, L"%1 and %2!d! at 100%%"), L"%1 and %2!d! at 100%");
}

TEST(FormatMessage, LineWidths) {
    EXPECT_EQ(Text(0, L"one\r\ntwo\r\n"), L"one\r\ntwo\r\n");
    // With the width mask, line breaks in the source turn into spaces, while "%n" still gives a
    // hard break.
    EXPECT_EQ(Text(FORMAT_MESSAGE_MAX_WIDTH_MASK, L"one\r\ntwo%nthree\r\n"), L"one two\r\nthree ");
    // At width 7 "aaa bbb" just fits. "ccc" stands alone because the next word is too long to join
    // it, and that word of ten letters is split into seven and three.
    EXPECT_EQ(Text(7, L"aaa bbb ccc dddddddddd"), L"aaa bbb\r\nccc\r\nddddddd\r\nddd");
}

TEST(FormatMessage, RefusedInput) {
    wchar_t buffer[64];
    struct Case {
        DWORD result;
        DWORD error;
    };
    // Clears the last error before the call and reads it straight after, so an error left by an
    // earlier case cannot pass for this one's.
    auto call = [](auto&& f) {
        SetLastError(0);
        const DWORD r = f();
        return Case{r, GetLastError()};
    };
    const Case cases[] = {
        call([&] { return FromString(0, L"%1!f!", buffer, 64, 1.0); }),   // floating point
        call([&] { return FromString(0, L"%1!n!", buffer, 64, 0); }),
        call([&] { return FromString(0, L"%1!d", buffer, 64, 1); }),      // spec not closed
        call([&] { return FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"%1", 0, 0, buffer, 64, nullptr); }),
        call([&] { return FormatMessageW(FORMAT_MESSAGE_FROM_STRING, nullptr, 0, 0, buffer, 64, nullptr); }),
        call([&] { return FormatMessageW(0, L"x", 0, 0, buffer, 64, nullptr); }),
        call([&] { return FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"x", 0, 0, nullptr, 64, nullptr); }),
        call([&] {
            // Two sources at once are refused, although either flag alone would name one.
            return FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_SYSTEM, L"x", 2, 0, buffer, 64,
                                  nullptr);
        }),
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, 0u);
        EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(FormatMessage, BufferSizesAndRetryWithTheSameArguments) {
    wchar_t buffer[8];
    // "abcd" needs five characters with its terminator: room for 4 fails, room for 5 returns 4.
    EXPECT_EQ(FromString(0, L"%1", buffer, 4, L"abcd"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FromString(0, L"%1", buffer, 5, L"abcd"), 4u);
    EXPECT_STREQ(buffer, L"abcd");

    // The growing-buffer loop of a caller that passes its one va_list again and again.
    const std::wstring longText(300, L'x');
    auto expand = [](const wchar_t* format, ...) {
        va_list args;
        va_start(args, format);
        std::wstring out;
        // The result is 305 characters plus the terminator, so rooms of 128 and 256 fail and 384
        // succeeds. FormatMessageW therefore sees the same va_list three times and must leave it
        // unread for the caller; otherwise the later tries would fetch the wrong arguments.
        for (DWORD room = 128;; room += 128) {
            out.assign(room, L'\0');
            const DWORD n =
                FormatMessageW(FORMAT_MESSAGE_FROM_STRING, format, 0, 0, out.data(), room, &args);
            if (n != 0) {
                out.resize(n);
                break;
            }
            // Only a short buffer is worth another round. Without this check a refused format
            // would keep the loop growing for ever.
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                out = L"<failed>";
                break;
            }
        }
        va_end(args);
        return out;
    };
    EXPECT_EQ(expand(L"<%1>[%2!d!]", longText.c_str(), 7), L"<" + longText + L">[7]");
}

TEST(FormatMessage, SystemTextsAndAllocatedBuffers) {
    LPWSTR text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter is the address of the caller's
    // pointer, which receives a new block to be given back with LocalFree. The 44 counts the
    // sentence's 42 characters and its line break.
    ASSERT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_FILE_NOT_FOUND,
                             0, reinterpret_cast<LPWSTR>(&text), 0, nullptr),
              44u);
    EXPECT_STREQ(text, L"The system cannot find the file specified.\r\n");
    // LocalFree returns null on success and the handle itself on failure, so the two calls are
    // told apart by their results.
    EXPECT_EQ(LocalFree(text), nullptr);
    SetLastError(0);
    EXPECT_EQ(LocalFree(text), text);  // freed twice: refused
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    wchar_t buffer[256];
    // Primary language 9 with sublanguage 1 makes 0x409, US English. Asking for it by name must
    // find the same texts as language 0.
    const DWORD english = MAKELANGID(0x09, 0x01);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, 5, english, buffer,
                             256, nullptr),
              18u);
    EXPECT_STREQ(buffer, L"Access is denied. ");
    // This text has an insert of its own and no arguments are given, so
    // FORMAT_MESSAGE_IGNORE_INSERTS is needed and "%1" stays in the result.
    EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_BAD_EXE_FORMAT, 0, buffer, 256, nullptr),
              0u);
    EXPECT_STREQ(buffer, L"%1 is not a valid Win32 application.\r\n");
    // An HRESULT that wraps a Win32 error finds that error's text: the low word 0x57 is 87,
    // ERROR_INVALID_PARAMETER.
    EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80070057u, 0, buffer, 256, nullptr), 0u);
    EXPECT_STREQ(buffer, L"The parameter is incorrect.\r\n");

    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345, 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    SetLastError(0);
    // Message 2 exists, but not in German (0x407), so the error names the missing language and not
    // a missing message.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, MAKELANGID(0x07, 0x01), buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST(FormatMessage, ModuleMessageTables) {
    wchar_t buffer[64];
    // A made-up handle that serves only as a value to compare. Before a message source is set,
    // asking for a module's text fails with ERROR_RESOURCE_DATA_NOT_FOUND.
    const auto module = reinterpret_cast<HMODULE>(0x10000);
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, module, 7, 0, buffer, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

    // The source answers for one module and one id. For anything else it sets the error, which
    // FormatMessageW hands on as the last error, as id 8 shows below.
    win32::SetModuleMessageSource(
        [module](HMODULE m, DWORD id, DWORD, DWORD* error) -> std::optional<std::wstring> {
            if (m == module && id == 7)
                return std::wstring(L"Part %1 is missing.\r\n");
            *error = ERROR_MR_MID_NOT_FOUND;
            return std::nullopt;
        });
    std::vector<DWORD_PTR> args{Ptr(L"Core")};
    // Inserts are filled into a module's text as into any other; the 23 is counted after "%1" has
    // become "Core".
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, 7, 0, buffer, 64,
                             reinterpret_cast<va_list*>(args.data())),
              23u);
    EXPECT_STREQ(buffer, L"Part Core is missing.\r\n");
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, module, 8, 0, buffer, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // Falls back to the system's texts.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, module, 5, 0, buffer, 64,
                             nullptr),
              19u);
    // The source is shared by the whole process, so it is taken out again before other tests run.
    win32::SetModuleMessageSource(nullptr);
}

// FormatInserts takes its arguments as strings and turns them into numbers where the spec asks for
// one: "42" with "04x" gives "002a". An insert without an argument or with an unknown spec stays
// in the text as written, where FormatMessageW would refuse the whole message.
TEST(FormatMessage, InsertsFromStrings) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> args;
        const wchar_t* want;
    };
    const Case cases[] = {
        {L"%1 must be called before calling %2", {L"Init", L"Run"}, L"Init must be called before calling Run"},
        {L"(Error code %1!d!)", {L"-12"}, L"(Error code -12)"},
        {L"%1!04x!|%1!5s!|%1!-3s!|", {L"42"}, L"002a|   42|42 |"},
        {L"%2 stays: %3", {L"a", L"b"}, L"b stays: %3"},
        {L"100%% %1%n", {L"x"}, L"100% x\r\n"},
        {L"bad %1!q! spec", {L"x"}, L"bad %1!q! spec"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::FormatInserts(c.text, c.args), c.want) << c.text;
}

}  // namespace
