/*
 * Answers Win32 queries about the system's version, its WOW64 state and its system folders.
 * Version and WOW64 answers come from the shared MachineSettings, folder paths from
 * KnownFolderPath, and the three folder queries hand their text over through DeliverFolder. The
 * calls keep no state of their own here.
 */
#include "platform/win32/os_version.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"

#include <cwchar>

namespace {

// The Win32 buffer protocol of the folder queries: the length copied, or the size needed with its terminator.
UINT DeliverFolder(const std::wstring& folder, LPWSTR buffer, UINT size)
{
    // `size` counts the terminator: a folder of 10 characters needs 11, so size 10 returns 11 and
    // copies nothing, while size 11 copies and returns 10.
    if (!buffer || size <= folder.size())
        return static_cast<UINT>(folder.size() + 1);
    std::wmemcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<UINT>(folder.size());
}

} // namespace

extern "C" {

BOOL GetVersionExW(LPOSVERSIONINFOW info)
{
    // The caller's size field tells which of the two structures it passed, and so how much may be
    // written.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Holding the shared pointer keeps the settings alive while `s` refers to them.
    const std::shared_ptr<const win32::MachineSettings> settings = win32::MachineSettings::Shared();
    const win32::MachineSettings& s = *settings;
    info->dwMajorVersion = s.majorVersion;
    info->dwMinorVersion = s.minorVersion;
    info->dwBuildNumber = s.buildNumber;
    info->dwPlatformId = s.platformId;
    // At most 127 characters, which leaves the last of the array's 128 places for the terminator.
    const size_t n = std::min<size_t>(s.servicePack.size(), 127);
    std::wmemcpy(info->szCSDVersion, s.servicePack.c_str(), n);
    info->szCSDVersion[n] = 0;
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wServicePackMajor = s.servicePackMajor;
        ex->wServicePackMinor = s.servicePackMinor;
        ex->wSuiteMask = s.suiteMask;
        ex->wProductType = s.productType;
        ex->wReserved = 0;
    }
    return TRUE;
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64Process)
{
    // -1 is the pseudo-handle for the current process; it stands for no table entry, so it skips
    // the lookup.
    const bool self = process == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
    if (!wow64Process || (!self && !win32::LookupHandle(process))) {
        // A null output pointer is reported first, even when the handle is bad too.
        SetLastError(wow64Process ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64Process = win32::MachineSettings::Shared()->IsWow64() ? TRUE : FALSE;
    return TRUE;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size)
{
    return DeliverFolder(win32::KnownFolderPath(win32::KnownFolder::System), buffer, size);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    return DeliverFolder(win32::KnownFolderPath(win32::KnownFolder::Windows), buffer, size);
}

UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size)
{
    const std::wstring folder = win32::KnownFolderPath(win32::KnownFolder::SystemWow64);
    // Without this test an empty path would reach DeliverFolder, which would ask for a buffer of 1
    // instead of reporting failure with 0.
    if (folder.empty()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    return DeliverFolder(folder, buffer, size);
}

}  // extern "C"
