// Code page conversions with the Win32 buffer protocol, errors, default characters and lead bytes.
#include "platform/win32/code_page.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/tests/machine_root.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Follows the two-step protocol: a null buffer of size 0 asks for the length, then the second call
// must write exactly that many. The explicit byte count lets embedded nulls through and adds no
// terminator. A failed first call returns 0 and so gives an empty string.
std::wstring Decode(UINT cp, const std::string& bytes, DWORD flags = 0) {
    const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    }
    return out;
}

// The same two steps in the other direction. Both calls get the default character and the flag,
// because a default of two bytes changes the length that the first call reports. For CP_UTF8 both
// must stay null, or the call is refused.
std::string Encode(UINT cp, const std::wstring& text, BOOL* usedDefault = nullptr, const char* defaultChar = nullptr) {
    const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar,
                                      usedDefault);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar,
                                      usedDefault),
                  n);
    }
    return out;
}

// Restores the process code pages that a test changes.
class CodePages : public ::testing::Test {
protected:
    // TearDown also runs after a failed assertion. The code pages belong to the process, and
    // AnsiAndOemFollowTheProcessSettings expects to start from 1252 and 437.
    void TearDown() override {
        win32::SetAnsiCodePage(1252);
        win32::SetOemCodePage(437);
    }
};

TEST_F(CodePages, RoundTripsOfEachCodePageKind) {
    struct Case {
        UINT cp;
        std::string bytes;
        std::wstring text;
    };
    // Some literals are split, as in "\xDF" "e", because a hex escape would otherwise take the
    // following 'e' as one more digit. The CP_UTF16LE row gives its length of 6, as its bytes
    // contain nulls: 3D D8 00 DE is the pair D83D DE00, which makes U+1F600.
    const Case cases[] = {
        {1252, "Gr\xFC\xDF" "e \x80\x85\x9F", L"Gr\u00fc\u00dfe \u20ac\u2026\u0178"},
        {1252, "\x81\x8D\x8F\x90\x9D", L"\u0081\u008d\u008f\u0090\u009d"},  // the open bytes
        {CP_UTF8, "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00e4\u20ac\U0001F600"},
        {CP_UTF16LE, std::string("A\0\x3D\xD8\x00\xDE", 6), L"A\U0001F600"},
        {932, "\x93\xFA\x96\x7B\xB1", L"\u65e5\u672c\uff71"},             // double-byte and half-width kana
        {936, "\xD6\xD0\xCE\xC4", L"\u4e2d\u6587"},
        {949, "\xC7\xD1\xB1\xDB", L"\ud55c\uae00"},
        {950, "\xA4\xA4\xA4\xE5", L"\u4e2d\u6587"},
        {1251, "\xCF\xF0\xE8", L"\u041f\u0440\u0438"},
        {437, "\x81\xE1\xDB", L"\u00fc\u00df\u2588"},
        {850, "\x8E\x99", L"\u00c4\u00d6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.cp, c.bytes), c.text) << c.cp;
        EXPECT_EQ(Encode(c.cp, c.text), c.bytes) << c.cp;
    }
}

TEST_F(CodePages, AnsiAndOemFollowTheProcessSettings) {
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    EXPECT_EQ(Decode(CP_ACP, "\xE4"), L"\u00e4");
    EXPECT_EQ(Decode(CP_OEMCP, "\x84"), L"\u00e4");
    ASSERT_TRUE(win32::SetAnsiCodePage(1251));
    ASSERT_TRUE(win32::SetOemCodePage(850));
    EXPECT_EQ(GetACP(), 1251u);
    EXPECT_EQ(Decode(CP_ACP, "\xE4"), L"\u0434");
    EXPECT_EQ(Encode(CP_OEMCP, L"\u00d6"), "\x99");
    // A refused code page must leave the one set before in force, which the next line reads back.
    EXPECT_FALSE(win32::SetAnsiCodePage(4711));
    EXPECT_EQ(GetACP(), 1251u);
    // 1251 has the Cyrillic letter at 0xE4 but no a with diaeresis, so the second character
    // becomes the default '?'.
    EXPECT_EQ(win32::WideToMultiByte(CP_ACP, L"\u0434\u00e4"), "\xE4?");
}

TEST_F(CodePages, TerminatorAndSizeProtocol) {
    wchar_t wide[8];
    // -1 counts the terminator in and writes it.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::wstring(wide, 4), std::wstring(L"abc\0", 4));
    // An explicit length does not.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 8), 3);

    SetLastError(0);
    // Four letters and the terminator need five places. With four the call fails and returns 0
    // instead of a shortened count.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char narrow[8];
    // The letter takes two bytes in UTF-8 and the terminator one, hence 3; a buffer of 2 would
    // hold the letter but is still refused below.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00e4", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00e4", -1, narrow, 3, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(narrow, 3), std::string("\xC3\xA4\0", 3));
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00e4", -1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Sizes on the wide side count one unit per character, also beyond the BMP.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, nullptr, 0), 1);
}

TEST_F(CodePages, UndecodableInput) {
    // Without the strict flag a bad byte becomes one U+FFFD and decoding goes on with the next
    // byte.
    EXPECT_EQ(Decode(CP_UTF8, "a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(Decode(932, "a\x81"), L"a\uFFFD");  // lead byte without its trail byte
    wchar_t wide[8];
    // 0x81 at the end is wrong in both code pages for different reasons: in UTF-8 it is a
    // continuation byte with nothing before it, in 932 a lead byte with nothing after it.
    for (UINT cp : {CP_UTF8, 932u}) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, "a\x81", 2, wide, 8), 0) << cp;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << cp;
    }
    // Every byte of 1252 has a character.
    EXPECT_EQ(MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, "\x81", 1, wide, 8), 1);
}

TEST_F(CodePages, UnmappableCharactersAndDefaultChar) {
    // Starts as TRUE so that the check below proves the call wrote FALSE, and did not just leave
    // the variable alone.
    BOOL used = TRUE;
    EXPECT_EQ(Encode(1252, L"a\u20ac", &used), "a\x80");
    EXPECT_FALSE(used);
    // Two characters without a place in 1252 give two default characters; the a with macron is not
    // turned into a plain 'a'.
    EXPECT_EQ(Encode(1252, L"a\u4e2d\u0101", &used), "a??");
    EXPECT_TRUE(used);
    used = FALSE;
    EXPECT_EQ(Encode(1251, L"\u00e9x", &used, "#"), "#x");
    EXPECT_TRUE(used);
    // The default may itself be a double-byte character, so one wide character yields two bytes
    // here.
    EXPECT_EQ(Encode(932, L"\u00e9", &used, "\x81\x48"), "\x81\x48");  // a double-byte default
    EXPECT_EQ(Encode(437, std::wstring(1, static_cast<wchar_t>(0xD800)), &used), "?");

    char narrow[8];
    SetLastError(0);
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xDC00), 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // One byte for 'a', three for U+FFFD in place of the lone surrogate and one for the terminator
    // make 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, narrow, 8, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(narrow), "a\xEF\xBF\xBD");
}

TEST_F(CodePages, RefusedArguments) {
    wchar_t wide[4];
    char narrow[4];
    BOOL used;
    struct Case {
        int result;
        DWORD error;
    };
    // Clears the last error before the call and reads it straight after, so the recorded code
    // cannot stem from an earlier row. The results are collected first and checked in the loops
    // below.
    auto call = [](auto&& f) {
        SetLastError(0);
        const int r = f();
        return Case{r, GetLastError()};
    };
    // The rows spoil a call in one place: an unknown code page, a null input, a length of 0 or -2
    // (only -1 means terminated), a missing or negative output size. CP_UTF8 also refuses a
    // default character and the flag that reports its use.
    const Case cases[] = {
        call([&] { return MultiByteToWideChar(4711, 0, "a", 1, wide, 4); }),
        call([&] { return MultiByteToWideChar(1252, 0, nullptr, 1, wide, 4); }),
        call([&] { return MultiByteToWideChar(1252, 0, "a", 0, wide, 4); }),
        call([&] { return MultiByteToWideChar(1252, 0, "a", -2, wide, 4); }),
        call([&] { return MultiByteToWideChar(1252, 0, "a", 1, nullptr, 4); }),
        call([&] { return WideCharToMultiByte(4711, 0, L"a", 1, narrow, 4, nullptr, nullptr); }),
        call([&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 4, "?", nullptr); }),
        call([&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 4, nullptr, &used); }),
        call([&] { return WideCharToMultiByte(1252, 0, L"a", 1, narrow, -1, nullptr, nullptr); }),
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // These rows are about flags. Strict checking, for example, is accepted when writing UTF-8 but
    // refused for 1252, and the error differs from that of a bad argument.
    const Case flagCases[] = {
        call([&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 4); }),
        call([&] { return MultiByteToWideChar(1252, 0x100, "a", 1, wide, 4); }),
        call([&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, L"a", 1, narrow, 4, nullptr, nullptr); }),
        call([&] { return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, L"a", 1, narrow, 4, nullptr, nullptr); }),
    };
    for (const auto& c : flagCases) {
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_INVALID_FLAGS));
    }
    EXPECT_FALSE(IsValidCodePage(4711));
    // CP_ACP refers to whichever code page is set and is not a code page of its own.
    EXPECT_FALSE(IsValidCodePage(CP_ACP));
    EXPECT_TRUE(IsValidCodePage(950));
}

TEST_F(CodePages, LeadBytes) {
    struct Case {
        UINT cp;
        BYTE b;
        BOOL lead;
    };
    // The 932 rows sit at the edges of its lead-byte ranges: 0x9F is in, 0xA0 is out, 0xE0 is in
    // again and 0xFD is out. 0xC3 starts a sequence in UTF-8, but that does not make it a
    // double-byte lead.
    const Case cases[] = {
        {932, 0x81, TRUE},  {932, 0x9F, TRUE}, {932, 0xA0, FALSE}, {932, 0xE0, TRUE}, {932, 0xFD, FALSE},
        {936, 0x81, TRUE},  {949, 0xFE, TRUE}, {950, 0x80, FALSE}, {1252, 0x81, FALSE},
        {CP_UTF8, 0xC3, FALSE}, {932, 0x41, FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.b), c.lead) << c.cp << " " << int(c.b);
    // IsDBCSLeadByte takes no code page and goes by the ANSI one, so that has to be a double-byte
    // code page first.
    ASSERT_TRUE(win32::SetAnsiCodePage(932));
    EXPECT_TRUE(IsDBCSLeadByte(0x82));
    EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0x82));
}

}  // namespace

namespace {

// The variable does two jobs: its presence turns the Report test on, and its value names the file
// to write.
constexpr const char* kCodePagesOutput = "KOVO_CODE_PAGES_OUTPUT";

// Runs only as the fresh process of the start-up test, named by its variable.
TEST(CodePagesFreshProcess, Report) {
    const char* target = std::getenv(kCodePagesOutput);
    if (!target)
        GTEST_SKIP() << "only run by CodePagesAtStartUp";
    // The letter shows which code page really converts: byte 0xE4 under 1251, '?' under 1252.
    std::ofstream(target) << GetACP() << " " << GetOEMCP() << " " << win32::WideToMultiByte(CP_ACP, L"\u0434");
}

class CodePagesAtStartUp : public MachineRootTest {
protected:
    // GetACP, GetOEMCP and the ANSI form of a Cyrillic letter, as a process started on this machine sees them.
    std::string FreshProcessSees() {
        const auto file = root_ / "code_pages.txt";
        ::setenv(kCodePagesOutput, file.c_str(), 1);
        // Resolved here and not in the command line, where /proc/self/exe would name the shell
        // that system starts.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // The filter keeps the new process to the Report test, so it does not start further
        // processes. The process inherits the variable, and system waits for its end, so the file
        // is complete when it is read below.
        const int status = std::system(("'" + self + "' --gtest_filter=CodePagesFreshProcess.Report > /dev/null 2>&1").c_str());
        ::unsetenv(kCodePagesOutput);
        EXPECT_EQ(status, 0);
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// The settings are saved first and then looked at from a new process, because this one already
// took its code pages when it started.
TEST_F(CodePagesAtStartUp, AProcessTakesTheMachinesCodePages) {
    EXPECT_EQ(FreshProcessSees(), "1252 437 ?");  // no settings written: the defaults

    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.ansiCodePage = 1251;
    settings.oemCodePage = 850;
    settings.Save();
    EXPECT_EQ(FreshProcessSees(), "1251 850 \xE4");

    settings.ansiCodePage = 4711;  // not a code page: the defaults again
    settings.oemCodePage = 0;
    settings.Save();
    EXPECT_EQ(FreshProcessSees(), "1252 437 ?");
}

}  // namespace
