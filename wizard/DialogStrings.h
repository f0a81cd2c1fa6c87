// The program's own texts for the wizard's pop-up dialogs, by string id, in the thread's language.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

// The string, or empty when the program has none of that id.
std::wstring LoadDialogString(UINT id);
// The string with its %1, %2, ... filled from the texts.
std::wstring LoadDialogString(UINT id, const std::vector<std::wstring>& inserts);
