// Sizes, attributes and times of single files by name, and the byte/megabyte conversions of file sizes.
#pragma once

#include "platform/win32/windows_types.h"

namespace KovoToolbox {

// The file's size, or `limit` (with a debug-log warning) when the file is larger.
ULONGLONG GetFileSize(const wchar_t* file, ULONGLONG limit);

// 1 MB = 1,048,576 bytes; with rounding the nearest whole megabyte, else the whole megabytes below.
ULONG ConvertFileSizeBytesToMB(ULONGLONG bytes, bool rounding);
ULONGLONG ConvertFileSizeMBToBytes(ULONG megabytes);

// Clears those of `attributes` that are set; the file is left alone when none is.
void RemoveFileAttributes(const wchar_t* file, DWORD attributes);

// The times of a file by name; null pointers are left out.
void GetFileTime(const wchar_t* file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
void SetFileTime(const wchar_t* file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

}  // namespace KovoToolbox
