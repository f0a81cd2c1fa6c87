// Accelerator tables (RT_ACCELERATOR) of a module and their translation: a key that matches an entry becomes
// WM_COMMAND with the entry's command and code 1.
#pragma once

#include "platform/ui/user32.h"

#include <vector>

#define FVIRTKEY 0x01
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

struct HACCEL__;
typedef HACCEL__* HACCEL;

namespace ui {

struct Accelerator {
    BYTE flags;
    WORD key;
    WORD command;
};

// The entries of table bytes; an odd or cut table gives the entries read up to there.
std::vector<Accelerator> ParseAccelerators(const BYTE* bytes, size_t size);

}  // namespace ui

extern "C" {
// Null (ERROR_RESOURCE_NAME_NOT_FOUND) when the module has no such table.
HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name);
int TranslateAcceleratorW(HWND window, HACCEL table, LPMSG message);
}
