// A text of the program's string table through the class library's resource handle (the language module once
// the configuration loaded one).
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

std::wstring LoadProgramString(UINT id);
