// Strings of a resource module, loaded whole whatever their length.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

// ResourceNotFound when the string is missing or empty.
void LoadModuleString(HMODULE module, UINT id, std::wstring& text);
