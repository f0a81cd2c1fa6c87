// The copy-or-move loop that retries a copy the system refuses with access denied or a lost network name,
// bounded by attempts and time, and the progress routine that feeds copy progress to the logging channel.
#pragma once

#include "platform/win32/copy_move.h"
#include "platform/win32/windows_types.h"

namespace KovoToolbox {

constexpr int kCopyMaxAttempts = 1000;
constexpr double kCopyTimeoutSeconds = 30.0;

bool CopyOrMoveFileWithRetries(const wchar_t* source, const wchar_t* target, LPPROGRESS_ROUTINE progress,
                               void* progressData, BOOL* cancel, DWORD copyFlags, bool move);

// The percentage of a copy: 100 for an empty file, scaled down first for totals past 32 bits.
DWORD CopyProgressPercent(int64_t total, int64_t transferred);

// Progress routine: reports the percentage with the progress data as its text; cancels on an abort request.
DWORD CopyProgressRoutine(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER streamSize,
                          LARGE_INTEGER streamBytesTransferred, DWORD streamNumber, DWORD callbackReason,
                          HANDLE sourceFile, HANDLE destinationFile, LPVOID data);

}  // namespace KovoToolbox
