// Copying and moving files: CopyFileW/CopyFileExW with progress and cancel, MoveFileW/MoveFileExW/
// MoveFileWithProgressW. A move delayed until reboot is recorded in the machine's PendingFileRenameOperations.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

#define PROGRESS_CONTINUE 0u
#define PROGRESS_CANCEL 1u
#define PROGRESS_STOP 2u
#define PROGRESS_QUIET 3u
#define CALLBACK_CHUNK_FINISHED 0x0u
#define CALLBACK_STREAM_SWITCH 0x1u

#define COPY_FILE_FAIL_IF_EXISTS 0x1u
#define COPY_FILE_RESTARTABLE 0x2u
#define COPY_FILE_OPEN_SOURCE_FOR_WRITE 0x4u

#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4u
#define MOVEFILE_WRITE_THROUGH 0x8u

typedef DWORD (*LPPROGRESS_ROUTINE)(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                    LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred, DWORD streamNumber,
                                    DWORD callbackReason, HANDLE sourceFile, HANDLE destinationFile, LPVOID data);

extern "C" {

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
BOOL CopyFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progressRoutine, LPVOID data,
                 LPBOOL cancel, DWORD copyFlags);
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
BOOL MoveFileWithProgressW(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progressRoutine,
                           LPVOID data, DWORD flags);

}  // extern "C"

namespace win32 {

// Bytes copied per progress step.
constexpr DWORD kCopyChunkBytes = 64 * 1024;
// What one call of the kernel copies of a file nobody watches being copied.
constexpr size_t kKernelCopyBytes = 16 * 1024 * 1024;

// Where Windows keeps the moves and deletions it performs at the next start.
constexpr const wchar_t* kSessionManagerKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kPendingRenamesValue = L"PendingFileRenameOperations";

// The pending operations as pairs (source, target); target is empty for a deletion and starts with '!'
// when it replaces an existing file. Paths carry the "\??\" prefix, as Windows writes them.
std::vector<std::pair<std::wstring, std::wstring>> PendingFileRenames();

} // namespace win32
