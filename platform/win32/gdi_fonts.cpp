/*
 * Answers font and screen queries with plain numbers as handles instead of real graphics objects.
 * A created font is a LOGFONTW copy in a map, and the handle is its key. A stock font has no
 * entry: its handle encodes the object number, and StockDescription builds its description from
 * the current machine settings on each request. GetObjectW and DeleteObject therefore try the
 * stock fonts first and search the map, under fontLock, only after that.
 */
#include "platform/win32/gdi_fonts.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

namespace {

// The screen context's one value; fonts count up from their own base; stock objects have fixed values.
constexpr uintptr_t kScreenContext = 0x5C000;
// A stock handle is this base plus the object number: DEFAULT_GUI_FONT, 17, gives 0x5D011.
constexpr uintptr_t kStockBase = 0x5D000;
constexpr uintptr_t kFontBase = 0x60000;

struct CharsetRow {
    UINT charset;
    UINT codePage;
    int signatureBit;
};

const CharsetRow kCharsets[] = {
    {ANSI_CHARSET, 1252, 0},        {EASTEUROPE_CHARSET, 1250, 1}, {RUSSIAN_CHARSET, 1251, 2},
    {GREEK_CHARSET, 1253, 3},       {TURKISH_CHARSET, 1254, 4},    {HEBREW_CHARSET, 1255, 5},
    {ARABIC_CHARSET, 1256, 6},      {BALTIC_CHARSET, 1257, 7},     {VIETNAMESE_CHARSET, 1258, 8},
    {THAI_CHARSET, 874, 16},        {SHIFTJIS_CHARSET, 932, 17},   {GB2312_CHARSET, 936, 18},
    {HANGUL_CHARSET, 949, 19},      {CHINESEBIG5_CHARSET, 950, 20},
};

// Guards both the font map and nextFont; stock fonts need no lock.
std::mutex fontLock;
std::map<uintptr_t, LOGFONTW>& Fonts()
{
    // Never deleted, so fonts can still be released while static destructors run.
    static auto* fonts = new std::map<uintptr_t, LOGFONTW>;
    return *fonts;
}
uintptr_t nextFont = kFontBase;

LOGFONTW Described(LONG height, const wchar_t* face, BYTE charset)
{
    LOGFONTW font{};
    font.lfHeight = height;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = charset;
    // At most 31 characters are copied into the zeroed structure, so the name stays terminated.
    std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    return font;
}

BYTE CharsetOfCodePage(UINT codePage)
{
    for (const CharsetRow& row : kCharsets)
        if (row.codePage == codePage) return static_cast<BYTE>(row.charset);
    return DEFAULT_CHARSET;
}

// Doubles as the test for a stock handle; font is written only when the result is true.
bool StockDescription(uintptr_t handle, LOGFONTW& font)
{
    const auto s = win32::MachineSettings::Current();
    const BYTE charset = CharsetOfCodePage(s.ansiCodePage);
    // A negative height asks for character height rather than cell height. Eight points at 96
    // pixels per inch give -11, from 10.67 rounded.
    const LONG eightPoint = -MulDiv(8, s.screenLogPixels, 72);
    // The first created font, 0x60000, leaves 0x3000 here, which matches no case, so the caller
    // goes on to the map.
    switch (static_cast<int>(handle - kStockBase)) {
    case DEFAULT_GUI_FONT: font = Described(eightPoint, L"MS Shell Dlg", charset); return true;
    case ANSI_VAR_FONT: font = Described(12, L"MS Sans Serif", ANSI_CHARSET); return true;
    case ANSI_FIXED_FONT: font = Described(12, L"Courier", ANSI_CHARSET); return true;
    case SYSTEM_FONT: font = Described(16, L"System", charset); font.lfWeight = FW_BOLD; return true;
    case OEM_FIXED_FONT: font = Described(12, L"Terminal", 255); return true;
    default: return false;
    }
}

}  // namespace

extern "C" {

HDC GetDC(HWND) { return reinterpret_cast<HDC>(kScreenContext); }

int ReleaseDC(HWND, HDC dc) { return dc == reinterpret_cast<HDC>(kScreenContext) ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index)
{
    if (dc != reinterpret_cast<HDC>(kScreenContext)) return 0;
    const auto s = win32::MachineSettings::Current();
    switch (index) {
    case HORZRES: return s.screenWidth;
    case VERTRES: return s.screenHeight;
    case BITSPIXEL: return s.screenBitsPerPixel;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return s.screenLogPixels;
    default: return 0;
    }
}

HFONT CreateFontIndirectW(const LOGFONTW* description)
{
    if (!description) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LOGFONTW font = *description;
    // The caller's array may be full with no terminator, so the copy gets one.
    font.lfFaceName[LF_FACESIZE - 1] = L'\0';
    std::lock_guard guard(fontLock);
    const uintptr_t handle = nextFont;
    // Numbers are not handed out again after a deletion, so a stale handle is reported as unknown
    // instead of naming a newer font.
    nextFont += 4;
    Fonts()[handle] = font;
    return reinterpret_cast<HFONT>(handle);
}

HGDIOBJ GetStockObject(int object)
{
    LOGFONTW unused;
    const uintptr_t handle = kStockBase + static_cast<uintptr_t>(object);
    return object >= 0 && StockDescription(handle, unused) ? reinterpret_cast<HGDIOBJ>(handle) : nullptr;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer)
{
    const auto handle = reinterpret_cast<uintptr_t>(object);
    LOGFONTW font{};
    bool known = StockDescription(handle, font);
    if (!known) {
        std::lock_guard guard(fontLock);
        auto it = Fonts().find(handle);
        if (it != Fonts().end()) {
            font = it->second;
            known = true;
        }
    }
    if (!known) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!buffer) return sizeof(LOGFONTW);
    // A smaller buffer gets just the leading bytes of the structure, and a negative size copies
    // nothing.
    const int copied = size < 0 ? 0 : std::min<int>(size, sizeof(LOGFONTW));
    std::memcpy(buffer, &font, static_cast<size_t>(copied));
    return copied;
}

BOOL DeleteObject(HGDIOBJ object)
{
    const auto handle = reinterpret_cast<uintptr_t>(object);
    LOGFONTW unused;
    // Stock handles are not in the map, so without this test deleting one would fail with
    // ERROR_INVALID_HANDLE.
    if (StockDescription(handle, unused)) return TRUE;
    std::lock_guard guard(fontLock);
    if (Fonts().erase(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL TranslateCharsetInfo(DWORD* source, LPCHARSETINFO info, DWORD flags)
{
    if (!info) return FALSE;
    // For a character set or code page the pointer itself carries the number; it is dereferenced
    // only for TCI_SRCFONTSIG.
    const auto value = reinterpret_cast<uintptr_t>(source);
    for (const CharsetRow& row : kCharsets) {
        bool match = false;
        switch (flags) {
        case TCI_SRCCHARSET: match = value == row.charset; break;
        case TCI_SRCCODEPAGE: match = value == row.codePage; break;
        // With several bits set the first matching row wins: 0x6 has bits 1 and 2 and gives
        // EASTEUROPE_CHARSET.
        case TCI_SRCFONTSIG: match = source && (*source & (1u << row.signatureBit)) != 0; break;
        default: return FALSE;
        }
        if (!match) continue;
        *info = CHARSETINFO{};
        info->ciCharset = row.charset;
        info->ciACP = row.codePage;
        info->fs.fsCsb[0] = 1u << row.signatureBit;
        return TRUE;
    }
    return FALSE;
}

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) return -1;
    const long long product = static_cast<long long>(number) * numerator;
    long long half = denominator / 2;
    if (half < 0) half = -half;
    const bool negative = (product < 0) != (denominator < 0);
    // Half the divisor is added to the magnitude and the sign put back later, so both signs round
    // alike: -8 * 96 / 72 becomes (768 + 36) / 72 = 11, then -11.
    long long magnitude = (product < 0 ? -product : product) + half;
    // The divisor is widened before it is negated, because the negative of INT32_MIN does not fit
    // an int.
    magnitude /= denominator < 0 ? -static_cast<long long>(denominator) : denominator;
    const long long result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int>(result);
}

}  // extern "C"
