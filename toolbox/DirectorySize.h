// Sizes of directory trees, bounded by a limit so that a huge tree need not be walked to the end.
#pragma once

#include "platform/win32/windows_types.h"

namespace KovoToolbox {

// The bytes of all files below the directory, or `limit` as soon as the total would pass it. The directory
// must exist and be a directory (error -32 for a file). Linked directories are not entered.
ULONGLONG GetDirectorySize(const wchar_t* directory, ULONGLONG limit);
ULONGLONG GetDirectorySizeRecursive(const wchar_t* directory, ULONGLONG limit);

}  // namespace KovoToolbox
