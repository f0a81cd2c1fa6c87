/*
 * Answers queries about a file's DOS attributes, times and size by its Windows name, and stores
 * new attributes. Each call that takes a name first maps it to a host path. The two queries then
 * stat that path and leave decoding to the helpers of file_system.h, while the setter holds a
 * descriptor, so that the test for a link and the write concern the same file. Failures are
 * reported through SetLastError, with INVALID_FILE_ATTRIBUTES or FALSE as the result.
 */
#include "platform/win32/file_attributes.h"

#include "platform/win32/drive_place.h"
#include "platform/win32/file_system.h"
#include "platform/win32/last_error.h"
#include "platform/win32/open_folders.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace win32;

extern "C" {

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    DWORD error = 0;
    const HostMapping mapping = ResolveFileMapping(fileName, &error, LastLink::Keep, FolderUse::Reuse, Access::Read);
    const std::string& host = mapping.host;
    // An empty host means the name could not be mapped, and error says why. A nonzero absent is
    // itself the code to report, and saves the stat.
    if (host.empty() || mapping.absent) {
        SetLastError(host.empty() ? error : mapping.absent);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT ? MissingFileError(host) : ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat own {};
    // stat has followed a link to its target, so lstat is needed to see the link itself;
    // noLinkSeen spares that call. NORMAL is valid only on its own and must go when REPARSE_POINT
    // is added: a link to a directory with nothing stored reads as 0x10 | 0x400 = 0x410.
    if (!mapping.noLinkSeen && ::lstat(host.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
        return (ReadDosAttributes(host, st) & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
    return ReadDosAttributes(host, st);
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    if (level != GetFileExInfoStandard || !information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = 0;
    const HostMapping mapping = ResolveFileMapping(fileName, &error, LastLink::Keep, FolderUse::Reuse, Access::Read);
    const std::string& host = mapping.host;
    if (host.empty() || mapping.absent) {
        SetLastError(host.empty() ? error : mapping.absent);
        return FALSE;
    }
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT ? MissingFileError(host) : ErrorFromErrno(errno));
        return FALSE;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
    data->dwFileAttributes = ReadDosAttributes(host, st);
    data->ftCreationTime = ToFileTime(CreationTicks(host, st));
    data->ftLastAccessTime = ToFileTime(FileTimeFromTimespec(st.st_atim));
    data->ftLastWriteTime = ToFileTime(FileTimeFromTimespec(st.st_mtim));
    // Directories report size 0, whatever the host says. A file of 0x100000005 bytes gives high 1
    // and low 5.
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes)
{
    DWORD error = 0;
    // The name itself is opened, never followed: only a link there, met now or swapped in since the mapping looked,
    // needs the path mapped again with the link followed, which checks where it leads.
    HostMapping mapping = ResolveFileMapping(fileName, &error, LastLink::Keep, FolderUse::Reuse, Access::Change);
    if (mapping.host.empty()) {
        SetLastError(error);
        return FALSE;
    }
    int fd = mapping.folder ? ::openat(mapping.folder->Fd(), mapping.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0)
        fd = OpenInDrive(mapping, O_PATH | O_NOFOLLOW);
    PlaceFd file(fd);
    struct stat st {};
    bool statted = file.Get() >= 0 && ::fstat(file.Get(), &st) == 0;
    if (statted && S_ISLNK(st.st_mode)) {
        mapping = ResolveFileMapping(fileName, &error, LastLink::Follow, FolderUse::Bypass, Access::Change);
        if (mapping.host.empty()) {
            SetLastError(error);
            return FALSE;
        }
        file = PlaceFd(OpenInDrive(mapping, O_PATH));
        // st still describes the link, not the target now open, so the write below must take a
        // fresh status.
        statted = false;
    }
    if (file.Get() < 0) {
        SetLastError(errno == ENOENT ? MissingFileError(mapping.host) : ErrorFromErrno(errno));
        return FALSE;
    }
    if (!(statted ? WriteDosAttributesOfOpenFile(file.Get(), attributes, st)
                  : WriteDosAttributesOfOpenFile(file.Get(), attributes))) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second)
{
    // Compared as unsigned 64-bit values, so a time with its top bit set sorts last, not first.
    const auto a = static_cast<uint64_t>(FromFileTime(*first));
    const auto b = static_cast<uint64_t>(FromFileTime(*second));
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // extern "C"
