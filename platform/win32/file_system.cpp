/*
 * Carries Windows file semantics on a host file system: mapped paths and their errors, DOS
 * attributes, file times and share modes. Attributes and creation times are kept in extended
 * attributes, with permission bits and host times filling in where nothing is stored. Share modes
 * become read locks on six bytes far past any content, which every opener tests before adding its
 * own. An open is expected to turn its access mask into share bits with AccessShareBits and then
 * pass them to ClaimShareMode on the new descriptor, whose open file description holds the claim
 * until it is closed.
 */
#include "platform/win32/file_system.h"

#include "platform/win32/host_path.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/win32/file_attributes.h"
#include "platform/win32/clock.h"
#include "platform/win32/file_api.h"

namespace win32 {
namespace {

// Holds the settable bits as decimal text, while the creation time below is the raw eight bytes of
// an int64_t.
const char kAttributesName[] = "user.kovo.dosattributes";
const char kCreatedName[] = "user.kovo.created";
// The bits that are stored. DIRECTORY and NORMAL are worked out on reading, so they are masked off
// both when storing and when decoding.
const DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Share-mode locks live far beyond any real file content: one byte per access kind and one per refusal. Their order
// (deny read, write, deny write, deny delete, read, delete) puts what the common opens take side by side, so that
// writing alone, reading and writing while sharing reads, and reading while sharing reads each take one range.
const off_t kLockBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
// Bytes from kLockBase: 1 for writing, 4 for reading, 5 for deleting. DenyByte fills the gaps with
// 0, 2 and 3, so the six never coincide.
off_t AccessByte(DWORD bit) { return kLockBase + (bit == kShareRead ? 4 : bit == kShareWrite ? 1 : 5); }
off_t DenyByte(DWORD bit) { return kLockBase + (bit == kShareRead ? 0 : bit == kShareWrite ? 2 : 3); }

// Probes with a write lock because that conflicts with a read lock too, so any other description's
// lock on the byte shows. Locks of fd's own description do not count. A failed probe reads as not
// held.
bool Held(int fd, off_t byte)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = byte;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

// Read locks are shared, so several handles can mark the same byte at once; the mark is seen by
// Held, not by a refused lock.
bool Take(int fd, off_t byte, off_t count)
{
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = count;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Keeps the threads of this process from mixing their tests and claims: two opens that exclude
// each other could otherwise both test before either had locked.
std::mutex& ShareLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

// An empty host in the result means failure, with *error set; otherwise *error is left as it was.
// A mapping that has a host may still carry an absent code, which the caller has to check.
HostMapping ResolveFileMapping(const wchar_t* windowsPath, DWORD* error, LastLink last, FolderUse use, Access access)
{
    if (!windowsPath || !*windowsPath) {
        *error = ERROR_PATH_NOT_FOUND;
        return {};
    }
    HostMapping mapping = MapToHost(windowsPath, last, use, access);
    if (mapping.host.empty())
        *error = mapping.error ? mapping.error : ERROR_PATH_NOT_FOUND;
    return mapping;
}

std::string ResolveFilePath(const wchar_t* windowsPath, DWORD* error, LastLink last, Access access)
{
    return std::move(ResolveFileMapping(windowsPath, error, last, FolderUse::Reuse, access).host);
}

// Windows tells a missing file from a missing folder, where the host gives ENOENT for both. For
// /a/b/c.txt the answer is ERROR_FILE_NOT_FOUND if /a/b is a directory, else ERROR_PATH_NOT_FOUND.
// The ec overload keeps a failed look from throwing.
DWORD MissingFileError(const std::string& hostPath)
{
    std::error_code ec;
    const auto parent = std::filesystem::path(hostPath).parent_path();
    return parent.empty() || std::filesystem::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// ENOENT alone cannot say whether the folder exists; callers that have the path use
// MissingFileError for it instead.
DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_GEN_FAILURE;
    }
}

namespace {

// The attributes a file reads as, from its stored value (`text`, `n` bytes as the xattr read gave them) and status.
DWORD DosAttributesOf(const char* text, ssize_t n, const struct stat& st)
{
    // A missing or unreadable value (n of 0 or less) falls back to ARCHIVE for files and nothing
    // for directories. Stored "34" gives HIDDEN | ARCHIVE, 0x22; if host tools have removed all
    // write bits, it reads as 0x23.
    DWORD stored = n > 0 ? static_cast<DWORD>(std::strtoul(text, nullptr, 10)) & kSettable
                         : (S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE);
    if (!S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0)
        stored |= FILE_ATTRIBUTE_READONLY;
    if (S_ISDIR(st.st_mode))
        return stored | FILE_ATTRIBUTE_DIRECTORY;
    return stored ? stored : FILE_ATTRIBUTE_NORMAL;
}

} // namespace

DWORD ReadDosAttributes(const std::string& hostPath, const struct stat& st)
{
    // One byte is held back so the text stays terminated for strtoul. The largest value stored is
    // 0x3127, "12583", which fits easily.
    char text[16] = {};
    return DosAttributesOf(text, ::getxattr(hostPath.c_str(), kAttributesName, text, sizeof text - 1), st);
}

DWORD ReadDosAttributesOfOpenFile(int fd, const struct stat& st)
{
    char text[16] = {};
    return DosAttributesOf(text, ::fgetxattr(fd, kAttributesName, text, sizeof text - 1), st);
}

bool WriteDosAttributes(const std::string& hostPath, DWORD attributes)
{
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && WriteDosAttributes(hostPath, attributes, st);
}

// st must be the current status of the same file, since it decides whether the mode changes.
// Failing to store the extended attribute is only logged, but failing to change the permission
// bits fails the call.
bool WriteDosAttributes(const std::string& hostPath, DWORD attributes, const struct stat& st)
{
    const DWORD kept = attributes & kSettable;
    // A writable file with nothing stored already reads back as only "archive": looking costs half of storing.
    if (kept == FILE_ATTRIBUTE_ARCHIVE && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR)) {
        // Only ENODATA proves that nothing is stored; after any other outcome the value is
        // written.
        char stored[16];
        if (::getxattr(hostPath.c_str(), kAttributesName, stored, sizeof stored) < 0 && errno == ENODATA)
            return true;
    }
    const std::string text = std::to_string(kept);
    if (::setxattr(hostPath.c_str(), kAttributesName, text.data(), text.size(), 0) != 0) {
        LogMachineEvent("file attributes of " + hostPath + " kept only as permission bits: " + std::strerror(errno));
    }
    // Directories keep their mode, as their write bits govern creating and deleting entries. For
    // files, 0664 becomes 0444 when read-only is set and 0644 when it is cleared, because only the
    // owner's write bit is given back.
    if (!S_ISDIR(st.st_mode)) {
        // The host's own permission bits say read-only too, so host tools see it.
        const mode_t mode = (kept & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~0222) : (st.st_mode | S_IWUSR);
        if ((mode & 07777) != (st.st_mode & 07777) && ::chmod(hostPath.c_str(), mode & 07777) != 0)
            return false;
    }
    return true;
}

bool WriteDosAttributesOfOpenFile(int fd, DWORD attributes)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && WriteDosAttributesOfOpenFile(fd, attributes, st);
}

// Going through a path also serves descriptors opened with O_PATH, on which fsetxattr and fchmod
// fail.
bool WriteDosAttributesOfOpenFile(int fd, DWORD attributes, const struct stat& st)
{
    // The descriptor's own name in /proc reaches the very file it was opened on, whatever its path holds now.
    return WriteDosAttributes("/proc/self/fd/" + std::to_string(fd), attributes, st);
}

bool IsReadOnlyFile(const std::string& hostPath)
{
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0)
        return false;
    return (ReadDosAttributes(hostPath, st) & FILE_ATTRIBUTE_READONLY) != 0;
}

// Counts ticks of 100 ns, dropping what is finer. 1.5 seconds past the Unix epoch is 15000000 +
// kFileTimeUnixEpoch.
int64_t FileTimeFromTimespec(const struct timespec& ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kFileTimeUnixEpoch;
}

struct timespec TimespecFromFileTime(int64_t ticks)
{
    const int64_t since = ticks - kFileTimeUnixEpoch;
    int64_t sec = since / 10000000;
    int64_t rest = since % 10000000;
    // Division rounds toward zero, but tv_nsec must not be negative. One tick before the Unix
    // epoch gives sec 0 and rest -1, which becomes sec -1 and 999999900 ns.
    if (rest < 0) {
        rest += 10000000;
        --sec;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

FILETIME ToFileTime(int64_t ticks)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

int64_t FromFileTime(const FILETIME& ft)
{
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Prefers the time stored by StoreCreationTicks, then the host's birth time, then the last status
// change. A stored value of any other size than eight bytes is ignored, and the statx mask is
// tested because not every file system records a birth time.
int64_t CreationTicks(const std::string& hostPath, const struct stat& st)
{
    int64_t ticks = 0;
    if (::getxattr(hostPath.c_str(), kCreatedName, &ticks, sizeof ticks) == sizeof ticks)
        return ticks;
    struct statx sx {};
    if (::statx(AT_FDCWD, hostPath.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts {};
        ts.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
        ts.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
        return FileTimeFromTimespec(ts);
    }
    return FileTimeFromTimespec(st.st_ctim);
}

// The host has no call to set a birth time, so a chosen creation time is kept beside the file. On
// failure errno holds the reason.
bool StoreCreationTicks(int fd, int64_t ticks)
{
    return ::fsetxattr(fd, kCreatedName, &ticks, sizeof ticks, 0) == 0;
}

// Executing counts as reading. A mask with none of these rights, such as FILE_READ_ATTRIBUTES
// alone, gives 0, and no other handle's share mode can then refuse it.
DWORD AccessShareBits(DWORD access)
{
    DWORD bits = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE))
        bits |= kShareRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
        bits |= kShareWrite;
    if (access & (GENERIC_ALL | DELETE))
        bits |= kShareDelete;
    return bits;
}

// Tests both directions before locking anything, so a refused open leaves no claim behind. Nothing
// here unlocks: the claim lasts as long as fd's open file description.
DWORD ClaimShareMode(int fd, DWORD accessBits, DWORD shareMode, bool created)
{
    std::lock_guard<std::mutex> guard(ShareLock());
    // A file this call has just made cannot yet hold anyone else's claim.
    for (DWORD bit : {kShareRead, kShareWrite, kShareDelete}) {
        if (created)
            break;
        if ((accessBits & bit) && Held(fd, DenyByte(bit)))
            return ERROR_SHARING_VIOLATION;  // someone refuses what we want to do
        if (!(shareMode & bit) && Held(fd, AccessByte(bit)))
            return ERROR_SHARING_VIOLATION;  // we refuse what someone already does
    }
    // Reading while sharing reads wants byte 4 for the access and bytes 2 and 3 to deny writing
    // and deleting, so the loop below makes one Take of three bytes from kLockBase + 2.
    bool wanted[6] = {};
    for (DWORD bit : {kShareRead, kShareWrite, kShareDelete}) {
        if (accessBits & bit)
            wanted[AccessByte(bit) - kLockBase] = true;
        if (!(shareMode & bit))
            wanted[DenyByte(bit) - kLockBase] = true;
    }
    // Neighbouring bytes are taken as one range: the same locks in fewer calls.
    for (int first = 0; first < 6;) {
        if (!wanted[first]) {
            ++first;
            continue;
        }
        int end = first;
        while (end < 6 && wanted[end])
            ++end;
        // A lock that cannot be taken is logged and does not fail the open.
        if (!Take(fd, kLockBase + first, end - first))
            LogMachineEvent(std::string("share-mode lock not taken: ") + std::strerror(errno));
        first = end;
    }
    return ERROR_SUCCESS;
}

// Asks whether another handle's share mode forbids this access, without leaving a claim. The fresh
// open has its own description, so claims of this process's handles are seen as well. A file that
// cannot be opened counts as not refused.
bool ShareRefused(const std::string& hostPath, DWORD accessBits)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool refused = false;
    {
        std::lock_guard<std::mutex> guard(ShareLock());
        for (DWORD bit : {kShareRead, kShareWrite, kShareDelete})
            if ((accessBits & bit) && Held(fd, DenyByte(bit)))
                refused = true;
    }
    ::close(fd);
    return refused;
}

} // namespace win32
