// What the file stand-ins share: Windows path to host path with the Windows errors, errno to Win32 codes,
// DOS attributes and creation times kept beside the host's metadata, FILETIME conversion, and share-mode
// locks between handles.
#pragma once

#include "platform/win32/path_mapping.h"
#include "platform/win32/windows_types.h"

#include <string>
#include <sys/stat.h>

namespace win32 {

// Host path of a Windows path by the one mapping (path_mapping.h); empty with *error set for text that names
// no file of this machine (unmapped drive, characters Windows refuses in names, a way out of its drive).
std::string ResolveFilePath(const wchar_t* windowsPath, DWORD* error, LastLink last = LastLink::Follow,
                            Access access = Access::Read);
// The whole mapping, for a call that acts through the open folder when the mapping has one (path_mapping.h).
HostMapping ResolveFileMapping(const wchar_t* windowsPath, DWORD* error, LastLink last, FolderUse use,
                               Access access = Access::Read);

// ERROR_FILE_NOT_FOUND when the folder of a missing host path exists, else ERROR_PATH_NOT_FOUND.
DWORD MissingFileError(const std::string& hostPath);
DWORD ErrorFromErrno(int error);

// DOS attributes of an existing host file (FILE_ATTRIBUTE_NORMAL when none are set; directories have
// FILE_ATTRIBUTE_DIRECTORY). Read-only is also what a file without write permission bits is.
DWORD ReadDosAttributes(const std::string& hostPath, const struct stat& st);
// The same through a descriptor of the file (not O_PATH: the stored value is read through it).
DWORD ReadDosAttributesOfOpenFile(int fd, const struct stat& st);
// Keeps the settable bits (read-only, hidden, system, archive, temporary, offline, not-indexed).
bool WriteDosAttributes(const std::string& hostPath, DWORD attributes);
// The same for a file whose status the caller has just read.
bool WriteDosAttributes(const std::string& hostPath, DWORD attributes, const struct stat& st);
// The same through a descriptor of the file (O_PATH will do), so that no link swapped in since the open is followed.
bool WriteDosAttributesOfOpenFile(int fd, DWORD attributes);
// The same for a descriptor whose status the caller has just read.
bool WriteDosAttributesOfOpenFile(int fd, DWORD attributes, const struct stat& st);
bool IsReadOnlyFile(const std::string& hostPath);

int64_t FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(int64_t ticks);
FILETIME ToFileTime(int64_t ticks);
int64_t FromFileTime(const FILETIME& ft);
// Creation time: the one SetFileTime kept, else the host's birth time, else the last change.
int64_t CreationTicks(const std::string& hostPath, const struct stat& st);
bool StoreCreationTicks(int fd, int64_t ticks);

// Share modes between open descriptors of one file, in this and every other process. Access bits are
// FILE_SHARE_READ/WRITE/DELETE-style: 1 read, 2 write, 4 delete.
enum ShareBits : DWORD { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };
DWORD AccessShareBits(DWORD desiredAccess);
// Checks the new descriptor against all others and, when it fits, records its access and share mode on it
// (`created`: the call has just made the file, so there is nothing to check against).
// Returns ERROR_SUCCESS or ERROR_SHARING_VIOLATION.
DWORD ClaimShareMode(int fd, DWORD accessBits, DWORD shareMode, bool created = false);
// Whether some open handle of the file refuses the given access to others (e.g. deletion).
bool ShareRefused(const std::string& hostPath, DWORD accessBits);

} // namespace win32
