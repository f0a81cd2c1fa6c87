// Case rules: one simple Unicode mapping for every comparison, the runtime's lower-case order,
// the ordinal CSTR results and the in-place conversions.
#include "platform/win32/case_compare.h"

#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

namespace {

// The comparison functions promise only the sign of a result, not its size, so the tables state
// -1, 0 or 1 and this brings any result down to that form.
int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(CaseCompare, EqualityUnderTheOneMapping) {
    // A row holds for five comparison routes at once. If one of them used another mapping, such as
    // full case folding, the rows with the sharp s, the dotless i or the Kelvin sign would tell it
    // from the others.
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
    };
    const Case cases[] = {
        {L"Program Files", L"PROGRAM FILES", true},
        {L"\u00c4rger", L"\u00e4RGER", true},             // Ä/ä
        {L"stra\u00dfe", L"STRA\u00dfE", true},           // ß has no simple upper case: it stays
        {L"stra\u00dfe", L"STRASSE", false},
        {L"\u00df", L"\u1e9e", false},                    // nor is it the capital sharp s
        {L"\u03c3\u03c2", L"\u03a3\u03a3", true},          // both sigmas
        {L"\u0434\u043e\u043c", L"\u0414\u041e\u041c", true},
        {L"\U00010428", L"\U00010400", true},              // beyond the BMP
        {L"\uff41", L"\uff21", true},                      // full-width letters
        {L"file", L"f\u0131le", false},                    // dotless i does not become ASCII I
        {L"\u212a", L"k", false},                          // nor the Kelvin sign ASCII k
        {L"abc", L"abcd", false},
        {L"", L"", true},
    };
    for (const auto& c : cases) {
        // The message prints the first character as a number, since the letters themselves may not
        // show in a narrow log; the row of empty texts prints 0.
        EXPECT_EQ(win32::EqualsNoCase(c.a, c.b), c.equal) << "a=" << static_cast<int>(c.a[0]);
        EXPECT_EQ(_wcsicmp(c.a, c.b) == 0, c.equal);
        EXPECT_EQ(CompareStringOrdinal(c.a, -1, c.b, -1, TRUE) == CSTR_EQUAL, c.equal);
        EXPECT_EQ(CompareStringW(0x409, NORM_IGNORECASE, c.a, -1, c.b, -1) == CSTR_EQUAL, c.equal);
        EXPECT_EQ(lstrcmpiW(c.a, c.b) == 0, c.equal);
    }
}

TEST(CaseCompare, TheProcessLocaleHasNoSay) {
    const char* before = std::setlocale(LC_ALL, nullptr);
    // The pointer from setlocale may refer to storage that the next setlocale call overwrites, so
    // the name is copied before the locale changes.
    const std::string saved = before ? before : "C";
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(_wcsicmp(L"\u00c4", L"\u00e4"), 0);
    EXPECT_EQ(win32::UpperCase(L"\u00e4\u00f6\u00fc"), L"\u00c4\u00d6\u00dc");
    // The locale belongs to the whole process; left at "C" it would carry over into later tests.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(CaseCompare, RuntimeOrderIsLowerCaseOrder) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    };
    // wchar_t holds a whole code point here, so the last row needs care: by raw value 0x1F600 is
    // above 0xFFFD, but its first UTF-16 unit, 0xD83D, is below it, and that decides.
    const Case cases[] = {
        {L"_", L"a", -1},   // '_' (0x5F) < 'a' (0x61): the runtime compares lower-case forms
        {L"_", L"A", -1},
        {L"abc", L"ABD", -1},
        {L"b", L"A", 1},
        {L"ab", L"AB", 0},
        {L"ab", L"ABC", -1},
        {L"\U0001F600", L"\uFFFD", -1},  // UTF-16 order: surrogates sort below U+E000
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(_wcsicmp(c.a, c.b)), c.sign) << static_cast<int>(c.a[0]);
        EXPECT_EQ(Sign(win32::CompareNoCase(c.a, c.b)), c.sign);
    }
    // Six characters cover "SETUP." on both sides. The seventh compares 'i' with 'e', which makes
    // the left side greater.
    EXPECT_EQ(_wcsnicmp(L"SETUP.ini", L"setup.EXE", 6), 0);
    EXPECT_GT(_wcsnicmp(L"SETUP.ini", L"setup.EXE", 7), 0);
    // A count of zero compares nothing, so null pointers are no error here, unlike in the call
    // below.
    EXPECT_EQ(_wcsnicmp(nullptr, nullptr, 0), 0);
    errno = 0;
    EXPECT_EQ(_wcsicmp(nullptr, L"a"), _NLSCMPERROR);
    EXPECT_EQ(errno, EINVAL);
}

TEST(CaseCompare, NarrowFoldsAsciiOnly) {
    EXPECT_EQ(_stricmp("Setup.INI", "setup.ini"), 0);
    EXPECT_NE(_stricmp("\xC4", "\xE4"), 0);  // Ä/ä in 1252 are not ASCII
    EXPECT_LT(_stricmp("_", "A"), 0);
    EXPECT_LT(_stricmp("abc", "abcd"), 0);
    // 0xE4 is 228 as an unsigned byte and above 'z' (122); as a signed char it would be -28 and
    // sort first.
    EXPECT_GT(_stricmp("\xE4", "z"), 0);  // compared as unsigned bytes
    // Four characters compare "COM1" with "com1"; the fifth sets '2' against the terminator.
    EXPECT_EQ(_strnicmp("COM12", "com1", 4), 0);
    EXPECT_NE(_strnicmp("COM12", "com1", 5), 0);
}

TEST(CaseCompare, OrdinalResultsAndErrors) {
    // Without case folding 'a' (0x61) is above 'B' (0x42); with it 'A' is below 'B', so the same
    // pair turns round.
    EXPECT_EQ(CompareStringOrdinal(L"a", -1, L"B", -1, FALSE), CSTR_GREATER_THAN);
    EXPECT_EQ(CompareStringOrdinal(L"a", -1, L"B", -1, TRUE), CSTR_LESS_THAN);
    // The explicit lengths keep the fourth characters out of the comparison, though both texts go
    // on.
    EXPECT_EQ(CompareStringOrdinal(L"abcX", 3, L"ABCY", 3, TRUE), CSTR_EQUAL);
    EXPECT_EQ(CompareStringOrdinal(L"ab", 2, L"abc", 3, FALSE), CSTR_LESS_THAN);
    EXPECT_EQ(lstrcmpW(L"a", L"a"), 0);
    EXPECT_LT(lstrcmpiW(nullptr, L"a"), 0);
    SetLastError(0);
    // 0 means failure and differs from the three CSTR results, so a caller has to test for it
    // before reading an order out of the value.
    EXPECT_EQ(CompareStringOrdinal(nullptr, -1, L"a", -1, TRUE), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(CompareStringW(0x409, 0x80000000u, L"a", -1, L"a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(lstrlenW(L"\u00e4bc"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
}

TEST(CaseCompare, InPlaceConversions) {
    wchar_t text[] = L"Gr\u00fc\u00dfe aus K\u00f6ln";
    EXPECT_EQ(CharUpperW(text), text);
    EXPECT_STREQ(text, L"GR\u00dc\u00dfE AUS K\u00d6LN");
    // The count limits the change: the first three characters become lower case, the rest stays,
    // and the return value is the number processed.
    EXPECT_EQ(CharLowerBuffW(text, 3), 3u);
    EXPECT_STREQ(text, L"gr\u00fc\u00dfE AUS K\u00d6LN");
    // One character in the low word of the pointer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t{L'\u00e4'}))),
              uintptr_t{L'\u00c4'});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(uintptr_t{L'Q'}))), uintptr_t{L'q'});

    wchar_t secure[8] = L"Abc\u00c4";
    EXPECT_EQ(_wcslwr_s(secure, 8), 0);
    EXPECT_STREQ(secure, L"abc\u00e4");
    EXPECT_EQ(_wcsupr_s(secure, 8), 0);
    EXPECT_STREQ(secure, L"ABC\u00c4");
    // The four letters fill the given size of 4 and the terminator lies in the fifth place. The
    // call then empties the text instead of converting part of it.
    EXPECT_EQ(_wcsupr_s(secure, 4), EINVAL);  // no terminator within the given size
    EXPECT_EQ(secure[0], L'\0');
    EXPECT_EQ(_wcsupr_s(nullptr, 4), EINVAL);
    EXPECT_EQ(win32::LowerCase(L"\u0130X"), L"\u0130x");
}

}  // namespace
