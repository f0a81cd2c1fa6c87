// The file version of a loaded module as text ("9.1.0.262"), for logs and requests that name the installer.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

// Empty when the version functions cannot be bound; "0.0.0.0" when the file has no version resource.
std::wstring GetModuleVersionText(HMODULE module);

}  // namespace KovoToolbox
