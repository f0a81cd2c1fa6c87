// What a record of drawn text and bitmaps needs before any window exists: rectangles, colours, DrawText's
// format flags and the system colours of the classic scheme.
#pragma once

#include "platform/win32/windows_types.h"

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
typedef DWORD COLORREF;

inline constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue)
{
    return static_cast<COLORREF>(red) | (static_cast<COLORREF>(green) << 8) | (static_cast<COLORREF>(blue) << 16);
}

#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_WORDBREAK 0x00000010u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOPREFIX 0x00000800u
#define DT_WORD_ELLIPSIS 0x00040000u

#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15

extern "C" {
// The classic scheme's colour of a display element; 0 for an index outside it.
DWORD GetSysColor(int index);
}
