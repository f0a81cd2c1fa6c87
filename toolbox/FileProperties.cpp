// File sizes, attribute removal and file times, each probe run with the critical-error dialog suppressed.
#include "toolbox/FileProperties.h"

#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"

#include <limits>

namespace KovoToolbox {

// Takes the size from the directory entry, so the file itself need not be opened. Failures are
// raised as Windows errors. A size above the limit is no error: 250 bytes with a limit of 100
// returns 100 and leaves a warning in the debug log.
ULONGLONG GetFileSize(const wchar_t* file, ULONGLONG limit)
{
    static constexpr const wchar_t* kName = L"KovoToolbox::GetFileSize";
    ErrorContextMessage user(9305u, file);
    ErrorContextMessage debug(L"KovoToolbox: %s failed. File: %s Size limit: %I64u", kName, file, limit);
    ULONGLONG size = 0;
    {
        ErrorModeGuard quiet;
        if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES)
            KovoOutput::ReportWindowsError(L"GetFileAttributes");
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(file, &found);
        if (search == INVALID_HANDLE_VALUE)
            KovoOutput::ReportWindowsError(L"FindFirstFile");
        FindClose(search);
        // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32.
        // High 1 and low 0 give 4,294,967,296 bytes.
        size = (ULONGLONG(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    }
    // The limit is inclusive: a file of exactly that size returns its true size without a warning.
    if (size <= limit)
        return size;
    KovoOutput::DebugPrint(L"WARNING: KovoToolbox: %s returning incorrect file size because size exceeds specified "
                           L"limit. File: %s Size: %I64u, Limit: %I64u",
                           kName, file, size, limit);
    return limit;
}

ULONG ConvertFileSizeBytesToMB(ULONGLONG bytes, bool rounding)
{
    ErrorContextMessage debug(L"KovoToolbox: %s failed. FileSizeInBytes: %I64u", L"KovoToolbox::ConvertFileSizeBytesToMB",
                              bytes);
    // 2^64 bytes are 2^44 megabytes: the 64-bit result cannot overflow, only the 32-bit answer can.
    const ULONGLONG megabytes = rounding ? ULONGLONG(double(bytes) / 1048576.0 + 0.5) : bytes >> 20;
    if (megabytes > std::numeric_limits<ULONG>::max())
        KovoOutput::ReportError(ErrorInternal, L"     File size exceeds ULONG_MAX (4096 terabytes).");
    return ULONG(megabytes);
}

ULONGLONG ConvertFileSizeMBToBytes(ULONG megabytes)
{
    ErrorContextMessage debug(L"KovoToolbox: %s failed. FileSizeInMB: %du", L"KovoToolbox::ConvertFileSizeMBToBytes",
                              megabytes);
    // Widened before multiplying, since 4096 MB already exceed 32 bits. The largest ULONG still
    // fits the 64-bit result.
    return ULONGLONG(megabytes) * 1048576u;
}

void RemoveFileAttributes(const wchar_t* file, DWORD attributes)
{
    ErrorContextMessage user(9305u, file);
    ErrorContextMessage debug(L"KovoToolbox: %s failed. File: %s Attributes:%d", L"KovoToolbox::RemoveFileAttributes",
                              file, attributes);
    ErrorModeGuard quiet;
    const DWORD current = GetFileAttributesW(file);
    if (current == INVALID_FILE_ATTRIBUTES)
        KovoOutput::ReportWindowsError(L"GetFileAttributes");
    // Writes only when at least one of the given bits is set, and keeps the others: 0x21 with 0x01
    // to remove becomes 0x20.
    if (current & attributes)
        SetFileAttributesW(file, current & ~attributes);
}

namespace {

// Opens the file exclusively with the given access; a failure is reported as the Windows error of CreateFile.
HANDLE OpenForTimes(const wchar_t* file, DWORD access)
{
    // Share mode 0 makes the open fail while another handle holds the file for reading or writing.
    // OPEN_EXISTING keeps a missing file from being created.
    const HANDLE handle = CreateFileW(file, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        KovoOutput::ReportWindowsError(L"CreateFile");
    return handle;
}

// Closes the handle, then reports the error the time call left (closing must not overwrite it).
void CloseAndReport(HANDLE handle, const wchar_t* function)
{
    const DWORD error = GetLastError();
    CloseHandle(handle);
    KovoOutput::ReportWindowsError(function, error);
}

}  // namespace

void GetFileTime(const wchar_t* file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite)
{
    ErrorContextMessage debug(L"%s failed. File='%s'", L"KovoToolbox::GetFileTime", file);
    // Access 0 is enough to query times, so the file need not be readable to the caller.
    const HANDLE handle = OpenForTimes(file, 0);
    // The leading :: selects the Windows function; without it the name would find this wrapper,
    // which takes a path.
    if (!::GetFileTime(handle, creation, lastAccess, lastWrite))
        CloseAndReport(handle, L"GetFileTime");
    CloseHandle(handle);
}

void SetFileTime(const wchar_t* file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    ErrorContextMessage debug(L"%s failed. File='%s'", L"KovoToolbox::SetFileTime", file);
    // Asks only for the right to change attributes, which is what setting times needs; the file's
    // data is not opened for writing.
    const HANDLE handle = OpenForTimes(file, FILE_WRITE_ATTRIBUTES);
    if (!::SetFileTime(handle, creation, lastAccess, lastWrite))
        CloseAndReport(handle, L"SetFileTime");
    CloseHandle(handle);
}

}  // namespace KovoToolbox
