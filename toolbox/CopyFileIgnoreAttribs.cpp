// One file copied or moved through the retry loop, whatever the attributes of its source and target.
#include "toolbox/CopyFileIgnoreAttribs.h"

#include "platform/win32/copy_move.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/last_error.h"
#include "toolbox/CopyRetry.h"
#include "toolbox/CreatedItemsRecord.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"

namespace KovoToolbox {

// Runs a single-file copy or move through a shared retry routine, in a plain form that returns
// false on failure and a full form that reports it. The full form resets the target's attributes,
// transfers the file, records the target and then sets its final attributes. Recording comes after
// the transfer, so a failed file is not added.
bool CopyFileWithRetries(const wchar_t* source, const wchar_t* target, bool failIfExists)
{
    return CopyOrMoveFileWithRetries(source, target, nullptr, nullptr, nullptr,
                                     failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0, false);
}

void CopyFileIgnoreAttribs(const wchar_t* source, const wchar_t* target, bool failIfExists,
                           CreatedItemsRecord* record, bool move)
{
    ErrorContextMessage user(9307u, source, target);
    ErrorContextMessage debug(L"KovoToolbox: %s failed.", L"KovoToolbox::CopyFileIgnoreAttribs");
    ErrorModeGuard quiet;
    // A read-only or hidden target could not be replaced.
    SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
    BOOL cancel = FALSE;
    if (!CopyOrMoveFileWithRetries(source, target, CopyProgressRoutine, const_cast<wchar_t*>(target), &cancel,
                                   failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0, move)) {
        // Saved first, as the abort check may change the thread's last error. That check precedes
        // the report so that an abort is not shown as a copy error.
        const DWORD error = GetLastError();
        KovoOutput::CheckForAbort();
        KovoOutput::ReportWindowsError(L"KovoCopyFileEx", error);
    }
    if (record)
        record->AddFile(target);
    SetFileAttributesW(target, FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace KovoToolbox
