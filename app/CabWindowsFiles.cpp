// The Windows file functions as the cabinet classes' default file callbacks, and the DOS time a cabinet stores.
#include "app/CabWindowsFiles.h"

#include "platform/win32/clock.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"

#include <cstdlib>

// Translates C-style open flags into a CreateFileW call. As in the other file functions here,
// *error is written only on failure, so after a success it still holds whatever the caller put
// there.
INT_PTR OpenWindowsFile(const wchar_t* path, int flags, DWORD* error)
{
    // The low two bits are the access mode: 0 reads, 1 writes, and 2 or 3 do both.
    const DWORD access = (flags & 3) == 0 ? GENERIC_READ : (flags & 3) == 1 ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    DWORD creation = OPEN_EXISTING;
    // Exclusive is tested first, so it wins over truncate and create: an existing file then makes
    // the open fail instead of being emptied.
    if (flags & _O_EXCL)
        creation = CREATE_NEW;
    else if (flags & _O_TRUNC)
        creation = (flags & _O_CREAT) ? CREATE_ALWAYS : TRUNCATE_EXISTING;
    else if (flags & _O_CREAT)
        creation = CREATE_ALWAYS;
    const HANDLE file = CreateFileW(path, access, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return kNoFile;
    }
    // The move to the end happens once, at opening; a later seek can still place writes elsewhere.
    if (flags & _O_APPEND)
        SetFilePointer(file, 0, nullptr, FILE_END);
    return reinterpret_cast<INT_PTR>(file);
}

UINT ReadWindowsFile(INT_PTR file, void* buffer, UINT count, DWORD* error)
{
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, count, &read, nullptr)) {
        *error = GetLastError();
        return static_cast<UINT>(-1);
    }
    // At the end of the file this is 0, which is a success and distinct from the -1 of a failed
    // read.
    return read;
}

UINT WriteWindowsFile(INT_PTR file, const void* buffer, UINT count, DWORD* error)
{
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), buffer, count, &written, nullptr)) {
        *error = GetLastError();
        return static_cast<UINT>(-1);
    }
    return written;
}

LONG SeekWindowsFile(INT_PTR file, LONG distance, int origin, DWORD* error)
{
    // The C origins 0, 1 and 2 (start, current, end) equal the Windows move methods, so the cast
    // needs no table.
    const DWORD position = SetFilePointer(reinterpret_cast<HANDLE>(file), distance, nullptr, static_cast<DWORD>(origin));
    if (position == INVALID_SET_FILE_POINTER) {
        *error = GetLastError();
        return -1;
    }
    return static_cast<LONG>(position);
}

int CloseWindowsFile(INT_PTR file, DWORD* error)
{
    if (!CloseHandle(reinterpret_cast<HANDLE>(file))) {
        *error = GetLastError();
        return -1;
    }
    return 0;
}

// Unpacks the bit fields as local time and converts to UTC. Date 0x5A21 with time 0x6DAF gives
// 2025-01-01 13:45:30. Fields that form no valid date, such as month 0, give an all-zero FILETIME.
FILETIME FileTimeOfDos(USHORT date, USHORT time)
{
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(1980 + (date >> 9));
    local.wMonth = static_cast<WORD>((date >> 5) & 0xF);
    local.wDay = static_cast<WORD>(date & 0x1F);
    local.wHour = static_cast<WORD>(time >> 11);
    local.wMinute = static_cast<WORD>((time >> 5) & 0x3F);
    local.wSecond = static_cast<WORD>((time & 0x1F) * 2);
    FILETIME localTime{}, universal{};
    if (SystemTimeToFileTime(&local, &localTime))
        LocalFileTimeToFileTime(&localTime, &universal);
    return universal;
}

void DosOfFileTime(const FILETIME& universal, USHORT& date, USHORT& time)
{
    FILETIME localTime{};
    SYSTEMTIME local{};
    // The year has seven bits counted from 1980, so 2107 is the last that fits.
    if (!FileTimeToLocalFileTime(&universal, &localTime) || !FileTimeToSystemTime(&localTime, &local) ||
        local.wYear < 1980 || local.wYear > 2107) {
        date = (1 << 5) | 1;  // 1980-01-01, the earliest a cabinet holds
        time = 0;
        return;
    }
    date = static_cast<USHORT>(((local.wYear - 1980) << 9) | (local.wMonth << 5) | local.wDay);
    // Seconds are stored in units of two, so 31 becomes 15 and reads back as 30.
    time = static_cast<USHORT>((local.wHour << 11) | (local.wMinute << 5) | (local.wSecond / 2));
}

int DeleteWindowsFile(const wchar_t* path, DWORD* error)
{
    if (!DeleteFileW(path)) {
        *error = GetLastError();
        return -1;
    }
    return 0;
}

// Pairs with ReleaseMemory: a block from calloc must go back through free, so replace both
// together.
void* ZeroedAllocate(ULONG size) { return std::calloc(1, size); }
void ReleaseMemory(void* memory) { std::free(memory); }
