#include "platform/win32/file_api.h"
#include "platform/win32/write_faults.h"
#include "platform/win32/folder_names.h"

#include "platform/win32/drive_place.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/file_system.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/open_folders.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace win32 {
namespace {

class FileObject : public HandleObject {
public:
    ~FileObject() override
    {
        if (deleteOnClose && !DeleteInDrive())
            LogMachineEvent("delete-on-close of " + host + " failed: " + std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
    }
    // The file's name goes through its drive's root as any delete does.
    bool DeleteInDrive() const
    {
        const HostMapping mapping = MapToHost(windowsPath, LastLink::Keep, FolderUse::Bypass, Access::Change);
        DrivePlace place;
        if (mapping.host.empty() || (errno = OpenPlace(mapping, place)) != 0)
            return false;
        return ::unlinkat(place.Fd(), place.leaf.c_str(), 0) == 0;
    }
    int fd = -1;
    std::string host;
    std::wstring windowsPath;
    bool canRead = false;
    bool canWrite = false;
    bool appendOnly = false;
    bool canWriteAttributes = false;
    bool directory = false;
    bool deleteOnClose = false;
    bool nullDevice = false;
};

std::shared_ptr<FileObject> LookupFile(HANDLE handle)
{
    auto file = LookupHandleAs<FileObject>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

std::atomic<UINT> g_errorMode{0};

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// How deep CreateFileW has gone again after losing a race to create a file (see there).
thread_local int createRaceRetries = 0;
// Set while CreateFileW maps a path again after meeting a link its open folder's table did not show.
thread_local bool mapWholePath = false;
// Set while CreateFileW maps a path again, asking where its folder lies, after a create at the folder's place failed.
thread_local bool mapCheckedFolder = false;

HANDLE FailHandle(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The mapped file is reached through its open folder when the mapping has one, never through a link there: a link
// swapped in since the mapping looked shows as one (ELOOP, S_ISLNK) and the call maps the path again.
int OpenMapped(const HostMapping& mapping, int flags)
{
    if (mapping.folder)
        return ::openat(mapping.folder->Fd(), mapping.leaf.c_str(), flags | O_NOFOLLOW, 0666);
    return OpenInDrive(mapping, flags, 0666);
}

int StatMapped(const HostMapping& mapping, struct stat* st)
{
    if (mapping.folder)
        return ::fstatat(mapping.folder->Fd(), mapping.leaf.c_str(), st, AT_SYMLINK_NOFOLLOW);
    return ::stat(mapping.host.c_str(), st);
}

int UnlinkMapped(const HostMapping& mapping)
{
    if (mapping.folder)
        return ::unlinkat(mapping.folder->Fd(), mapping.leaf.c_str(), 0);
    DrivePlace place;
    if ((errno = OpenPlace(mapping, place)) != 0)
        return -1;
    return ::unlinkat(place.Fd(), place.leaf.c_str(), 0);
}

// The folder of a mapped name for a call that changes it, as a Windows error (0 when open).
DWORD OpenPlaceOf(const HostMapping& mapping, DrivePlace& place)
{
    const int error = OpenPlace(mapping, place);
    if (error == 0)
        return ERROR_SUCCESS;
    return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
}

// Whether a file this process makes comes out writable by its owner, from the process's file mode mask, read once
// (nothing here changes it): a new file then needs no look at its mode. False when the mask cannot be read.
bool NewFilesComeWritable()
{
    static const bool writable = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Umask:", 0) == 0)
                return (std::strtoul(line.c_str() + 6, nullptr, 8) & S_IWUSR) == 0;
        return false;
    }();
    return writable;
}

// NUL, in any folder and whatever the disposition: writes vanish, reads meet the end at once, and no file is made.
HANDLE OpenNullDevice(DWORD desiredAccess, DWORD disposition)
{
    if (disposition == TRUNCATE_EXISTING && !(AccessShareBits(desiredAccess) & kShareWrite))
        return FailHandle(ERROR_INVALID_PARAMETER);
    auto file = std::make_shared<FileObject>();
    file->fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (file->fd < 0)
        return FailHandle(ErrorFromErrno(errno));
    file->host = "/dev/null";
    file->nullDevice = true;
    file->canRead = (AccessShareBits(desiredAccess) & kShareRead) != 0;
    file->canWrite = (AccessShareBits(desiredAccess) & kShareWrite) != 0;
    HANDLE handle = AddHandle(file);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace

int FileDescriptor(HANDLE handle)
{
    auto file = LookupHandleAs<FileObject>(handle);
    return file ? file->fd : -1;
}

DWORD AttributesOfOpenFile(HANDLE handle)
{
    auto file = LookupHandleAs<FileObject>(handle);
    struct stat st {};
    if (!file || file->nullDevice || file->fd < 0 || ::fstat(file->fd, &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    return ReadDosAttributesOfOpenFile(file->fd, st);
}

} // namespace win32

using namespace win32;

extern "C" {

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    const bool mayCreate = disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
    const FolderUse use = mapWholePath                        ? FolderUse::Bypass
                          : mayCreate && !mapCheckedFolder ? FolderUse::Create
                                                           : FolderUse::Keep;
    const DWORD accessBits = AccessShareBits(desiredAccess);
    const bool wantsWrite = (accessBits & kShareWrite) != 0;
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    // OPEN_ALWAYS changes nothing when the file is there; it is refused below on a read-only drive when it is not.
    const bool changes = wantsWrite || truncates || disposition == CREATE_NEW || (accessBits & kShareDelete) ||
                         (desiredAccess & (FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA)) ||
                         (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE);
    const HostMapping mapping =
        ResolveFileMapping(fileName, &error, LastLink::Follow, use, changes ? Access::Change : Access::Read);
    const std::string& host = mapping.host;
    if (mapping.device == DosDevice::Null)
        return OpenNullDevice(desiredAccess, disposition);
    if (host.empty())
        return FailHandle(error);
    // A link met where the mapping saw none: the path is mapped again, which checks where the link leads.
    const auto mapAgain = [&]() -> HANDLE {
        if (createRaceRetries >= 8)
            return FailHandle(ERROR_ACCESS_DENIED);
        ++createRaceRetries;
        const bool wasWhole = std::exchange(mapWholePath, true);
        HANDLE again = CreateFileW(fileName, desiredAccess, shareMode, security, disposition, flagsAndAttributes, templateFile);
        mapWholePath = wasWhole;
        --createRaceRetries;
        return again;
    };

    if (disposition == TRUNCATE_EXISTING && !wantsWrite)
        return FailHandle(ERROR_INVALID_PARAMETER);

    // A create tries the exclusive create first: a new file (the common case of an install) then needs no stat
    // beforehand. O_EXCL follows no link, so a link in the last place is met as existing, as the stat would.
    int createdFd = -1;
    if (mayCreate && mapping.readOnly) {
        struct stat there {};
        if (StatMapped(mapping, &there) != 0)
            return FailHandle(RefuseReadOnlyChange(fileName));
    } else if (mayCreate) {
        const int createFlags = O_CLOEXEC | O_CREAT | O_EXCL | (wantsWrite ? O_RDWR : O_RDONLY);
        if (!mapping.placeChecked) {
            // A new name in a kept folder is made at the folder's place with no link allowed on the way; whatever
            // stands in the way (the name exists after all, a link, a folder gone) takes the usual way, checked.
            createdFd = mapping.folder->CreateAtPlace(mapping.leaf, createFlags);
            if (createdFd < 0) {
                const bool wasChecked = std::exchange(mapCheckedFolder, true);
                HANDLE again = CreateFileW(fileName, desiredAccess, shareMode, security, disposition, flagsAndAttributes, templateFile);
                mapCheckedFolder = wasChecked;
                return again;
            }
        } else {
            createdFd = OpenMapped(mapping, createFlags);
        }
        if (createdFd < 0 && errno != EEXIST)
            return FailHandle(errno == ENOENT ? MissingFileError(host) : ErrorFromErrno(errno));
    }
    struct stat st {};
    const bool exists = createdFd < 0 && StatMapped(mapping, &st) == 0;
    if (exists && S_ISLNK(st.st_mode))
        return mapAgain();
    if (exists && S_ISDIR(st.st_mode)) {
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || wantsWrite || truncates)
            return FailHandle(ERROR_ACCESS_DENIED);
        if (disposition == CREATE_NEW)
            return FailHandle(ERROR_FILE_EXISTS);
    }
    if (exists && !S_ISDIR(st.st_mode)) {
        if (disposition == CREATE_NEW)
            return FailHandle(ERROR_FILE_EXISTS);
        const DWORD attributes = ReadDosAttributes(host, st);
        if ((attributes & FILE_ATTRIBUTE_READONLY) && (wantsWrite || truncates || (accessBits & kShareDelete) ||
                                                       (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)))
            return FailHandle(ERROR_ACCESS_DENIED);
        // Replacing a hidden or system file needs the same attributes in the request, as on Windows.
        const DWORD guarded = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if (disposition == CREATE_ALWAYS && (flagsAndAttributes & guarded) != guarded)
            return FailHandle(ERROR_ACCESS_DENIED);
    }
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
        return FailHandle(errno == ENOENT ? MissingFileError(host) : ErrorFromErrno(errno));

    auto file = std::make_shared<FileObject>();
    file->host = host;
    // Full, so that a later change of the current directory cannot move the name the close deletes.
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)
        file->windowsPath = FullWindowsPath(fileName);
    file->directory = exists && S_ISDIR(st.st_mode);
    // A name swapped for a FIFO or a device since the look would block this open or never end a read: the open
    // does not wait, and what it opened is looked at below.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (wantsWrite ? O_RDWR : O_RDONLY);
    if (file->directory)
        flags = O_CLOEXEC | O_RDONLY | O_DIRECTORY;
    else if (!exists)
        flags |= O_CREAT | O_EXCL;
    file->fd = createdFd >= 0 ? createdFd : OpenMapped(mapping, flags);
    if (file->fd >= 0 && !file->directory && createdFd < 0) {
        struct stat opened {};
        if (::fstat(file->fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(file->fd);
            file->fd = -1;
            return FailHandle(ERROR_ACCESS_DENIED);
        }
        ::fcntl(file->fd, F_SETFL, ::fcntl(file->fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (file->fd < 0) {
        const int e = errno;
        if (e == ELOOP && mapping.folder)
            return mapAgain();
        // Another process made the file between the look and the open: open it as the existing file it now is.
        if (e == EEXIST && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) && createRaceRetries < 8) {
            ++createRaceRetries;
            HANDLE again = CreateFileW(fileName, desiredAccess, shareMode, security, disposition, flagsAndAttributes, templateFile);
            --createRaceRetries;
            return again;
        }
        return FailHandle(e == ENOENT ? MissingFileError(host) : e == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(e));
    }
    if (!exists)
        NoteHostNameAdded(host);
    if (DWORD share = ClaimShareMode(file->fd, accessBits, shareMode, !exists); share != ERROR_SUCCESS) {
        // The new name goes again, through its folder only where the folder still lies where it was kept.
        const bool folderUsable = mapping.placeChecked || mapping.folder->StillInPlace();
        if (!exists && folderUsable && UnlinkMapped(mapping) == 0)
            NoteHostNameRemoved(host);
        return FailHandle(share);
    }
    if (truncates && exists && ::ftruncate(file->fd, 0) != 0)
        return FailHandle(ErrorFromErrno(errno));
    if (!exists || disposition == CREATE_ALWAYS) {
        DWORD attributes = (flagsAndAttributes & 0xFFFF) & ~(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_DIRECTORY);
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
        // Read-only takes effect for later opens; this handle keeps the rights it asked for. A new file that is
        // only "archive" and writable already reads back so without a stored value.
        struct stat made {};
        const bool plainNewFile =
            !exists && attributes == FILE_ATTRIBUTE_ARCHIVE &&
            (NewFilesComeWritable() || (::fstat(file->fd, &made) == 0 && (made.st_mode & S_IWUSR)));
        if (!plainNewFile)
            WriteDosAttributesOfOpenFile(file->fd, attributes);
    }
    file->canRead = (accessBits & kShareRead) != 0;
    file->canWrite = wantsWrite;
    file->appendOnly = (desiredAccess & FILE_APPEND_DATA) && !(desiredAccess & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL));
    // The kernel's append keeps whole writes of several processes apart; a seek before each write would not.
    if (file->appendOnly)
        ::fcntl(file->fd, F_SETFL, ::fcntl(file->fd, F_GETFL) | O_APPEND);
    file->canWriteAttributes = (desiredAccess & (FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL)) != 0;
    file->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    HANDLE handle = AddHandle(file);
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                          : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (read)
        *read = 0;
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (!file->canRead || file->directory)
        return Fail(ERROR_ACCESS_DENIED);
    DWORD total = 0;
    off_t offset = overlapped ? static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset) : -1;
    while (total < toRead) {
        const ssize_t n = offset >= 0 ? ::pread(file->fd, static_cast<char*>(buffer) + total, toRead - total, offset + total)
                                      : ::read(file->fd, static_cast<char*>(buffer) + total, toRead - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(ErrorFromErrno(errno));
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    if (read)
        *read = total;
    if (overlapped)
        overlapped->InternalHigh = total;
    if (overlapped && total == 0 && toRead > 0)
        return Fail(ERROR_HANDLE_EOF);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (written)
        *written = 0;
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (!file->canWrite || file->directory)
        return Fail(ERROR_ACCESS_DENIED);
    if (toWrite > 0 && !file->nullDevice && !win32::WriteFits())
        return Fail(ERROR_DISK_FULL);
    off_t offset = overlapped ? static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset) : -1;
    DWORD total = 0;
    while (total < toWrite) {
        const char* from = static_cast<const char*>(buffer) + total;
        const ssize_t n = offset >= 0 ? ::pwrite(file->fd, from, toWrite - total, offset + total)
                                      : ::write(file->fd, from, toWrite - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (written)
                *written = total;
            return Fail(ErrorFromErrno(errno));
        }
        total += static_cast<DWORD>(n);
    }
    if (written)
        *written = total;
    if (overlapped)
        overlapped->InternalHigh = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod)
{
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (moveMethod > FILE_END)
        return Fail(ERROR_INVALID_PARAMETER);
    // Only the base the move needs is read: a move from the start or a question for the position is one call.
    int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
        base = ::lseek(file->fd, 0, SEEK_CUR);
        if (base >= 0 && distance.QuadPart == 0) {
            if (newPosition)
                newPosition->QuadPart = base;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    } else if (moveMethod == FILE_END) {
        struct stat st {};
        base = ::fstat(file->fd, &st) == 0 ? st.st_size : 0;
    }
    const int64_t target = base + distance.QuadPart;
    if (target < 0)
        return Fail(ERROR_NEGATIVE_SEEK);
    if (::lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return Fail(ErrorFromErrno(errno));
    if (newPosition)
        newPosition->QuadPart = target;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod)
{
    LARGE_INTEGER move;
    move.QuadPart = distanceHigh ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                        static_cast<uint32_t>(distance))
                                 : static_cast<LONGLONG>(distance);
    LARGE_INTEGER result;
    if (!SetFilePointerEx(handle, move, &result, moveMethod))
        return INVALID_SET_FILE_POINTER;
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(result.QuadPart) >> 32);
    else if (result.QuadPart > 0xFFFFFFFFLL) {
        SetLastError(ERROR_INVALID_PARAMETER);  // the position does not fit the one word the caller can take
        return INVALID_SET_FILE_POINTER;
    }
    return static_cast<DWORD>(result.QuadPart);
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size)
{
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    struct stat st {};
    if (::fstat(file->fd, &st) != 0)
        return Fail(ErrorFromErrno(errno));
    size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return INVALID_FILE_SIZE;
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
}

BOOL SetEndOfFile(HANDLE handle)
{
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (!file->canWrite)
        return Fail(ERROR_ACCESS_DENIED);
    const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
    if (::ftruncate(file->fd, position) != 0)
        return Fail(ErrorFromErrno(errno));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle)
{
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (!file->canWrite)
        return Fail(ERROR_ACCESS_DENIED);
    if (::fsync(file->fd) != 0)
        return Fail(ErrorFromErrno(errno));
    return TRUE;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    struct stat st {};
    if (::fstat(file->fd, &st) != 0)
        return Fail(ErrorFromErrno(errno));
    if (creation)
        *creation = ToFileTime(CreationTicks(file->host, st));
    if (lastAccess)
        *lastAccess = ToFileTime(FileTimeFromTimespec(st.st_atim));
    if (lastWrite)
        *lastWrite = ToFileTime(FileTimeFromTimespec(st.st_mtim));
    return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (!file->canWriteAttributes)
        return Fail(ERROR_ACCESS_DENIED);
    struct timespec times[2];
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = times[1].tv_sec = 0;
    if (lastAccess)
        times[0] = TimespecFromFileTime(FromFileTime(*lastAccess));
    if (lastWrite)
        times[1] = TimespecFromFileTime(FromFileTime(*lastWrite));
    if ((lastAccess || lastWrite) && ::futimens(file->fd, times) != 0)
        return Fail(ErrorFromErrno(errno));
    if (creation && !StoreCreationTicks(file->fd, FromFileTime(*creation)))
        return Fail(ErrorFromErrno(errno));
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName)
{
    DWORD error = 0;
    const HostMapping mapping = ResolveFileMapping(fileName, &error, LastLink::Keep, FolderUse::Reuse, Access::Change);
    const std::string& host = mapping.host;
    if (host.empty())
        return Fail(error);
    DrivePlace place;
    if (DWORD refused = OpenPlaceOf(mapping, place))
        return Fail(refused);
    struct stat st {};
    if (::fstatat(place.Fd(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno == ENOENT ? MissingFileError(host) : ErrorFromErrno(errno));
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    if (IsReadOnlyFile(host))
        return Fail(ERROR_ACCESS_DENIED);
    if (ShareRefused(host, kShareDelete))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::unlinkat(place.Fd(), place.leaf.c_str(), 0) != 0)
        return Fail(ErrorFromErrno(errno));
    NoteHostNameRemoved(host);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security)
{
    DWORD error = 0;
    const HostMapping mapping = ResolveFileMapping(pathName, &error, LastLink::Follow, FolderUse::Reuse, Access::Change);
    const std::string& host = mapping.host;
    if (host.empty())
        return Fail(error);
    DrivePlace place;
    if (DWORD refused = OpenPlaceOf(mapping, place))
        return Fail(refused == ERROR_ACCESS_DENIED && mapping.host == mapping.volume.string() ? ERROR_ALREADY_EXISTS : refused);
    if (!win32::WriteFits())
        return Fail(ERROR_DISK_FULL);
    if (::mkdirat(place.Fd(), place.leaf.c_str(), 0777) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    NoteHostNameAdded(host);
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName)
{
    DWORD error = 0;
    const HostMapping mapping = ResolveFileMapping(pathName, &error, LastLink::Keep, FolderUse::Reuse, Access::Change);
    const std::string& host = mapping.host;
    if (host.empty())
        return Fail(error);
    DrivePlace place;
    if (DWORD refused = OpenPlaceOf(mapping, place))
        return Fail(refused);
    struct stat st {};
    if (::fstatat(place.Fd(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno == ENOENT ? MissingFileError(host) : ErrorFromErrno(errno));
    if (S_ISLNK(st.st_mode)) {
        // A link to a directory is removed as a directory, and what it points to stays.
        struct stat target {};
        if (::fstatat(place.Fd(), place.leaf.c_str(), &target, 0) != 0 || !S_ISDIR(target.st_mode))
            return Fail(ERROR_DIRECTORY);
        if (::unlinkat(place.Fd(), place.leaf.c_str(), 0) != 0)
            return Fail(ErrorFromErrno(errno));
        NoteHostNameRemoved(host);
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_DIRECTORY);
    if (ReadDosAttributes(host, st) & FILE_ATTRIBUTE_READONLY)
        return Fail(ERROR_ACCESS_DENIED);
    std::error_code ec;
    if (std::filesystem::equivalent(host, std::filesystem::current_path(ec), ec))
        return Fail(ERROR_SHARING_VIOLATION);  // the process's current directory is in use
    if (ShareRefused(host, kShareDelete))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::unlinkat(place.Fd(), place.leaf.c_str(), AT_REMOVEDIR) != 0)
        return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
    NoteHostNameRemoved(host);
    return TRUE;
}

UINT SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }
UINT GetErrorMode(void) { return g_errorMode.load(); }

}  // extern "C"
