// The boxes the engine and the program put before the user while they start, load or install: the one hook every
// box of engine/ and setup/ goes through. A run with a user interface gets the message-box handler (a window, or a
// scripted answer); the silent and basic runs, which have nobody to answer, get an error line in the log and on
// standard error and the box's default answer at once.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

// The answer of the box, or its default answer in a silent or basic run.
int ShowEngineMessageBox(const std::wstring& text, const std::wstring& caption, UINT type);

// Whether a run in this UI mode answers its boxes itself: silent (/q), basic (/qb, /qb-) and basic full (/qf).
bool AnswersBoxesItself(int uiMode);

// String 11501 listing the missing files, captioned with the distribution title, with the exclamation icon.
void ShowMissingFilesBox(const std::wstring& missing, const std::wstring& title);
