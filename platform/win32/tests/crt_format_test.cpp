// The C runtime dialect formatter: the texts the programs format, the dialect's conversions,
// and the buffer protocols of the secure, non-secure and counting entry points.
#include "platform/win32/crt_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

using win32::FormatA;
using win32::FormatW;

namespace {

// One expectation: the text as formatted, the literal it must equal, and the source line of the
// row.
struct WideRow {
    std::wstring got;
    const wchar_t* want;
    int line;
};

struct NarrowRow {
    std::string got;
    const char* want;
    int line;
};

// The row is formatted while the table is being built, before anything is compared. __LINE__
// expands where the row is written, so a failure names the row and not the shared loop in
// ExpectRows. The expected text comes first, then the format and its arguments.
#define W(want, ...) WideRow{FormatW(__VA_ARGS__), want, __LINE__}
#define N(want, ...) NarrowRow{FormatA(__VA_ARGS__), want, __LINE__}

// Takes the table by reference, which keeps the array's bound for the range loop and lets one
// function serve wide and narrow rows.
template <typename Rows>
void ExpectRows(const Rows& rows) {
    // EXPECT_EQ does not stop the loop, so one run reports every row that differs.
    for (const auto& row : rows)
        EXPECT_EQ(row.got, row.want) << "row at line " << row.line;
}

TEST(CrtFormat, TextsTheProgramsFormat) {
    // In a wide format %s takes wide text and %hs narrow text. Some rows depend on argument sizes:
    // -1 under %u prints as 4294967295, and %2hx keeps the low 16 bits, so 0x1F600 prints as f600.
    // In "%du" the conversion ends at d and the u is plain text, giving 4095u. "%.*s" takes its
    // precision from the arguments, so 3 with "abcdef" prints abc.
    const WideRow wide[] = {
        W(L"Windows function FindFirstFile returned an error. Error code: 2",
          L"Windows function %s returned an error. Error code: %u", L"FindFirstFile", 2u),
        W(L"C Runtime function _tchdir returned an error. Error code: -2",
          L"C Runtime function %s returned an error. Error code: %d", L"_tchdir", -2),
        W(L"Access violation! Structured exception code 3221225477",
          L"Access violation! Structured exception code %u", 0xC0000005u),
        W(L"Error 126 occurred in delay-loaded module! Structured exception code 3228369022",
          L"Error %u occurred in delay-loaded module! Structured exception code %u", 126u, 0xC06D007Eu),
        W(L"Proc name: GetNativeSystemInfo", L"Proc name: %hs", "GetNativeSystemInfo"),
        W(L"Proc ordinal: 12 Proc Address: 4096 Actual proc: 0",
          L"Proc ordinal: %u Proc Address: %u Actual proc: %u", 12u, 4096u, 0u),
        W(L"[0.000000] ", L"[%f] ", 0.0),
        W(L"[12.345679] ", L"[%f] ", 12.3456789),
        W(L"    [Install BEGIN]  12/14/26 09:30:00", L"    [%s BEGIN]  %s", L"Install", L"12/14/26 09:30:00"),
        W(L"     detail", L"     %s", L"detail"),
        W(L"#9001", L"#%d", 9001),
        W(L"Resource id not valid: 4294967295", L"Resource id not valid: %u", -1),
        W(L"Input path source is longer than MAX_PATH: C:\\x",
          L"Input path %s is longer than MAX_PATH: %s", L"source", L"C:\\x"),
        W(L"Path has invalid character at index 7: C:\\a<b", L"Path has invalid character at index %d: %s", 7,
          L"C:\\a<b"),
        W(L"Path too long: current length is 259; append length is 4; MAX_PATH is 260",
          L"Path too long: current length is %d; append length is %d; MAX_PATH is %d", 259, 4, 260),
        W(L"KovoToolbox: Non-absolute path 'a\\b' passed to KovoToolbox::StrictPath::GetVolume",
          L"KovoToolbox: Non-absolute path '%s' passed to %s", L"a\\b", L"KovoToolbox::StrictPath::GetVolume"),
        W(L"KovoToolbox: KovoToolbox::GetFileSize failed. File: C:\\f Size limit: 18446744073709551615",
          L"KovoToolbox: %s failed. File: %s Size limit: %I64u", L"KovoToolbox::GetFileSize", L"C:\\f",
          UINT64_MAX),
        W(L"WARNING: x Size: 5000000000, Limit: 4294967296",
          L"WARNING: %s Size: %I64u, Limit: %I64u", L"x", uint64_t{5000000000}, uint64_t{4294967296}),
        W(L"KovoToolbox: f failed. FileSizeInMB: 4095u", L"KovoToolbox: %s failed. FileSizeInMB: %du", L"f", 4095),
        W(L"f failed. File='C:\\a b'", L"%s failed. File='%s'", L"f", L"C:\\a b"),
        W(L"Skipping copying file C:\\s. Done.\r\n", L"Skipping copying file %s. Done.\r\n", L"C:\\s"),
        W(L"\"C:\\setup.exe\" /q", L"\"%s\" %s", L"C:\\setup.exe", L"/q"),
        W(L"\"C:\\setup.exe\"", L"\"%s\"", L"C:\\setup.exe"),
        W(L"String index invalid. Index: 16; Strings per block: 16",
          L"String index invalid. Index: %u; Strings per block: %u", 16u, 16u),
        W(L"Error in f. Module Handle: 65536", L"Error in %s. Module Handle: %u", L"f", 65536u),
        W(L"strId: 9001; New String: new; LangId: 1033", L"strId: %u; New String: %s; LangId: %u", 9001u,
          L"new", 1033u),
        // Escaping a character as its number: two characters wide, 16 bits.
        W(L"20", L"%2hx", L' '),
        W(L" 9", L"%2hx", L'\t'),
        W(L"f600", L"%2hx", 0x1F600),
        // Doubles in the INI library of setup.
        W(L"1.00000000000000e-001", L"%.14e", 0.1),
        W(L"1.23450000000000e+003", L"%.14e", 1234.5),
        W(L"0.00000000000000e+000", L"%.14e", 0.0),
        W(L"-2.50000000000000e+000", L"%.14e", -2.5),
        W(L"1.00000000000000e+300", L"%.14e", 1e300),
        W(L"4.94065645841247e-324", L"%.14e", 4.9406564584124654e-324),
        W(L"3.33333333333333e-001", L"%.14e", 1.0 / 3.0),
        W(L"1.#INF0000000000e+000", L"%.14e", INFINITY),
        // Numbered INI lines and temporary names.
        W(L"Key Line0003=\"abc\"", L"%s%s%04d%s%c%.*s%c", L"Key", L" Line", 3, L"=", L'"', 3, L"abcdef", L'"'),
        W(L"Key Line0012=ab", L"%s%s%04d%s%.*s", L"Key", L" Line", 12, L"=", 2, L"abc"),
        W(L"C:\\dir\\ini$$7.TMP", L"%s%s%s%1d.%s", L"C:", L"\\dir\\", L"ini$$", 7, L"TMP"),
        W(L"Tag=\"v\"", L"%s%s%c%s%c", L"Tag", L"=", L'"', L"v", L'"'),
        W(L"Tag=v", L"%s%s%s", L"Tag", L"=", L"v"),
    };
    ExpectRows(wide);

    // Exponents have at least three digits, so 1e20 prints as 1e+020 where the host's own printf
    // would print 1e+20. Formatting through the host library would break these rows.
    const NarrowRow narrow[] = {
        // Doubles, integers and escapes in dorvex's INI library.
        N("0.1", "%.16g", 0.1),
        N("0.3333333333333333", "%.16g", 1.0 / 3.0),
        N("1e+020", "%.16g", 1e20),
        N("1.234567890123457e+017", "%.16g", 123456789012345678.0),
        N("1e-005", "%.16g", 1e-5),
        N("-42", "%d", -42),
        N("4294967295", "%u", 0xFFFFFFFFu),
        N("0d", "%02x", 0x0d),
        N("7f", "%02x", 0x7f),
        N("Key Line0001=abc", "%s%s%04d%s%.*s", "Key", " Line", 1, "=", 3, "abcdef"),
    };
    ExpectRows(narrow);
}

TEST(CrtFormat, TextAndCharacterWidths) {
    // A wide format reads %s and %c as wide and %S and %C as narrow, while an h prefix forces
    // narrow and l or w forces wide. A null pointer prints as (null), and the precision cuts that
    // text too: "%.3s" gives (nu. The 0 flag pads text as well as numbers, so "%05s" turns ab into
    // 000ab.
    const WideRow wide[] = {
        W(L"wide", L"%s", L"wide"),
        W(L"narrow", L"%S", "narrow"),
        W(L"narrow", L"%hs", "narrow"),
        W(L"narrow", L"%hS", "narrow"),
        W(L"\u00e4\u20ac", L"%S", "\xE4\x80"),  // narrow text is in the ANSI code page
        W(L"wide", L"%ls", L"wide"),
        W(L"wide", L"%ws", L"wide"),
        W(L"wide", L"%lS", L"wide"),
        W(L"\u00c4", L"%c", L'\u00c4'),
        W(L"A", L"%C", 'A'),
        W(L"b", L"%hc", 'b'),
        W(L"z", L"%lc", L'z'),
        W(L"(null)", L"%s", static_cast<const wchar_t*>(nullptr)),
        W(L"(null)", L"%S", static_cast<const char*>(nullptr)),
        W(L"(nu", L"%.3s", static_cast<const wchar_t*>(nullptr)),
        W(L"   ab|", L"%5s|", L"ab"),
        W(L"ab   |", L"%-5s|", L"ab"),
        W(L"000ab", L"%05s", L"ab"),
        W(L"ab", L"%.2s", L"abcdef"),
        W(L"  x|", L"%3c|", L'x'),
        W(L"100%", L"%d%%", 100),
    };
    ExpectRows(wide);

    // In a narrow format the meanings swap: %s is narrow and %S wide, with the same prefixes to
    // force a width. Wide text is converted to the ANSI code page. There U+00E4 becomes the byte
    // E4, while U+4E2D has no character in it and becomes a question mark.
    const NarrowRow narrow[] = {
        N("narrow", "%s", "narrow"),
        N("wide", "%S", L"wide"),
        N("wide", "%ls", L"wide"),
        N("wide", "%ws", L"wide"),
        N("\xE4?", "%ls", L"\u00e4\u4e2d"),
        N("narrow", "%hs", "narrow"),
        N("x", "%c", 'x'),
        N("y", "%C", L'y'),
        N("z", "%lc", L'z'),
        N("z", "%wc", L'z'),
        N("(null)", "%s", static_cast<const char*>(nullptr)),
        N("(null)", "%ls", static_cast<const wchar_t*>(nullptr)),
    };
    ExpectRows(narrow);
}

TEST(CrtFormat, IntegerSizesAndFlags) {
    // The size prefix decides how many bits count: 70000 under %hd keeps 16 of them, 70000 - 65536
    // = 4464, and 0x1ff under %hhd keeps ff, which is -1. A precision switches off zero padding,
    // so "%05.3d" pads 007 with blanks. A negative width argument aligns left, and a negative
    // precision argument counts as none given. Pointers print as 16 upper-case digits without a
    // prefix.
    const WideRow rows[] = {
        W(L"-9223372036854775808", L"%I64d", INT64_MIN),
        W(L"18446744073709551615", L"%I64u", UINT64_MAX),
        W(L"123456789abcdef0", L"%I64x", uint64_t{0x123456789ABCDEF0}),
        W(L"123456789ABCDEF0", L"%I64X", uint64_t{0x123456789ABCDEF0}),
        W(L"-1", L"%I32d", -1),
        W(L"4294967295", L"%I32u", -1),
        W(L"18446744073709551615", L"%Iu", SIZE_MAX),
        W(L"-9223372036854775807", L"%lld", -INT64_MAX),
        W(L"18446744073709551615", L"%llu", UINT64_MAX),
        W(L"4294967295", L"%lu", 0xFFFFFFFFu),
        W(L"-5", L"%ld", -5),
        W(L"4464", L"%hd", 70000),
        W(L"65535", L"%hu", -1),
        W(L"-1", L"%hhd", 0x1ff),
        W(L"42", L"%i", 42),
        W(L"10", L"%o", 8),
        W(L"010", L"%#o", 8),
        W(L"0", L"%#o", 0),
        W(L"0xff", L"%#x", 255),
        W(L"0XFF", L"%#X", 255),
        W(L"0", L"%#x", 0),
        W(L"0000000000001234", L"%p", reinterpret_cast<void*>(0x1234)),
        W(L"0000000000000000", L"%p", static_cast<void*>(nullptr)),
        W(L"    0000000000ABCDEF", L"%20p", reinterpret_cast<void*>(0xABCDEF)),
        W(L"42   |", L"%-5d|", 42),
        W(L"+5", L"%+d", 5),
        W(L" 5", L"% d", 5),
        W(L"+5", L"%+ d", 5),
        W(L"-0042", L"%05d", -42),
        W(L"+0042", L"%+05d", 42),
        W(L"42   ", L"%-05d", 42),
        W(L"  007", L"%5.3d", 7),
        W(L"  007", L"%05.3d", 7),
        W(L"", L"%.0d", 0),
        W(L"    42", L"%*d", 6, 42),
        W(L"7   |", L"%*d|", -4, 7),
        W(L"5", L"%.*d", -1, 5),
        W(L"0x002a", L"%#06x", 42),
    };
    ExpectRows(rows);
}

TEST(CrtFormat, FloatingPoint) {
    // volatile keeps the division from being folded at compile time. On x86 the processor's 0/0
    // yields a NaN with the sign bit set, which has to print as -1.#IND, while the positive NAN
    // constant prints as 1.#QNAN.
    volatile double zero = 0.0;
    const double indeterminate = zero / zero;
    const WideRow rows[] = {
        W(L"1.500000", L"%f", 1.5),
        W(L"1.500000", L"%F", 1.5),
        W(L"2.500000", L"%Lf", 2.5L),
        W(L"1.234568e+004", L"%e", 12345.678),
        W(L"1.234568E+004", L"%E", 12345.678),
        W(L"0.0001", L"%g", 0.0001),
        W(L"1e-005", L"%g", 0.00001),
        W(L"1e+006", L"%g", 1e6),
        W(L"123456", L"%g", 123456.0),
        W(L"1E-010", L"%G", 1e-10),
        W(L"1.00000", L"%#g", 1.0),
        W(L"1.", L"%#.0f", 1.0),
        W(L"0", L"%g", 0.0),
        W(L"1e+001", L"%.0g", 9.5),
        W(L"-0.000000", L"%f", -0.0),
        // Rounding half up on at most 17 significant digits, then zeros.
        W(L"1", L"%.0f", 0.5),
        W(L"3", L"%.0f", 2.5),
        W(L"0.13", L"%.2f", 0.125),
        W(L"0.10000000000000001000", L"%.20f", 0.1),
        W(L"100000000000000000000.000000", L"%f", 1e20),
        W(L"0.9", L"%.1f", 0.95),  // 0.9499999999999999556
        W(L"    -3.142|", L"%10.3f|", -3.14159),
        W(L"-00003.142", L"%010.3f", -3.14159),
        W(L"+0.0e+000", L"%+.1e", 0.0),
        W(L"3.14", L"%.*f", 2, 3.14159),
        W(L"0x1.0000000000000p+0", L"%a", 1.0),
        W(L"0x1.00p+0", L"%.2a", 1.0),
        W(L"0X1.8000000000000P+1", L"%A", 3.0),
        // Infinities and NaNs in the runtime's digit-string forms.
        W(L"1.#INF00", L"%f", INFINITY),
        W(L"-1.#INF00", L"%f", -INFINITY),
        W(L"1.#INF00e+000", L"%e", INFINITY),
        W(L"1.#INF00E+000", L"%E", INFINITY),
        W(L"1.#INF", L"%g", INFINITY),
        W(L"1.#J", L"%.2f", INFINITY),
        W(L"1", L"%.0f", INFINITY),
        W(L"1.#QNAN0", L"%f", NAN),
        W(L"1.#QNAN0e+000", L"%e", NAN),
        W(L"1.#QNAN", L"%g", NAN),
        W(L"-1.#IND00", L"%f", indeterminate),
        W(L"  1.#INF00", L"%10f", INFINITY),
    };
    ExpectRows(rows);
}

TEST(CrtFormat, RefusedFormats) {
    wchar_t buffer[16] = L"untouched";
    int count = 0;
    // The "ab" ahead of %n must not survive: the refusal empties the buffer and leaves count
    // unwritten.
    EXPECT_EQ(swprintf_s(buffer, 16, L"ab%n", &count), -1);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(count, 0);

    // These are a refused conversion, a format that ends right after its percent sign, an unknown
    // letter, and a width with no conversion behind it.
    for (const wchar_t* format : {L"%n", L"abc%", L"%y", L"%5"}) {
        wchar_t out[16] = L"x";
        // _TRUNCATE excuses text that is too long, not a bad format, so "abc%" leaves an empty
        // buffer and not abc.
        EXPECT_EQ(_snwprintf_s(out, 16, _TRUNCATE, format, &count), -1) << format;
        EXPECT_EQ(out[0], L'\0') << format;
        EXPECT_EQ(_scwprintf(format, &count), -1) << format;
        // FormatW has no error result. A refused format gives the same empty string as a format
        // that produces no text.
        EXPECT_EQ(FormatW(format, &count), L"") << format;
    }
    char narrow[8] = "x";
    EXPECT_EQ(sprintf_s(narrow, sizeof narrow, "%n", &count), -1);
    EXPECT_EQ(narrow[0], '\0');
    // The non-secure function refuses %n as well. count is still 0 after both narrow calls.
    EXPECT_EQ(_snprintf(narrow, sizeof narrow, "%n", &count), -1);
    EXPECT_EQ(count, 0);
}

// The buffer protocols, on a buffer with sentinels behind the stated size.
class Protocols : public ::testing::Test {
protected:
    void SetUp() override { Refill(); }
    // Reads up to the first terminator, so it may be used only after a call that wrote one. The
    // exact-fill cases build their string from a pointer and a length for that reason.
    std::wstring Text() const { return std::wstring(buf); }
    // Overwrites the whole array, so that text or a terminator left by an earlier call cannot
    // satisfy the next check.
    void Refill() {
        for (auto& c : buf) c = L'#';
    }
    // Larger than any size the tests pass, which is 10 at most, so a write just past the stated
    // size lands on a sentinel inside the array.
    wchar_t buf[16];
};

TEST_F(Protocols, SecureWholeBuffer) {
    // Four characters and the terminator fill the stated five exactly.
    EXPECT_EQ(swprintf_s(buf, 5, L"%s", L"abcd"), 4);
    EXPECT_EQ(Text(), L"abcd");
    Refill();
    // The same text now lacks room for its terminator. The result is -1 and an emptied buffer, not
    // a shortened text.
    EXPECT_EQ(swprintf_s(buf, 4, L"%s", L"abcd"), -1);
    EXPECT_EQ(buf[0], L'\0');
    // Index 4 is the first element outside the stated size.
    EXPECT_EQ(buf[4], L'#');
}

TEST_F(Protocols, SecureTruncate) {
    // Truncation keeps size - 1 = 4 characters and terminates them. The -1 tells the caller that
    // text was lost, although the buffer is usable.
    EXPECT_EQ(_snwprintf_s(buf, 5, _TRUNCATE, L"%s", L"abcdef"), -1);
    EXPECT_EQ(Text(), L"abcd");
    EXPECT_EQ(buf[5], L'#');
    EXPECT_EQ(_snwprintf_s(buf, 5, _TRUNCATE, L"%s", L"abcd"), 4);
    EXPECT_EQ(Text(), L"abcd");
}

TEST_F(Protocols, SecureCount) {
    // A count below the buffer size truncates at count.
    EXPECT_EQ(_snwprintf_s(buf, 10, 3, L"abcdef"), -1);
    EXPECT_EQ(Text(), L"abc");
    // The count equals the length of the text, so nothing is cut and the length is returned.
    EXPECT_EQ(_snwprintf_s(buf, 10, 6, L"abcdef"), 6);
    EXPECT_EQ(Text(), L"abcdef");
    // A count at or beyond the buffer size: the text must fit the buffer.
    EXPECT_EQ(_snwprintf_s(buf, 5, 8, L"abc"), 3);
    EXPECT_EQ(Text(), L"abc");
    Refill();
    // Count 8 is no limit within a buffer of 5, and six characters do not fit. The call fails and
    // empties the buffer where a smaller count would have truncated.
    EXPECT_EQ(_snwprintf_s(buf, 5, 8, L"abcdef"), -1);
    EXPECT_EQ(buf[0], L'\0');
    EXPECT_EQ(buf[5], L'#');
    // A null buffer is accepted only together with size 0 and count 0. With a stated size of 5 it
    // is an error.
    EXPECT_EQ(_snwprintf_s(nullptr, 0, 0, L"abc"), 0);
    EXPECT_EQ(_snwprintf_s(nullptr, 5, 2, L"abc"), -1);
}

TEST_F(Protocols, NonSecure) {
    EXPECT_EQ(_snwprintf(buf, 4, L"ab"), 2);
    EXPECT_EQ(Text(), L"ab");
    Refill();
    EXPECT_EQ(_snwprintf(buf, 4, L"abcd"), 4);  // exact fill: no terminator
    EXPECT_EQ(std::wstring(buf, 5), L"abcd#");
    // Too long a text returns -1, yet the buffer keeps the first four characters with no
    // terminator, so the sentinel stays at index 4.
    EXPECT_EQ(_snwprintf(buf, 4, L"abcdef"), -1);
    EXPECT_EQ(std::wstring(buf, 5), L"abcd#");
    // With no buffer and size 0 the call only counts: 12345 has five characters.
    EXPECT_EQ(_snwprintf(nullptr, 0, L"%d", 12345), 5);
}

TEST(CrtFormat, NarrowProtocolsAndCounting) {
    char buf[8];
    // The full text abcdef-12 has nine characters. Seven fit beside the terminator in a buffer of
    // eight, so it is cut after the dash.
    EXPECT_EQ(_snprintf_s(buf, sizeof buf, _TRUNCATE, "%s-%d", "abcdef", 12), -1);
    EXPECT_EQ(std::string(buf), "abcdef-");
    // Seven digits and the terminator fill the eight bytes. One digit more fails and empties the
    // buffer.
    EXPECT_EQ(sprintf_s(buf, sizeof buf, "%d", 1234567), 7);
    EXPECT_EQ(std::string(buf), "1234567");
    EXPECT_EQ(sprintf_s(buf, sizeof buf, "%d", 12345678), -1);
    EXPECT_EQ(buf[0], '\0');
    char raw[4] = {'#', '#', '#', '#'};
    // Exact fill: three characters, no terminator, and the fourth byte is left alone.
    EXPECT_EQ(_snprintf(raw, 3, "abc"), 3);
    EXPECT_EQ(std::string(raw, 4), "abc#");

    // 2 to the power 40 is 1099511627776, 13 digits, and "size=" adds 5, so 18. The count leaves
    // out the terminator.
    EXPECT_EQ(_scprintf("%s=%I64u", "size", uint64_t{1} << 40), 18);
    // One digit, the point, 14 decimals and the five characters of e-001 make 21.
    EXPECT_EQ(_scwprintf(L"%.14e", 0.1), 21);
    EXPECT_EQ(_scwprintf(L"%s", L""), 0);
    EXPECT_EQ(_scwprintf(nullptr), -1);
}

TEST(CrtFormat, LongResultsGrowWithoutLimit) {
    // The result has 5002 characters, so a fixed small work buffer would cut it or fail.
    const std::wstring big(5000, L'x');
    EXPECT_EQ(FormatW(L"[%s]", big.c_str()), L"[" + big + L"]");
    // The length comes from the width alone here: 299 blanks and one digit.
    EXPECT_EQ(FormatW(L"%300d", 1).size(), 300u);
}

}  // namespace
