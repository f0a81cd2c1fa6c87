// The boxes the engine puts before the user while it loads or installs: through the message-box hook in a run
// with a user interface, as an error line in the log in a silent run, which has nobody to answer them.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

// The answer of the box, or its default answer in a silent run.
int ShowEngineMessageBox(const std::wstring& text, const std::wstring& caption, UINT type);

// String 11501 listing the missing files, captioned with the distribution title, with the exclamation icon.
void ShowMissingFilesBox(const std::wstring& missing, const std::wstring& title);
