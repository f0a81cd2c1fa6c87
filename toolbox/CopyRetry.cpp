// The retrying copy-or-move loop and the copy progress routine.
#include "toolbox/CopyRetry.h"

#include "platform/win32/clock.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/SystemLibraries.h"

namespace KovoToolbox {

namespace {

// Performs one file copy or move, trying again until it succeeds, fails for good or reaches a
// limit. Each round makes a single system call and judges the last error it leaves, while the
// caller's progress routine runs inside that call. Elapsed time comes from a monotonic clock, so
// changing the system time does not affect the timeout.
double SecondsSince(int64_t startNanoseconds)
{
    return double(win32::CurrentClock().MonotonicNanoseconds() - startNanoseconds) / 1e9;
}

BOOL Attempt(const wchar_t* source, const wchar_t* target, LPPROGRESS_ROUTINE progress, void* progressData,
             BOOL* cancel, DWORD copyFlags, bool move)
{
    // The move call has no parameters for the cancel flag or the copy flags, so both are ignored
    // here. MOVEFILE_COPY_ALLOWED lets a move cross volumes by copying and then deleting.
    if (move) {
        using Move = BOOL (*)(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, DWORD);
        Move function = MoveFileWithProgressFunc().As<Move>();
        return function && function(source, target, progress, progressData,
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    }
    using Copy = BOOL (*)(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, LPBOOL, DWORD);
    Copy function = CopyFileExFunc().As<Copy>();
    return function && function(source, target, progress, progressData, cancel, copyFlags);
}

}  // namespace

bool CopyOrMoveFileWithRetries(const wchar_t* source, const wchar_t* target, LPPROGRESS_ROUTINE progress,
                               void* progressData, BOOL* cancel, DWORD copyFlags, bool move)
{
    const int64_t start = win32::CurrentClock().MonotonicNanoseconds();
    int attempts = 0;
    while (true) {
        // A read-only target can itself cause the access denied, so its attributes are reset
        // before a retry, but not before the first attempt. The time limit is checked only between
        // attempts and does not interrupt one.
        if (attempts > 0) {
            {
                ErrorModeGuard guard;
                SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
            }
            if (SecondsSince(start) > kCopyTimeoutSeconds) {
                KovoOutput::DebugPrint(L"COPY FAILED: TIMEOUT REACHED!!!\r\n\tTimeout value: %f seconds\r\n\tNumber of "
                                       L"copy attempts: %d\r\n\tSource file: %s\r\n\tTarget file: %s\r\n",
                                       kCopyTimeoutSeconds, attempts, source, target);
                return false;
            }
        }
        if (Attempt(source, target, progress, progressData, cancel, copyFlags, move))
            return true;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_NETNAME_DELETED)
            return false;
        // The test comes after the increment, so with a limit of 1000 it is the 1001st retryable
        // failure that gives up.
        if (++attempts > kCopyMaxAttempts) {
            KovoOutput::DebugPrint(L"COPY FAILED: MAXIMUM NUMBER OF ATTEMPTS REACHED!!!\r\n\tNumber of copy attempts: "
                                   L"%d\r\n\tSource file: %s\r\n\tTarget file: %s\r\n",
                                   attempts, source, target);
            // Debug output may change the last error, so the one from the copy is put back for the
            // caller.
            SetLastError(error);
            return false;
        }
    }
}

DWORD CopyProgressPercent(int64_t total, int64_t transferred)
{
    if (total == 0)
        return 100;
    const uint64_t size = uint64_t(total);
    // Large totals divide first to keep the product from overflowing: 2,500,000,000 of
    // 5,000,000,000 gives 2,500,000,000 / 50,000,000 = 50. Small totals multiply first, since size
    // / 100 is zero below 100 bytes: 50 of 200 gives 5000 / 200 = 25.
    if ((size >> 32) != 0 || uint32_t(size) == 0xFFFFFFFFu)
        return DWORD(uint64_t(transferred) / (size / 100));
    return DWORD(uint64_t(transferred) * 100 / size);
}

DWORD CopyProgressRoutine(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER,
                          LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE, LPVOID data)
{
    const DWORD percent = CopyProgressPercent(totalFileSize.QuadPart, totalBytesTransferred.QuadPart);
    // Message number 0 loads the template "%1", so the progress data becomes the whole text.
    KovoOutput::SetUserMessage(percent, 100, 0, static_cast<const wchar_t*>(data));
    return KovoOutput::IsAbortRequested() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

}  // namespace KovoToolbox
