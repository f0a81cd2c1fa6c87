// The shell's helpers for windows: dialog units from pixels, a window's top-level window, flashing a window for
// attention. The window functions are bound by name from user32.dll, whose windows the wizard's module brings:
// in a run without it there is no window to ask about.
#pragma once

#include "platform/win32/draw_text.h"
#include "platform/win32/windows_types.h"

// Pixels of the window to its dialog units, in place: each edge × 1000 ÷ the pixels of 1000 dialog units (MulDiv);
// false when the window cannot map dialog units.
bool DialogUnitsFromPixels(HWND window, RECT& rect);
// The last window of the GetParent chain (the window itself when it has none).
HWND GetTopLevelWindow(HWND window);
// FlashWindowEx on the caption and the taskbar button, `count` times at the default rate; one FlashWindow where
// user32 lacks it.
void FlashWindowForAttention(HWND window, UINT count);
