// The simple Unicode case mapping comes from glibc's C.UTF-8 tables, loaded once and never from the
// process's locale. Two mappings from outside ASCII into ASCII (dotless i, long s) are left out,
// so that no non-ASCII name matches an ASCII one.
#include "platform/win32/case_compare.h"

#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <locale.h>
#include <wctype.h>

namespace {

// Folds case one character at a time and builds the comparison and conversion functions on that.
// MapUpper and MapLower handle ASCII by arithmetic and ask these tables for the rest; if the
// tables cannot be loaded, one message is printed and other characters stay as they are. Two
// orders rest on the fold: CompareRuntime serves the _wcs functions and CompareNoCase, while
// CompareOrdinal serves the CompareString and lstrcmp families. The narrow functions use neither
// and fold ASCII bytes themselves.
locale_t UnicodeTables() {
    static const locale_t tables = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr))
            std::fprintf(stderr, "win32: no C.UTF-8 tables; case folding covers ASCII only\n");
        return l;
    }();
    return tables;
}

// ASCII is answered without the tables, so it folds the same when they are missing: 'a' 0x61
// becomes 0x41.
wchar_t MapUpper(wchar_t c) {
    if (c < 0x80)
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 0x20) : c;
    const locale_t tables = UnicodeTables();
    if (tables == static_cast<locale_t>(nullptr))
        return c;
    const auto upper = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), tables));
    // A result inside ASCII is refused and the character kept: dotless i U+0131 would give 'I' and
    // so make a non-ASCII name equal to an ASCII one.
    return upper < 0x80 ? c : upper;
}

wchar_t MapLower(wchar_t c) {
    if (c < 0x80)
        return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 0x20) : c;
    const locale_t tables = UnicodeTables();
    if (tables == static_cast<locale_t>(nullptr))
        return c;
    const auto lower = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), tables));
    // The same rule downwards: the Kelvin sign U+212A, whose lower-case form is 'k', stays as it
    // is.
    return lower < 0x80 ? c : lower;
}

// Position of a code point in UTF-16 order: the characters beyond U+FFFF (surrogate pairs there)
// sort before U+E000..U+FFFF.
uint32_t Utf16Order(uint32_t c) {
    // The offset lies above the last code point, 0x10FFFF, so the shifted range follows everything
    // else and no two characters share a position: U+FF21 becomes 0x20FF21 and sorts after
    // U+10000.
    return c >= 0xE000 && c <= 0xFFFF ? c + 0x200000 : c;
}

// The runtime compares lower-case forms; the fold itself is the upper-case mapping.
uint32_t RuntimeKey(wchar_t c) {
    const wchar_t upper = MapUpper(c);
    // Only ASCII letters go back to lower case. This puts '_' (0x5F) before 'a' (0x61); compared
    // with 'A' (0x41) it would come after.
    const wchar_t key = upper >= L'A' && upper <= L'Z' ? static_cast<wchar_t>(upper + 0x20) : upper;
    return Utf16Order(static_cast<uint32_t>(key));
}

// The first differing key decides; if there is none, the shorter text comes first, so "ab" against
// "abc" gives -1. Lengths are explicit, so a null character inside a view is compared like any
// other.
int CompareRuntime(const wchar_t* a, size_t na, const wchar_t* b, size_t nb) {
    const size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t ka = RuntimeKey(a[i]);
        const uint32_t kb = RuntimeKey(b[i]);
        if (ka != kb)
            return ka < kb ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

// Ignoring case, it compares the upper-case forms, so '_' (0x5F) sorts after 'a' (folded to 0x41),
// the opposite of CompareRuntime.
int CompareOrdinal(const wchar_t* a, size_t na, const wchar_t* b, size_t nb, bool ignoreCase) {
    const size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        const wchar_t ca = ignoreCase ? MapUpper(a[i]) : a[i];
        const wchar_t cb = ignoreCase ? MapUpper(b[i]) : b[i];
        if (ca != cb)
            return Utf16Order(static_cast<uint32_t>(ca)) < Utf16Order(static_cast<uint32_t>(cb)) ? CSTR_LESS_THAN
                                                                                                   : CSTR_GREATER_THAN;
    }
    return na == nb ? CSTR_EQUAL : na < nb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

// Tests the limit before reading, so s[limit] is never touched. A result equal to limit means that
// no terminator was found.
size_t BoundedLength(const wchar_t* s, size_t limit) {
    size_t n = 0;
    while (n < limit && s[n])
        ++n;
    return n;
}

int AsciiLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

template <wchar_t (*Map)(wchar_t)>
errno_t MapInPlace(wchar_t* str, size_t numberOfElements) {
    if (str == nullptr || numberOfElements == 0) {
        errno = EINVAL;
        return EINVAL;
    }
    const size_t n = BoundedLength(str, numberOfElements);
    // The size must include the terminator: "ab" in 3 elements has length 2 and is converted, but
    // with a size of 2 no terminator is seen and the text is emptied.
    if (n == numberOfElements) {
        str[0] = L'\0';
        errno = EINVAL;
        return EINVAL;
    }
    for (size_t i = 0; i < n; ++i)
        str[i] = Map(str[i]);
    return 0;
}

template <wchar_t (*Map)(wchar_t)>
LPWSTR MapPointer(LPWSTR lpsz) {
    const auto bits = reinterpret_cast<uintptr_t>(lpsz);
    // A value below 0x10000 is a character, not an address, and must not be dereferenced: 0x61
    // comes back as 0x41. Null takes this path too and comes back as null.
    if ((bits >> 16) == 0)
        return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(static_cast<WORD>(Map(static_cast<wchar_t>(bits)))));
    for (wchar_t* p = lpsz; *p; ++p)
        *p = Map(*p);
    return lpsz;
}

}  // namespace

extern "C" {

int _wcsicmp(const wchar_t* string1, const wchar_t* string2) {
    if (string1 == nullptr || string2 == nullptr) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    return CompareRuntime(string1, std::wcslen(string1), string2, std::wcslen(string2));
}

int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, size_t count) {
    // Comes before the null check, so a zero count gives 0 even for null pointers.
    if (count == 0)
        return 0;
    if (string1 == nullptr || string2 == nullptr) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    return CompareRuntime(string1, BoundedLength(string1, count), string2, BoundedLength(string2, count));
}

int _stricmp(const char* string1, const char* string2) {
    // The largest count leaves the terminator to end the loop; null pointers are caught there as
    // well.
    return _strnicmp(string1, string2, SIZE_MAX);
}

int _strnicmp(const char* string1, const char* string2, size_t count) {
    if (count == 0)
        return 0;
    if (string1 == nullptr || string2 == nullptr) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    for (size_t i = 0; i < count; ++i) {
        const int a = AsciiLower(static_cast<unsigned char>(string1[i]));
        const int b = AsciiLower(static_cast<unsigned char>(string2[i]));
        // Equal zeros mean that both texts ended, giving 0. If only one ended, the difference is
        // the other's byte: "abc" against "ab" gives 0x63, or 99.
        if (a != b || a == 0)
            return a - b;
    }
    return 0;
}

errno_t _wcsupr_s(wchar_t* str, size_t numberOfElements) {
    return MapInPlace<MapUpper>(str, numberOfElements);
}

errno_t _wcslwr_s(wchar_t* str, size_t numberOfElements) {
    return MapInPlace<MapLower>(str, numberOfElements);
}

int CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2,
                   int cchCount2) {
    const DWORD known = NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS | LINGUISTIC_IGNORECASE |
                        SORT_STRINGSORT | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH;
    // The failure value 0 differs from all three CSTR_ results, so callers can tell an error from
    // equality, which is 2.
    if ((dwCmpFlags & ~known) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    return CompareStringOrdinal(lpString1, cchCount1, lpString2, cchCount2,
                                (dwCmpFlags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE)) != 0);
}

int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase) {
    if (lpString1 == nullptr || lpString2 == nullptr || cchCount1 < -1 || cchCount2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only -1 measures the text. A count of 0 is valid and means an empty text, but the pointer
    // must still not be null.
    const size_t n1 = cchCount1 == -1 ? std::wcslen(lpString1) : static_cast<size_t>(cchCount1);
    const size_t n2 = cchCount2 == -1 ? std::wcslen(lpString2) : static_cast<size_t>(cchCount2);
    return CompareOrdinal(lpString1, n1, lpString2, n2, bIgnoreCase != FALSE);
}

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    // Null sorts before any text, as the system's version has it.
    if (lpString1 == nullptr || lpString2 == nullptr)
        return lpString1 == lpString2 ? 0 : lpString1 == nullptr ? -1 : 1;
    // Turns 1, 2, 3 into -1, 0, 1. The failure value 0 cannot arrive here, since nulls are handled
    // above and both counts are -1.
    return CompareStringOrdinal(lpString1, -1, lpString2, -1, TRUE) - CSTR_EQUAL;
}

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
    if (lpString1 == nullptr || lpString2 == nullptr)
        return lpString1 == lpString2 ? 0 : lpString1 == nullptr ? -1 : 1;
    return CompareStringOrdinal(lpString1, -1, lpString2, -1, FALSE) - CSTR_EQUAL;
}

int lstrlenW(LPCWSTR lpString) {
    return lpString == nullptr ? 0 : static_cast<int>(std::wcslen(lpString));
}

LPWSTR CharUpperW(LPWSTR lpsz) {
    return MapPointer<MapUpper>(lpsz);
}

LPWSTR CharLowerW(LPWSTR lpsz) {
    return MapPointer<MapLower>(lpsz);
}

DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
    if (lpsz == nullptr)
        return 0;
    // Converts exactly cchLength characters and does not stop at a terminator, so the buffer must
    // hold that many.
    for (DWORD i = 0; i < cchLength; ++i)
        lpsz[i] = MapUpper(lpsz[i]);
    return cchLength;
}

DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
    if (lpsz == nullptr)
        return 0;
    for (DWORD i = 0; i < cchLength; ++i)
        lpsz[i] = MapLower(lpsz[i]);
    return cchLength;
}

}  // extern "C"

namespace win32 {

wchar_t ToUpper(wchar_t c) {
    return MapUpper(c);
}

wchar_t ToLower(wchar_t c) {
    return MapLower(c);
}

std::wstring UpperCase(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out)
        c = MapUpper(c);
    return out;
}

std::wstring LowerCase(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out)
        c = MapLower(c);
    return out;
}

// Unequal lengths can be rejected at once because the mapping never changes a text's length.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && MapUpper(a[i]) != MapUpper(b[i]))
            return false;
    return true;
}

// Gives 0 for just the pairs EqualsNoCase accepts, since distinct upper-case forms keep distinct
// keys.
int CompareNoCase(std::wstring_view a, std::wstring_view b) {
    return CompareRuntime(a.data(), a.size(), b.data(), b.size());
}

}  // namespace win32
