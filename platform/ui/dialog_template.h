// Dialog templates (RT_DIALOG, classic and extended), read from the bytes of a module's resource: ours (built
// from resources/*.rc) and those of a distribution's DLLs alike.
#pragma once

#include "platform/win32/windows_types.h"

#include <optional>
#include <string>
#include <vector>

namespace ui {

struct DialogItemTemplate {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::wstring className;  // predefined classes by name: "Button", "Edit", "Static", "ListBox", ...
    std::wstring title;
    WORD titleOrdinal = 0;   // a resource id given instead of a title (an icon's)
    std::vector<BYTE> creationData;
};

struct DialogTemplate {
    bool extended = false;
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring menu;
    std::wstring className;
    std::wstring caption;
    bool hasFont = false;
    WORD pointSize = 0;
    WORD weight = 0;
    bool italic = false;
    BYTE charset = 0;
    std::wstring face;
    std::vector<DialogItemTemplate> items;
};

// Nothing for bytes that are cut short or damaged.
std::optional<DialogTemplate> ParseDialogTemplate(const BYTE* bytes, size_t size);
// The template of a module (null: the program's resources) by id or name, in the thread's language first.
std::optional<DialogTemplate> LoadDialogTemplate(HMODULE module, LPCWSTR name);

}  // namespace ui
