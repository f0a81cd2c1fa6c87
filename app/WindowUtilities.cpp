/*
 * Converts pixels to dialog units, climbs to a window's outermost parent and flashes a window.
 * Each helper looks up its user32 function at the time of the call, through one shared template,
 * and tests the pointer before using it. Without the function, the conversion reports false, the
 * climb returns the window it was given and the flash does nothing.
 */
#include "app/WindowUtilities.h"

#include "platform/ui/window_frame.h"
#include "platform/win32/gdi_fonts.h"
#include "platform/win32/module.h"

namespace {

template <class Function>
Function User32(const char* name)
{
    return reinterpret_cast<Function>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name));
}

constexpr int kDialogUnitSpan = 1000;

}  // namespace

bool DialogUnitsFromPixels(HWND window, RECT& rect)
{
    const auto mapDialogRect = User32<BOOL (*)(HWND, LPRECT)>("MapDialogRect");
    RECT span{0, 0, kDialogUnitSpan, kDialogUnitSpan};
    if (!mapDialogRect || !mapDialogRect(window, &span))
        return false;
    // Width and height become divisors below. If 1000 units span 1500 pixels, an edge at 30
    // becomes 20.
    const int width = span.right - span.left;
    const int height = span.bottom - span.top;
    if (width <= 0 || height <= 0)
        return false;
    rect.left = MulDiv(rect.left, kDialogUnitSpan, width);
    rect.right = MulDiv(rect.right, kDialogUnitSpan, width);
    rect.top = MulDiv(rect.top, kDialogUnitSpan, height);
    rect.bottom = MulDiv(rect.bottom, kDialogUnitSpan, height);
    return true;
}

HWND GetTopLevelWindow(HWND window)
{
    const auto getParent = User32<HWND (*)(HWND)>("GetParent");
    if (!getParent)
        return window;
    for (HWND parent = window ? getParent(window) : nullptr; parent; parent = getParent(window))
        window = parent;
    return window;
}

void FlashWindowForAttention(HWND window, UINT count)
{
    if (const auto flashWindowEx = User32<BOOL (*)(const FLASHWINFO*)>("FlashWindowEx")) {
        FLASHWINFO info{sizeof(FLASHWINFO), window, FLASHW_ALL, count, 0};
        flashWindowEx(&info);
        return;
    }
    if (const auto flashWindow = User32<BOOL (*)(HWND, BOOL)>("FlashWindow"))
        flashWindow(window, TRUE);
}
