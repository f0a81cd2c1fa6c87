/*
 * Picks a fixed colour by index; button face gives 0x00C8D0D4, red lowest.
 */
#include "platform/win32/draw_text.h"

extern "C" DWORD GetSysColor(int index)
{
    switch (index) {
    case COLOR_WINDOW:
        return RGB(255, 255, 255);
    case COLOR_BTNFACE:
        return RGB(212, 208, 200);
    case COLOR_WINDOWTEXT:
    default:
        return RGB(0, 0, 0);
    }
}
