// File versions from the fixed record of the version resource.
#include "toolbox/FileVersion.h"

#include "platform/win32/last_error.h"
#include "platform/win32/version_info.h"
#include "platform/win32/winerror.h"
#include "toolbox/SystemLibraries.h"

#include <memory>
#include <new>

namespace KovoToolbox {

namespace {

using SizeFunction = DWORD (*)(LPCWSTR, LPDWORD);
using InfoFunction = BOOL (*)(LPCWSTR, DWORD, DWORD, LPVOID);
using QueryFunction = BOOL (*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// A failing call that leaves no error behind still has to read as a failure.
DWORD FailureCode(DWORD fallback)
{
    const DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? code : fallback;
}

// Returns a Windows error code instead of raising, and sets high and low only on success. The
// version functions are reached through pointers, so all three are checked before the first use.
DWORD ReadFixedVersion(const wchar_t* path, DWORD& high, DWORD& low)
{
    if (!GetFileVersionInfoSizeFunc().IsAvailable() || !GetFileVersionInfoFunc().IsAvailable() ||
        !VerQueryValueFunc().IsAvailable())
        return ERROR_PROC_NOT_FOUND;
    // Cleared before each call so that FailureCode cannot pick up an error left by something
    // earlier.
    SetLastError(ERROR_SUCCESS);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeFunc().As<SizeFunction>()(path, &handle);
    if (size == 0)
        return FailureCode(ERROR_RESOURCE_TYPE_NOT_FOUND);
    // The nothrow form turns a lack of memory into an error code like the other failures.
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    SetLastError(ERROR_SUCCESS);
    if (!GetFileVersionInfoFunc().As<InfoFunction>()(path, handle, size, block.get()))
        return FailureCode(ERROR_RESOURCE_DATA_NOT_FOUND);
    SetLastError(ERROR_SUCCESS);
    void* fixed = nullptr;
    UINT length = 0;
    // The root path asks for the fixed record. The pointer it yields lies inside `block`, so the
    // values are copied out before the block is freed.
    if (!VerQueryValueFunc().As<QueryFunction>()(block.get(), L"\\", &fixed, &length) || !fixed)
        return FailureCode(ERROR_RESOURCE_DATA_NOT_FOUND);
    // A record shorter than the fixed layout is not read past its end.
    if (length < sizeof(VS_FIXEDFILEINFO))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    high = info->dwFileVersionMS;
    low = info->dwFileVersionLS;
    return ERROR_SUCCESS;
}

}  // namespace

bool GetFileVersion(const wchar_t* path, DWORD& high, DWORD& low)
{
    high = 0;
    low = 0;
    const DWORD error = ReadFixedVersion(path, high, low);
    if (error != ERROR_SUCCESS) {
        high = 0;
        low = 0;
        // Set as the last step, after the buffer has been released, so that the caller can read
        // the reason with GetLastError.
        SetLastError(error);
    }
    return error == ERROR_SUCCESS;
}

bool GetFileVersion64(const wchar_t* path, ULONGLONG& value)
{
    DWORD high = 0, low = 0;
    const bool read = GetFileVersion(path, high, low);
    value = (static_cast<ULONGLONG>(high) << 32) | low;
    return read;
}

}  // namespace KovoToolbox
