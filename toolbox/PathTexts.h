// Path routines on plain wide buffers: trailing backslash, parent directory, existence probes, UNC shapes,
// and the guard that keeps a missing medium from raising a system dialog during a probe.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstddef>

namespace KovoToolbox {

// SEM_FAILCRITICALERRORS for the guard's lifetime; the previous mode comes back on destruction.
class ErrorModeGuard {
public:
    ErrorModeGuard();
    ~ErrorModeGuard();
    ErrorModeGuard(const ErrorModeGuard&) = delete;
    ErrorModeGuard& operator=(const ErrorModeGuard&) = delete;

private:
    UINT previous_;
};

// Appends a backslash unless the text is empty or already ends with one. The buffer must have room.
void AppendLastSlash(wchar_t* text);
// Removes a final backslash; returns the text's new length (or -1 for a null text).
int RemoveLastSlash(wchar_t* text);
// Replaces the text by its parent directory (with its backslash), within `capacity` units.
void GetParentDirectoryText(wchar_t* buffer, size_t capacity);

bool IsDirectory(const wchar_t* path);
bool IsFile(const wchar_t* path);
bool IsServerOnlyUncPath(const wchar_t* text);
bool IsForwardSlashUncPath(const wchar_t* text);

}  // namespace KovoToolbox
