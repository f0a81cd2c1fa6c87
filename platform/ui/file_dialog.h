// GetSaveFileNameW: the common Save dialog over the machine (its folders, drives and Windows paths), with a filter in
// the class library's "name|pattern|" form already split into the API's double-null list. Tests answer it through a hook.
#pragma once

#include "platform/ui/user32.h"

#include <functional>
#include <string>

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    LPCWSTR lpstrFilter;   // pairs of name and pattern, each null-terminated, the list ended by a second null
    DWORD nFilterIndex;    // 1-based; the chosen one on return
    LPWSTR lpstrFile;      // in: the initial name; out: the chosen path
    DWORD nMaxFile;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    LPCWSTR lpstrDefExt;
};

extern "C" {
// TRUE with the chosen path and filter; FALSE when cancelled, or with CommDlgExtendedError's FNERR_BUFFERTOOSMALL
// (0x3003) when the path does not fit.
BOOL GetSaveFileNameW(OPENFILENAMEW* request);
DWORD CommDlgExtendedError();
}

namespace ui {

// The "name|pattern|name|pattern||" form of a filter string as the API's list.
std::wstring FilterListFromBars(const std::wstring& bars);

// The user's answer: false cancels; else path (a Windows path) and filter index.
struct SaveFileAnswer {
    bool accepted = false;
    std::wstring path;
    DWORD filterIndex = 1;
};
using SaveFileHandler = std::function<SaveFileAnswer(const OPENFILENAMEW&)>;
// Every request goes to the handler; an empty one restores the dialog. Returns the previous one.
SaveFileHandler SetSaveFileHandler(SaveFileHandler handler);

}  // namespace ui
