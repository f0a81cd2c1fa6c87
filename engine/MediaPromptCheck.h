// What the "Insert Media" prompt does with its folder field, without a window: the check that closes the prompt
// when the medium is found or shows the error line, and the folder its folder browser starts in.
#pragma once

#include "engine/MediaPrompt.h"

#include <string>

// A bare drive ("D:") or a bare server ("\\server"): nothing to look in yet.
bool IsIncompleteVolumePath(const std::wstring& folder);

enum class MediaCheckResult {
    Incomplete,  // the error line shows the error text as it stands; no check was made
    Found,       // the prompt closes with IDOK
    Wrong,       // the error line shows string 267
};

// Checks the prompt's folder; a failed check sets the prompt's error text to string 267.
MediaCheckResult CheckMedia(MediaPrompt& prompt);

// The folder a browse from the given folder starts in, made the process's current folder: the folder itself, else
// its nearest ancestor that can be made current, else the Windows folder (once; empty when even that fails).
std::wstring FindBrowseStartFolder(const std::wstring& folder);

// A string of the prompt from the program's resources (259 "Insert Source", 267 the wrong-volume text).
std::wstring LoadMediaPromptString(UINT id);
