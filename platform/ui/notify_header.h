// The header every control notification (WM_NOTIFY) starts with: the sending window, its id and the code.
#pragma once

#include "platform/win32/windows_types.h"

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
typedef NMHDR* LPNMHDR;
