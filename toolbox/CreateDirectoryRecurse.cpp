// A directory and its missing parents, created from the volume root down.
#include "toolbox/CreateDirectoryRecurse.h"

#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"
#include "toolbox/CreatedItemsRecord.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/StrictPath.h"

#include <cwchar>

namespace KovoToolbox {

namespace {

// Walks a path from its volume root to its end, cutting the text at each backslash to create one
// level at a time. Levels that already exist are passed over. Those made here enter the optional
// record parents first, the order its rollback relies on when it removes directories in reverse.
void CreateOne(const wchar_t* directory, LPSECURITY_ATTRIBUTES security, CreatedItemsRecord* record)
{
    if (IsDirectory(directory))
        return;
    {
        ErrorModeGuard quiet;
        if (!CreateDirectoryW(directory, security)) {
            const DWORD error = GetLastError();
            // Another thread or process made it in the meantime: it is there, and it is not ours to record.
            if (error == ERROR_ALREADY_EXISTS && IsDirectory(directory))
                return;
            KovoOutput::ReportWindowsError(L"CreateDirectory", error);
        }
    }
    if (record)
        record->AddDirectory(StrictPath(directory, kStrictPathDirectory).GetString());
}

}  // namespace

void CreateDirectoryRecurse(const wchar_t* path, LPSECURITY_ATTRIBUTES security, CreatedItemsRecord* record)
{
    ErrorContextMessage user(9308u, path);
    ErrorContextMessage debug(L"KovoToolbox: %s failed.", L"KovoToolbox::CreateDirectoryRecurse");
    const StrictPath directory(path, kStrictPathDirectory);
    StrictPath volume(directory, kStrictPathDirectory);
    volume.GetVolume(true);
    const size_t rootLength = std::wcslen(volume.GetString());

    wchar_t work[MAX_PATH] = {};
    std::wcsncpy(work, directory.GetString(), MAX_PATH - 1);
    RemoveLastSlash(work);
    const size_t length = std::wcslen(work);
    // With the root "C:\" the scan of "C:\a\b" starts at index 3, so the root itself is not
    // created. The backslash at index 4 becomes a terminator, leaving "C:\a", and is then put back
    // for the next level.
    for (size_t i = rootLength; i < length; ++i) {
        if (work[i] != L'\\')
            continue;
        work[i] = L'\0';
        CreateOne(work, security, record);
        work[i] = L'\\';
    }
    // No backslash follows the last level, so the loop does not create it. A bare root has nothing
    // left to create.
    if (length > rootLength)
        CreateOne(work, security, record);
}

}  // namespace KovoToolbox
