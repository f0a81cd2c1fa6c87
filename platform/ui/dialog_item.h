#pragma once
// A visible child control of a dialog built in code, as a resource template would describe it.

#include "platform/ui/dialog_template.h"
#include "platform/ui/user32.h"

namespace ui {

inline DialogItemTemplate DialogItem(int id, const wchar_t* className, const wchar_t* text, DWORD style, short x,
                                     short y, short cx, short cy)
{
    DialogItemTemplate item;
    item.id = static_cast<DWORD>(id);
    item.className = className;
    item.title = text;
    item.style = WS_CHILD | WS_VISIBLE | style;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    return item;
}

}  // namespace ui
