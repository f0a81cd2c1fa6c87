// The file version of a file's version resource, read through the process-wide version.dll bindings.
#pragma once

#include "platform/win32/windows_types.h"

namespace KovoToolbox {

// High receives major and minor, low build and step; both are 0 first. False with the thread's last error
// when the file has no readable version (127 when version.dll lacks the functions, 8 when the block cannot be
// allocated).
bool GetFileVersion(const wchar_t* path, DWORD& high, DWORD& low);
bool GetFileVersion64(const wchar_t* path, ULONGLONG& value);

}  // namespace KovoToolbox
