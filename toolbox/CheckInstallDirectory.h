// Whether a proposed installation directory can be used, with a message for the user when it cannot.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

// 0 when the path names an existing, usable directory; else a Windows error code, with the reason in message
// (in the logging channel's language). Paths that cannot fit a MAX_PATH buffer are too long.
DWORD CheckInstallDirectory(const wchar_t* path, std::wstring& message);

}  // namespace KovoToolbox
