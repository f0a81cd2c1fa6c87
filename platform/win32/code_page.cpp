// Code page conversions: our own code for UTF-8, UTF-16LE and 1252 (the ones the programs convert
// most), iconv for the rest; the Win32 buffer and error protocol on top.
#include "platform/win32/code_page.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Converts text between byte code pages and wchar_t, and keeps the ANSI and OEM code pages of the
// process. The two Win32 conversions check arguments, page and flags, then let Decode or Encode
// build the whole result in a string before the caller's buffer is considered, so a size query and
// a real call count the same way. Lookup turns a number or alias into a row of kCodePages, and the
// row's codec picks the conversion path. The process code pages are atomics, filled from the
// machine settings on first use unless a setter came earlier.
enum class Codec { Windows1252, Utf8, Utf16Le, Iconv };

// Both ends are inclusive.
struct LeadRange {
    BYTE first;
    BYTE last;
};

// iconvName is null in the rows with a codec of their own; it may be read only when codec is
// Iconv.
struct CodePageInfo {
    UINT number;
    const char* iconvName;
    Codec codec;
    LeadRange lead[3];  // lead-byte ranges of a double-byte code page; {0, 0} ends
};

// Each number must appear once, since Listed returns the first match. A row whose name the host's
// iconv cannot open is treated by the conversions as an unknown page.
const CodePageInfo kCodePages[] = {
    {437, "CP437", Codec::Iconv, {}},
    {737, "CP737", Codec::Iconv, {}},
    {775, "CP775", Codec::Iconv, {}},
    {850, "CP850", Codec::Iconv, {}},
    {852, "CP852", Codec::Iconv, {}},
    {855, "CP855", Codec::Iconv, {}},
    {857, "CP857", Codec::Iconv, {}},
    {860, "CP860", Codec::Iconv, {}},
    {861, "CP861", Codec::Iconv, {}},
    {862, "CP862", Codec::Iconv, {}},
    {863, "CP863", Codec::Iconv, {}},
    {865, "CP865", Codec::Iconv, {}},
    {866, "CP866", Codec::Iconv, {}},
    {869, "CP869", Codec::Iconv, {}},
    {874, "CP874", Codec::Iconv, {}},
    {932, "CP932", Codec::Iconv, {{0x81, 0x9F}, {0xE0, 0xFC}}},
    {936, "CP936", Codec::Iconv, {{0x81, 0xFE}}},
    {949, "CP949", Codec::Iconv, {{0x81, 0xFE}}},
    {950, "CP950", Codec::Iconv, {{0x81, 0xFE}}},
    {1200, nullptr, Codec::Utf16Le, {}},
    {1201, "UTF-16BE", Codec::Iconv, {}},
    {1250, "CP1250", Codec::Iconv, {}},
    {1251, "CP1251", Codec::Iconv, {}},
    {1252, nullptr, Codec::Windows1252, {}},
    {1253, "CP1253", Codec::Iconv, {}},
    {1254, "CP1254", Codec::Iconv, {}},
    {1255, "CP1255", Codec::Iconv, {}},
    {1256, "CP1256", Codec::Iconv, {}},
    {1257, "CP1257", Codec::Iconv, {}},
    {1258, "CP1258", Codec::Iconv, {}},
    {1361, "JOHAB", Codec::Iconv, {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
    {10000, "MACINTOSH", Codec::Iconv, {}},
    {12000, "UTF-32LE", Codec::Iconv, {}},
    {12001, "UTF-32BE", Codec::Iconv, {}},
    {20127, "ASCII", Codec::Iconv, {}},
    {20866, "KOI8-R", Codec::Iconv, {}},
    {21866, "KOI8-U", Codec::Iconv, {}},
    {28591, "ISO-8859-1", Codec::Iconv, {}},
    {28592, "ISO-8859-2", Codec::Iconv, {}},
    {28593, "ISO-8859-3", Codec::Iconv, {}},
    {28594, "ISO-8859-4", Codec::Iconv, {}},
    {28595, "ISO-8859-5", Codec::Iconv, {}},
    {28596, "ISO-8859-6", Codec::Iconv, {}},
    {28597, "ISO-8859-7", Codec::Iconv, {}},
    {28598, "ISO-8859-8", Codec::Iconv, {}},
    {28599, "ISO-8859-9", Codec::Iconv, {}},
    {28603, "ISO-8859-13", Codec::Iconv, {}},
    {28605, "ISO-8859-15", Codec::Iconv, {}},
    {50220, "ISO-2022-JP", Codec::Iconv, {}},
    {51932, "EUC-JP", Codec::Iconv, {{0x8E, 0x8E}, {0xA1, 0xFE}}},
    {51949, "EUC-KR", Codec::Iconv, {{0xA1, 0xFE}}},
    {54936, "GB18030", Codec::Iconv, {}},
    {65000, "UTF-7", Codec::Iconv, {}},
    {65001, nullptr, Codec::Utf8, {}},
};

// 0x80..0x9F of 1252; the five bytes the code page leaves open map to the C1 controls, as Windows does.
const char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Windows fixes a process's code pages when it starts: the first question reads them from the machine's settings,
// and SetAnsiCodePage or SetOemCodePage change them afterwards.
constexpr UINT kNotYetRead = 0;
// Zero can mark an unread value because it is no listed page: it is CP_ACP, which the setters
// refuse.
std::atomic<UINT> ansiCodePage{kNotYetRead};
std::atomic<UINT> oemCodePage{kNotYetRead};

// Knows concrete numbers only; aliases such as CP_ACP must go through Lookup first.
const CodePageInfo* Listed(UINT codePage) {
    for (const auto& info : kCodePages)
        if (info.number == codePage)
            return &info;
    return nullptr;
}

// Fills in both pages once; other threads arriving meanwhile wait until that is done. The exchange
// succeeds only while a page is still unread, so a value set earlier survives. A machine setting
// absent from the table falls back to 1252 or 437.
void ReadMachineCodePages() {
    static std::once_flag once;
    std::call_once(once, [] {
        const win32::MachineSettings settings = win32::MachineSettings::Current();
        UINT unread = kNotYetRead;
        ansiCodePage.compare_exchange_strong(unread, Listed(settings.ansiCodePage) ? settings.ansiCodePage : 1252);
        // A failed exchange writes the value it found into unread, so the marker must be put back
        // before the second one.
        unread = kNotYetRead;
        oemCodePage.compare_exchange_strong(unread, Listed(settings.oemCodePage) ? settings.oemCodePage : 437);
    });
}

UINT ProcessAnsiCodePage() {
    ReadMachineCodePages();
    return ansiCodePage.load();
}

UINT ProcessOemCodePage() {
    ReadMachineCodePages();
    return oemCodePage.load();
}

// The returned row carries the concrete number, so later tests on info->number also hold when the
// caller passed an alias. The thread code page is the same as the process's ANSI page here.
const CodePageInfo* Lookup(UINT codePage) {
    switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP: codePage = ProcessAnsiCodePage(); break;
    case CP_OEMCP: codePage = ProcessOemCodePage(); break;
    case CP_MACCP: codePage = 10000; break;
    default: break;
    }
    return Listed(codePage);
}

// One converter per direction and code page for each thread: iconv descriptors keep state.
iconv_t Converter(const char* to, const char* from) {
    struct Close {
        void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
    };
    // The map owns the descriptors and closes them when the thread ends; callers must not close
    // what they receive.
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<void, Close>> cache;
    auto key = std::make_pair(std::string(to), std::string(from));
    auto it = cache.find(key);
    if (it == cache.end()) {
        iconv_t cd = iconv_open(to, from);
        // A failed open is not cached, so the next call tries again.
        if (cd == reinterpret_cast<iconv_t>(-1))
            return cd;
        it = cache.emplace(key, std::unique_ptr<void, Close>(cd)).first;
    }
    // Resets the descriptor, because an earlier conversion may have stopped halfway and left shift
    // state behind.
    iconv(static_cast<iconv_t>(it->second.get()), nullptr, nullptr, nullptr, nullptr);
    return static_cast<iconv_t>(it->second.get());
}

// Tests an iconv page by opening its decoder, which then stays cached for Decode. Callers must ask
// this before Decode or Encode, as neither checks the descriptor it gets.
bool Available(const CodePageInfo& info) {
    return info.codec != Codec::Iconv || Converter("WCHAR_T", info.iconvName) != reinterpret_cast<iconv_t>(-1);
}

// The test on last skips unused entries; without it {0, 0} would make byte 0 a lead byte. For 932,
// 0x83 lies in the first range and is a lead byte, while 0xB1 lies between the two and is not.
bool IsLead(const CodePageInfo& info, BYTE b) {
    for (const auto& r : info.lead)
        if (r.last != 0 && b >= r.first && b <= r.last)
            return true;
    return false;
}

// Bytes to text; false when strict and a byte sequence cannot be decoded.
bool Decode(const CodePageInfo& info, std::string_view bytes, bool strict, std::wstring& out) {
    bool invalid = false;
    switch (info.codec) {
    case Codec::Windows1252: {
        // Results are appended to out. Each byte of 1252 gives exactly one character, so the size
        // is known beforehand and strict has nothing to reject.
        const size_t start = out.size();
        out.resize(start + bytes.size());
        wchar_t* dst = out.data() + start;
        for (char c : bytes) {
            // char may be signed; without the cast, bytes from 0x80 up would be negative and miss
            // the table. 0x80 becomes U+20AC through the table, 0xE9 becomes U+00E9 directly.
            const auto b = static_cast<unsigned char>(c);
            *dst++ = b >= 0x80 && b < 0xA0 ? static_cast<wchar_t>(k1252High[b - 0x80]) : static_cast<wchar_t>(b);
        }
        return true;
    }
    case Codec::Utf8:
        out += win32::FromUtf8(bytes, &invalid);
        // The text has been appended even when this returns false, so a caller must discard out on
        // failure.
        return !(strict && invalid);
    case Codec::Utf16Le:
        out += win32::FromUtf16LeBytes(bytes.data(), bytes.size(), &invalid);
        return !(strict && invalid);
    case Codec::Iconv: break;
    }
    iconv_t cd = Converter("WCHAR_T", info.iconvName);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    wchar_t chunk[512];
    for (;;) {
        char* outPtr = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        // Must be read before the call: iconv may bring inLeft to 0, and one more round is then
        // needed to flush.
        const bool flushing = inLeft == 0;
        const size_t r = !flushing ? iconv(cd, &in, &inLeft, &outPtr, &outLeft)
                                   : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        // Saved at once, since the append below may allocate and change errno.
        const int error = errno;
        // Runs on errors too: iconv has already written what it converted before the point where
        // it stopped.
        out.append(chunk, static_cast<size_t>(reinterpret_cast<wchar_t*>(outPtr) - chunk));
        if (r != static_cast<size_t>(-1)) {
            // The input ends with a flush: a converter that composes (1258) still holds the last character.
            if (flushing)
                return true;
            continue;
        }
        // The chunk is full; in and inLeft mark where the next round goes on.
        if (error == E2BIG)
            continue;
        // EILSEQ or an incomplete sequence at the end: one byte is undecodable.
        if (strict)
            return false;
        // One bad byte costs one U+FFFD, and decoding resumes at the next byte with a fresh state.
        // In 932 the bytes 41 81 give "A", then 0x81 stops as incomplete and becomes U+FFFD;
        // inLeft is now 0, so the next round flushes and ends.
        out.push_back(L'\uFFFD');
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

// Text to bytes; a character the code page lacks becomes defaultChar and sets usedDefault.
// False when strict (UTF-8 only) and a value is no Unicode scalar.
bool Encode(const CodePageInfo& info, std::wstring_view text, bool strict, std::string_view defaultChar,
            std::string& out, bool& usedDefault) {
    bool invalid = false;
    switch (info.codec) {
    case Codec::Windows1252:
        out.reserve(out.size() + text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<uint32_t>(text[i]);
            // ASCII and 0xA0..0xFF have the same value in 1252. The rest is searched in the table:
            // U+201C is at index 19 and becomes 0x93. U+0080 is not in it, because byte 0x80 is
            // the euro sign, so it becomes the default character.
            if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
                out.push_back(static_cast<char>(c));
                continue;
            }
            int found = -1;
            for (int i = 0; i < 32 && found < 0; ++i)
                if (k1252High[i] == c)
                    found = i;
            if (found >= 0) {
                out.push_back(static_cast<char>(0x80 + found));
            } else {
                out += defaultChar;
                // Set but never cleared here, so the caller must start it at false.
                usedDefault = true;
            }
        }
        return true;
    case Codec::Utf8:
        out += win32::ToUtf8(text, &invalid);
        return !(strict && invalid);
    // strict plays no part: 1200 is outside IsUnicodePage, so WideCharToMultiByte has already
    // refused WC_ERR_INVALID_CHARS for it.
    case Codec::Utf16Le:
        out += win32::ToUtf16LeBytes(text);
        return true;
    case Codec::Iconv: break;
    }
    iconv_t cd = Converter(info.iconvName, "WCHAR_T");
    // iconv takes a non-const pointer but does not write to the input. It counts in bytes, hence
    // the sizeof in the next line.
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
    size_t inLeft = text.size() * sizeof(wchar_t);
    char chunk[1024];
    for (;;) {
        char* outPtr = chunk;
        size_t outLeft = sizeof chunk;
        const size_t r = inLeft > 0 ? iconv(cd, &in, &inLeft, &outPtr, &outLeft)
                                    : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        const int error = errno;
        out.append(chunk, static_cast<size_t>(outPtr - chunk));
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0)
                return true;
            continue;
        }
        if (error == E2BIG)
            continue;
        // iconv stopped at a character it cannot convert. The default goes straight into the
        // output, and one whole wchar_t is skipped so that in stays aligned.
        out += defaultChar;
        usedDefault = true;
        in += sizeof(wchar_t);
        inLeft -= sizeof(wchar_t);
    }
}

// Covers UTF-7 and UTF-8 only. 1200, 1201, 12000, 12001 and 54936 follow the rules of ordinary
// pages for flags and default characters.
bool IsUnicodePage(const CodePageInfo& info) {
    return info.number == CP_UTF8 || info.number == CP_UTF7;
}

int FailConversion(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

extern "C" {

// The checks run in a fixed order that decides which error is seen: arguments, page, flags,
// undecodable input, then buffer size.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    // -1 is the only negative length allowed, and source and destination may not be the same
    // pointer.
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (lpWideCharStr == nullptr && cchWideChar != 0) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
        return FailConversion(ERROR_INVALID_PARAMETER);
    const CodePageInfo* info = Lookup(CodePage);
    if (info == nullptr || !Available(*info))
        return FailConversion(ERROR_INVALID_PARAMETER);
    // Only MB_ERR_INVALID_CHARS changes the conversion. The other known flags are accepted without
    // effect, except that precomposed and composite exclude each other and UTF-7 and UTF-8 take
    // neither.
    const DWORD known = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    if ((dwFlags & ~known) != 0 || (dwFlags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE) ||
        (IsUnicodePage(*info) && (dwFlags & ~MB_ERR_INVALID_CHARS) != 0))
        return FailConversion(ERROR_INVALID_FLAGS);

    // With -1 the terminator is converted and counted, so "abc" gives 4. With an explicit length
    // no terminator is added.
    const size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::wstring text;
    if (!Decode(*info, std::string_view(lpMultiByteStr, length), (dwFlags & MB_ERR_INVALID_CHARS) != 0, text))
        return FailConversion(ERROR_NO_UNICODE_TRANSLATION);
    // The result is returned as an int, so a longer text cannot be reported.
    if (text.size() > INT_MAX)
        return FailConversion(ERROR_ARITHMETIC_OVERFLOW);
    // Comes after decoding, so a size query also fails on bad bytes when MB_ERR_INVALID_CHARS is
    // set.
    if (cchWideChar == 0)
        return static_cast<int>(text.size());
    if (text.size() > static_cast<size_t>(cchWideChar))
        return FailConversion(ERROR_INSUFFICIENT_BUFFER);
    text.copy(lpWideCharStr, text.size());
    return static_cast<int>(text.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (lpMultiByteStr == nullptr && cbMultiByte != 0) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
        return FailConversion(ERROR_INVALID_PARAMETER);
    const CodePageInfo* info = Lookup(CodePage);
    if (info == nullptr || !Available(*info))
        return FailConversion(ERROR_INVALID_PARAMETER);
    const bool unicode = IsUnicodePage(*info);
    // UTF-7 and UTF-8 refuse both default-character arguments, even when the text would not need
    // them.
    if (unicode && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))
        return FailConversion(ERROR_INVALID_PARAMETER);
    const DWORD known = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS |
                        WC_ERR_INVALID_CHARS;
    // WC_ERR_INVALID_CHARS is valid for UTF-8 alone, where it is also the only flag; UTF-7 takes
    // none.
    if ((dwFlags & ~known) != 0 ||
        (info->number == CP_UTF8 && (dwFlags & ~WC_ERR_INVALID_CHARS) != 0) ||
        (info->number == CP_UTF7 && dwFlags != 0) ||
        (!unicode && (dwFlags & WC_ERR_INVALID_CHARS) != 0))
        return FailConversion(ERROR_INVALID_FLAGS);

    // One character of the given default: two bytes when it starts with a lead byte.
    std::string_view defaultChar = "?";
    // An empty default string counts as none and leaves "?". On 932 a default of 0x81 0x48 is used
    // as a pair, while "ab" gives just "a".
    if (lpDefaultChar != nullptr && lpDefaultChar[0] != '\0') {
        const bool pair = IsLead(*info, static_cast<BYTE>(lpDefaultChar[0])) && lpDefaultChar[1] != '\0';
        defaultChar = std::string_view(lpDefaultChar, pair ? 2 : 1);
    }
    const size_t length = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::string bytes;
    bool usedDefault = false;
    if (!Encode(*info, std::wstring_view(lpWideCharStr, length), (dwFlags & WC_ERR_INVALID_CHARS) != 0,
                defaultChar, bytes, usedDefault))
        return FailConversion(ERROR_NO_UNICODE_TRANSLATION);
    if (bytes.size() > INT_MAX)
        return FailConversion(ERROR_ARITHMETIC_OVERFLOW);
    if (cbMultiByte != 0 && bytes.size() > static_cast<size_t>(cbMultiByte))
        return FailConversion(ERROR_INSUFFICIENT_BUFFER);
    // Written on a size query too, but not when the call fails.
    if (lpUsedDefaultChar != nullptr)
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (cbMultiByte != 0)
        bytes.copy(lpMultiByteStr, bytes.size());
    return static_cast<int>(bytes.size());
}

UINT GetACP(void) {
    return ProcessAnsiCodePage();
}

UINT GetOEMCP(void) {
    return ProcessOemCodePage();
}

// Aliases are refused before Lookup would resolve them. The setters rely on this: a stored CP_ACP
// would equal kNotYetRead.
BOOL IsValidCodePage(UINT CodePage) {
    if (CodePage == CP_ACP || CodePage == CP_OEMCP || CodePage == CP_MACCP || CodePage == CP_THREAD_ACP)
        return FALSE;
    const CodePageInfo* info = Lookup(CodePage);
    return info != nullptr && Available(*info) ? TRUE : FALSE;
}

// FALSE means either no lead byte or an unknown page; only the latter sets the last error. The
// ranges come from the table, so iconv need not support the page.
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
    const CodePageInfo* info = Lookup(CodePage);
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return IsLead(*info, TestChar) ? TRUE : FALSE;
}

BOOL IsDBCSLeadByte(BYTE TestChar) {
    return IsDBCSLeadByteEx(CP_ACP, TestChar);
}

}  // extern "C"

namespace win32 {

// May be called before the first read: the stored number is not zero, so ReadMachineCodePages
// leaves it alone.
bool SetAnsiCodePage(UINT codePage) {
    if (!IsValidCodePage(codePage))
        return false;
    ansiCodePage.store(codePage);
    return true;
}

bool SetOemCodePage(UINT codePage) {
    if (!IsValidCodePage(codePage))
        return false;
    oemCodePage.store(codePage);
    return true;
}

// The length comes from the view, so embedded zeros are converted, no terminator is added, and an
// empty text is allowed, unlike in MultiByteToWideChar.
std::wstring MultiByteToWide(UINT codePage, std::string_view text) {
    std::wstring out;
    const CodePageInfo* info = Lookup(codePage);
    if (info != nullptr && Available(*info))
        Decode(*info, text, false, out);
    return out;
}

// Substitution by "?" is not reported; a caller who must know needs WideCharToMultiByte.
std::string WideToMultiByte(UINT codePage, std::wstring_view text) {
    std::string out;
    const CodePageInfo* info = Lookup(codePage);
    bool usedDefault = false;
    if (info != nullptr && Available(*info))
        Encode(*info, text, false, "?", out, usedDefault);
    return out;
}

}  // namespace win32
