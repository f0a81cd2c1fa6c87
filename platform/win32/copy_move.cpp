/*
 * Copies and moves files for the Win32 entry points at the end, which pass the error code of
 * CopyOne or MoveOne to Result. CopyOne tries to clone the file, then to copy it inside the
 * kernel, then to read and write it, and removes the target when a write fails or the caller
 * cancels. MoveOne renames where it can; between volumes it runs CopyOne and then removes the
 * source. Moves delayed until reboot touch no file: they are added to a registry list that
 * PendingFileRenames reads back.
 */
#include "platform/win32/copy_move.h"
#include "platform/win32/folder_names.h"

#include "platform/win32/drive_place.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/file_system.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/path_api.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "platform/win32/write_faults.h"

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace win32 {
namespace {

// Closes a handle when leaving scope.
struct HandleCloser {
    // INVALID_HANDLE_VALUE means nothing is left to close; code that closes the handle early
    // stores it here to prevent a second close.
    HANDLE handle;
    ~HandleCloser()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

LARGE_INTEGER Large(int64_t value)
{
    LARGE_INTEGER v;
    v.QuadPart = value;
    return v;
}

DWORD CopyOne(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel, DWORD flags)
{
    if (!from || !to)
        return ERROR_INVALID_PARAMETER;
    // Opened before the target, so a source that cannot be opened leaves an existing target as it
    // was.
    HandleCloser source{CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (source.handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    const DWORD sourceAttributes = GetFileAttributesW(from);
    FILETIME created, accessed, written;
    GetFileTime(source.handle, &created, &accessed, &written);
    LARGE_INTEGER total;
    GetFileSizeEx(source.handle, &total);

    // The new file gets the source's attributes; read-only is set once the copy is written.
    const DWORD createAttributes = (sourceAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                                                         FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_ARCHIVE;
    HandleCloser target{CreateFileW(to, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    (flags & COPY_FILE_FAIL_IF_EXISTS) ? CREATE_NEW : CREATE_ALWAYS,
                                    createAttributes, nullptr)};
    if (target.handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? ERROR_FILE_EXISTS : GetLastError();

    // The target is closed before it is deleted, because its handle was opened without any
    // sharing. PROGRESS_STOP alone keeps the partial file.
    auto abandon = [&](DWORD progressAnswer) {
        CloseHandle(target.handle);
        target.handle = INVALID_HANDLE_VALUE;
        if (progressAnswer != PROGRESS_STOP)
            DeleteFileW(to);  // a cancelled copy leaves no partial file; a stopped one may be restarted
        return static_cast<DWORD>(ERROR_REQUEST_ABORTED);
    };
    // PROGRESS_QUIET drops the routine but lets the copy go on: later reports answer
    // PROGRESS_CONTINUE without calling out.
    auto report = [&](int64_t done, DWORD reason) -> DWORD {
        if (!progress)
            return PROGRESS_CONTINUE;
        const DWORD answer = progress(total, Large(done), total, Large(done), 1, reason, source.handle, target.handle, data);
        if (answer == PROGRESS_QUIET)
            progress = nullptr;
        return answer;
    };

    if (DWORD answer = report(0, CALLBACK_STREAM_SWITCH); answer == PROGRESS_CANCEL || answer == PROGRESS_STOP)
        return abandon(answer);
    // The bytes go from file to file inside the kernel: a copy that shares the source's blocks where the file system
    // has them (Btrfs, XFS), else copy_file_range, page cache to page cache. A caller that watches the copy sees it
    // chunk by chunk as before; an empty file, or one the kernel will not copy so, is read and written here.
    const int sourceFd = FileDescriptor(source.handle), targetFd = FileDescriptor(target.handle);
    const bool watched = progress || cancel;
    bool inKernel = sourceFd >= 0 && targetFd >= 0 && total.QuadPart > 0;
    int64_t done = 0;
    // The error is passed in already read, because closing and deleting the target may change the
    // last error or errno.
    auto failWrite = [&](DWORD error) {
        abandon(PROGRESS_CANCEL);
        return error;
    };
    // A clone puts the whole file in place in one step, with no chunks to report or cancel, so a
    // watched copy skips it. A refused clone is no error: done stays 0 and the loop below copies
    // the bytes.
    if (inKernel && !watched) {
        if (!WriteFits())
            return failWrite(ERROR_DISK_FULL);
        if (::ioctl(targetFd, FICLONE, sourceFd) == 0)
            done = total.QuadPart;
    }
    std::unique_ptr<char[]> buffer;
    // A cloned file is whole already.
    if (done == 0) {
        do {
            if (cancel && *cancel)
                return abandon(PROGRESS_CANCEL);
            DWORD read = 0, wrote = 0;
            if (inKernel) {
                if (!WriteFits())
                    return failWrite(ERROR_DISK_FULL);
                // Null offsets make the call use and move both files' own positions. So when the
                // kernel gives up after, say, 32 MiB, ReadFile and WriteFile carry on from that
                // byte and done needs no correction. Even the larger limit of 16 MiB fits the
                // DWORD that the count is cast to.
                const ssize_t n = ::copy_file_range(sourceFd, nullptr, targetFd, nullptr,
                                                    watched ? kCopyChunkBytes : kKernelCopyBytes, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
                    inKernel = false;
                    continue;
                }
                if (n < 0)
                    return failWrite(ErrorFromErrno(errno));
                if (n == 0) {  // a file that ends before its stated size, or one the host sizes as empty: read on here
                    inKernel = false;
                    continue;
                }
                read = static_cast<DWORD>(n);
            } else {
                // Unfilled: a small file touches only the pages its bytes land on.
                if (!buffer)
                    buffer = std::make_unique_for_overwrite<char[]>(kCopyChunkBytes);
                if (!ReadFile(source.handle, buffer.get(), kCopyChunkBytes, &read, nullptr))
                    return GetLastError();
                if (read && (!WriteFile(target.handle, buffer.get(), read, &wrote, nullptr) || wrote != read))
                    return failWrite(GetLastError());
            }
            done += read;
            // For an empty file read, done and the total are all 0: the loop is not left here, and
            // the caller still gets one chunk report.
            if (read == 0 && (done != 0 || total.QuadPart > 0))  // the file ended early: it shrank while copied
                break;
            if (DWORD answer = report(done, CALLBACK_CHUNK_FINISHED); answer == PROGRESS_CANCEL || answer == PROGRESS_STOP)
                return abandon(answer);
        } while (done < total.QuadPart);
    }

    // Set after the last write, which would change the write time again. The access time is left
    // alone.
    SetFileTime(target.handle, &created, nullptr, &written);
    CloseHandle(target.handle);
    target.handle = INVALID_HANDLE_VALUE;
    if (sourceAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(to, createAttributes | FILE_ATTRIBUTE_READONLY);
    return ERROR_SUCCESS;
}

// Gives 0 for a path without a drive, such as \\server\share, so two such paths count as one
// volume and a rename is tried first.
wchar_t DriveLetter(const std::wstring& fullPath)
{
    return fullPath.size() >= 2 && fullPath[1] == L':' ? static_cast<wchar_t>(std::towupper(fullPath[0])) : 0;
}

// The whole value is written anew: the old pairs are read back and the new one goes last, which
// keeps their order.
DWORD RecordPendingRename(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (!MachineSettings::Current().elevated)
        return ERROR_ACCESS_DENIED;
    std::vector<std::pair<std::wstring, std::wstring>> pending = PendingFileRenames();
    std::wstring target;
    if (to && *to)
        target = std::wstring((flags & MOVEFILE_REPLACE_EXISTING) ? L"!" : L"") + L"\\??\\" + FullWindowsPath(to);
    pending.emplace_back(L"\\??\\" + FullWindowsPath(from), target);
    std::wstring multi;
    for (const auto& [source, destination] : pending) {
        multi += source;
        multi += L'\0';
        multi += destination;
        multi += L'\0';
    }
    multi += L'\0';
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    status = RegSetValueExW(key, kPendingRenamesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                            static_cast<DWORD>(multi.size() * 2));
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}

DWORD MoveOne(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, LPVOID data, DWORD flags)
{
    if (!from)
        return ERROR_INVALID_PARAMETER;
    // Handled before the null check on the target, because a delayed move without a target means a
    // deletion at the next start.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (flags & MOVEFILE_COPY_ALLOWED)
            return ERROR_INVALID_PARAMETER;
        return RecordPendingRename(from, to, flags);
    }
    if (!to)
        return ERROR_INVALID_PARAMETER;
    DWORD error = 0;
    const HostMapping sourceMapping = ResolveFileMapping(from, &error, LastLink::Keep, FolderUse::Reuse, Access::Change);
    const std::string& source = sourceMapping.host;
    if (source.empty())
        return error;
    const HostMapping targetMapping = ResolveFileMapping(to, &error, LastLink::Keep, FolderUse::Reuse, Access::Change);
    const std::string& target = targetMapping.host;
    if (target.empty())
        return error;
    DrivePlace sourcePlace, targetPlace;
    // From here on stat, rename and unlink use the opened folder and the leaf name, so they act in
    // the same folder even if the path to it changes meanwhile.
    if (const int e = OpenPlace(sourceMapping, sourcePlace))
        return e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e);
    if (const int e = OpenPlace(targetMapping, targetPlace))
        return e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e);
    struct stat sourceStat {}, targetStat {};
    if (::fstatat(sourcePlace.Fd(), sourcePlace.leaf.c_str(), &sourceStat, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? MissingFileError(source) : ErrorFromErrno(errno);
    if (ShareRefused(source, kShareDelete))
        return ERROR_SHARING_VIOLATION;
    const bool targetExists =
        ::fstatat(targetPlace.Fd(), targetPlace.leaf.c_str(), &targetStat, AT_SYMLINK_NOFOLLOW) == 0;
    // Inode and device both match when the two names lead to one file. Nothing is replaced then,
    // so MOVEFILE_REPLACE_EXISTING is not needed.
    const bool sameFile = targetExists && targetStat.st_ino == sourceStat.st_ino && targetStat.st_dev == sourceStat.st_dev;
    if (targetExists && !sameFile) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return ERROR_ALREADY_EXISTS;
        if (S_ISDIR(targetStat.st_mode) || S_ISDIR(sourceStat.st_mode))
            return ERROR_ACCESS_DENIED;
        if (ReadDosAttributes(target, targetStat) & FILE_ATTRIBUTE_READONLY)
            return ERROR_ACCESS_DENIED;
        if (ShareRefused(target, kShareDelete))
            return ERROR_SHARING_VIOLATION;
    }
    // Another drive is another volume, even when both folders share a host file system.
    const std::wstring fullFrom = FullWindowsPath(from), fullTo = FullWindowsPath(to);
    bool crossVolume = DriveLetter(fullFrom) != DriveLetter(fullTo);
    if (!crossVolume) {
        if (::renameat(sourcePlace.Fd(), sourcePlace.leaf.c_str(), targetPlace.Fd(), targetPlace.leaf.c_str()) == 0) {
            NoteHostNameRemoved(source);
            NoteHostNameAdded(target);
            return ERROR_SUCCESS;
        }
        if (errno != EXDEV)
            return ErrorFromErrno(errno);
        // One drive letter can span two host file systems; the move then follows the same rules as
        // one between drives.
        crossVolume = true;
    }
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(sourceStat.st_mode))
        return ERROR_NOT_SAME_DEVICE;
    // Windows refuses CREATE_ALWAYS on a hidden or system file when the new attributes lack those
    // bits, so the old target is made normal first. A read-only target was turned away above.
    if (targetExists && !sameFile && !S_ISLNK(targetStat.st_mode)) {
        const PlaceFd targetFile(::openat(targetPlace.Fd(), targetPlace.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (targetFile.Get() >= 0)
            WriteDosAttributesOfOpenFile(targetFile.Get(), FILE_ATTRIBUTE_NORMAL);
    }
    // Flags of 0 let the copy overwrite a target, whose replacement was checked above. A failed or
    // cancelled copy returns here, so the source is removed only after its copy is complete.
    if (DWORD copied = CopyOne(from, to, progress, data, nullptr, 0); copied != ERROR_SUCCESS)
        return copied;
    // The moved file may be read-only: its source goes like a rename, whatever its attributes.
    if (::unlinkat(sourcePlace.Fd(), sourcePlace.leaf.c_str(), 0) != 0)
        return ErrorFromErrno(errno);
    NoteHostNameRemoved(source);
    return ERROR_SUCCESS;
}

// Success sets the last error too, to ERROR_SUCCESS, so an older error does not remain.
BOOL Result(DWORD error)
{
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

} // namespace

std::vector<std::pair<std::wstring, std::wstring>> PendingFileRenames()
{
    std::vector<std::pair<std::wstring, std::wstring>> pending;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return pending;
    DWORD size = 0;
    std::vector<wchar_t> text;
    if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        text.resize(size / 2 + 1);
        if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) !=
            ERROR_SUCCESS)
            text.clear();
        else
            text.resize(size / 2);
    }
    RegCloseKey(key);
    std::vector<std::wstring> strings;
    size_t start = 0;
    // A list holding one deletion of A splits into A, an empty target and the closing empty
    // string. The pair loop below takes the first two and stops at i = 2, since 3 < 3 fails.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\0') {
            strings.emplace_back(text.data() + start, i - start);
            start = i + 1;
        }
    }
    // Pairs: a source and its target; the empty string that ends the list has no partner.
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
        pending.emplace_back(strings[i], strings[i + 1]);
    return pending;
}

} // namespace win32

using namespace win32;

extern "C" {

BOOL CopyFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progressRoutine, LPVOID data,
                 LPBOOL cancel, DWORD copyFlags)
{
    return Result(CopyOne(existingFileName, newFileName, progressRoutine, data, cancel, copyFlags));
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists)
{
    return Result(CopyOne(existingFileName, newFileName, nullptr, nullptr, nullptr,
                          failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0));
}

// A move has no cancel flag: the progress routine's answer can stop it, and a plain rename never
// calls that routine.
BOOL MoveFileWithProgressW(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progressRoutine,
                           LPVOID data, DWORD flags)
{
    return Result(MoveOne(existingFileName, newFileName, progressRoutine, data, flags));
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags)
{
    return Result(MoveOne(existingFileName, newFileName, nullptr, nullptr, flags));
}

// Without MOVEFILE_REPLACE_EXISTING another file at the target gives ERROR_ALREADY_EXISTS; a file
// may still go to another drive by copying.
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName)
{
    return Result(MoveOne(existingFileName, newFileName, nullptr, nullptr, MOVEFILE_COPY_ALLOWED));
}

}  // extern "C"
