// Resolving a path against a directory held in a MAX_PATH buffer, without touching the process's current
// directory, so that threads running beside it keep theirs.
#pragma once

namespace KovoToolbox {

// fullPath (a buffer of 260 characters naming an existing directory) receives the full path of pathToAppend
// taken relative to it; an absolute pathToAppend replaces it, an empty one changes nothing.
void AppendPath(wchar_t* fullPath, const wchar_t* pathToAppend);

}  // namespace KovoToolbox
