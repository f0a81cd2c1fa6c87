// The Windows file functions in the shape of the cabinet classes' file callbacks (-1 and a Windows error on
// failure), and the conversion between file times and the DOS date and time a cabinet stores (local time).
#pragma once

#include "platform/cabinet/fdi.h"
#include "platform/win32/windows_types.h"

constexpr INT_PTR kNoFile = -1;

INT_PTR OpenWindowsFile(const wchar_t* path, int flags, DWORD* error);
UINT ReadWindowsFile(INT_PTR file, void* buffer, UINT count, DWORD* error);
UINT WriteWindowsFile(INT_PTR file, const void* buffer, UINT count, DWORD* error);
LONG SeekWindowsFile(INT_PTR file, LONG distance, int origin, DWORD* error);
int CloseWindowsFile(INT_PTR file, DWORD* error);
int DeleteWindowsFile(const wchar_t* path, DWORD* error);
// The cabinet classes' default memory callbacks: the library gets zero-filled blocks.
void* ZeroedAllocate(ULONG size);
void ReleaseMemory(void* memory);
FILETIME FileTimeOfDos(USHORT date, USHORT time);
void DosOfFileTime(const FILETIME& universal, USHORT& date, USHORT& time);
