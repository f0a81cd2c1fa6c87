// Fonts and the screen's device context for the ported code: logical fonts made and read back, the stock fonts,
// character sets from code pages, and the screen's capabilities from the machine's settings.
#pragma once

#include "platform/win32/windows_types.h"

struct HDC__;
typedef HDC__* HDC;
struct HGDIOBJ__;
typedef HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HFONT;

#define LF_FACESIZE 32

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONTW* PLOGFONTW;

struct FONTSIGNATURE {
    DWORD fsUsb[4];
    DWORD fsCsb[2];
};

struct CHARSETINFO {
    UINT ciCharset;
    UINT ciACP;
    FONTSIGNATURE fs;
};
typedef CHARSETINFO* LPCHARSETINFO;

#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define HANGUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136
#define GREEK_CHARSET 161
#define TURKISH_CHARSET 162
#define VIETNAMESE_CHARSET 163
#define HEBREW_CHARSET 177
#define ARABIC_CHARSET 178
#define BALTIC_CHARSET 186
#define RUSSIAN_CHARSET 204
#define THAI_CHARSET 222
#define EASTEUROPE_CHARSET 238

#define TCI_SRCCHARSET 1
#define TCI_SRCCODEPAGE 2
#define TCI_SRCFONTSIG 3

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90

#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

extern "C" {

// The screen's context, whatever window is named (windows draw on the one screen).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// HORZRES, VERTRES, BITSPIXEL, LOGPIXELSX and LOGPIXELSY from the machine's settings, PLANES 1; 0 otherwise.
int GetDeviceCaps(HDC dc, int index);

// Null with ERROR_INVALID_PARAMETER for no description; a face name is cut to 31 characters.
HFONT CreateFontIndirectW(const LOGFONTW* description);
HGDIOBJ GetStockObject(int object);
// Copies the font's description; with no buffer, the size it needs. 0 for a handle that is no font.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
// Stock objects stay (TRUE without effect); FALSE for a handle that is no object.
BOOL DeleteObject(HGDIOBJ object);
// The character set, code page and font signature of a character set (TCI_SRCCHARSET: source is the set), a code
// page (TCI_SRCCODEPAGE: source is the page) or a signature (TCI_SRCFONTSIG: source points to fsCsb[0]).
BOOL TranslateCharsetInfo(DWORD* source, LPCHARSETINFO info, DWORD flags);
// number * numerator / denominator rounded half away from zero, in 64 bits; -1 for a zero denominator or a result
// beyond 32 bits.
int MulDiv(int number, int numerator, int denominator);

}  // extern "C"
