// The owned temporary file.
#include "toolbox/TempFilePath.h"

#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"
#include "toolbox/CopyFileIgnoreAttribs.h"
#include "toolbox/KovoOutput.h"

namespace KovoToolbox {

// Ties a temporary file to the life of its path object: CreateName makes the file, CopyFrom fills
// it, and the destructor deletes it if a path was ever set.
TempFilePath::~TempFilePath()
{
    if (IsEmpty())
        return;
    DeleteFileW(GetString());
    Empty();
}

void TempFilePath::CreateName()
{
    if (!IsEmpty())
        return;
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    if (length == 0)
        KovoOutput::ReportWindowsError(L"GetTempPath");
    // When the buffer is too small, GetTempPathW returns the size it needs instead of failing with
    // 0.
    if (length >= MAX_PATH)
        KovoOutput::ReportWindowsError(L"GetTempPath", ERROR_INSUFFICIENT_BUFFER);
    wchar_t name[MAX_PATH] = {};
    // The 0 lets Windows pick a unique number and create the file, which reserves the name.
    if (GetTempFileNameW(folder, L"qvi", 0, name) == 0)
        KovoOutput::ReportWindowsError(L"GetTempFileName");
    Assign(name, 0);
}

void TempFilePath::CopyFrom(const StrictPath& source)
{
    CreateName();
    if (!CopyFileWithRetries(source.GetString(), GetString(), false))
        KovoOutput::ReportWindowsError(L"KovoCopyFile");
    // A read-only attribute taken over from the source would make DeleteFileW fail in the
    // destructor.
    SetFileAttributesW(GetString(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace KovoToolbox
