/*
 * Opens and removes things on a mapped drive, working from a descriptor of the drive's root
 * folder. A mapping is first reduced to the names below its drive; openat2 then walks those names
 * with the root as its limit, and a plain open of the joined host path stands in once the kernel
 * has answered ENOSYS. Root descriptors are cached for the whole process under one mutex and
 * shared by reference count. OpenPlace yields the parent folder plus the last name, and tree
 * removal starts from that pair and goes down descriptor by descriptor.
 */
#include "platform/win32/drive_place.h"

#include "platform/win32/machine_log.h"
#include "platform/win32/open_folders.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

// Drives a process changes at once: C:, perhaps a share or two.
const size_t kMaxDriveRoots = 8;

// Set once and not cleared again, so later calls skip the system call that is known to fail.
std::atomic<bool> g_noOpenat2{false};      // the kernel answered ENOSYS
std::atomic<bool> g_forcedFallback{false};  // a test runs the fallback

// The device and inode tell whether the volume's path still leads to the folder that fd was opened
// on.
struct DriveRoot {
    std::string volume;
    dev_t device;
    ino_t inode;
    std::shared_ptr<PlaceFd> fd;
};

std::mutex& DriveRootsLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<DriveRoot>& DriveRoots()
{
    static auto* roots = new std::vector<DriveRoot>();  // lives past static destruction
    return *roots;
}

// The open root of a drive's folder; asked of the host each time, so that a folder made anew is opened anew.
std::shared_ptr<PlaceFd> DriveRootFd(const std::string& volume)
{
    struct stat now {};
    if (::stat(volume.c_str(), &now) != 0)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(DriveRootsLock());
        for (const DriveRoot& root : DriveRoots())
            if (root.volume == volume && root.device == now.st_dev && root.inode == now.st_ino)
                return root.fd;
    }
    // O_PATH gives a descriptor that only marks the folder's place, so opening it needs no read
    // permission on the folder.
    auto fd = std::make_shared<PlaceFd>(::open(volume.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat opened {};
    // The folder may be replaced between stat and open. Comparing device and inode again prevents
    // caching a descriptor under the identity of a different folder.
    if (fd->Get() < 0 || ::fstat(fd->Get(), &opened) != 0 || opened.st_dev != now.st_dev || opened.st_ino != now.st_ino)
        return nullptr;
    std::lock_guard<std::mutex> guard(DriveRootsLock());
    auto& roots = DriveRoots();
    // Drops entries for an earlier folder at the same path, and any that another thread added
    // while the lock was free.
    for (auto it = roots.begin(); it != roots.end();)
        it = it->volume == volume ? roots.erase(it) : it + 1;
    // Clearing the cache closes no descriptor still in use: each caller holds its own shared_ptr,
    // and the last one to go closes it.
    if (roots.size() >= kMaxDriveRoots)
        roots.clear();
    roots.push_back({volume, now.st_dev, now.st_ino, fd});
    return fd;
}

int Openat2InRoot(int root, const std::string& relative, int flags, mode_t mode)
{
    open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL when mode is nonzero without a creating flag, where open would
    // ignore it. O_TMPFILE consists of several bits, so all of them are compared.
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    // Absolute links and ".." are resolved as if root were "/", so the walk cannot climb above the
    // drive.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    // At most 17 attempts are made; after that the caller gets EAGAIN.
    for (int tries = 0;; ++tries) {
        const long fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
        // The kernel asks to try again when a rename elsewhere raced the walk.
        if (fd >= 0 || errno != EAGAIN || tries >= 16)
            return static_cast<int>(fd);
    }
}

// The names of the mapped path below its drive's folder (every link the mapping met resolved); false when the host
// path is not below it.
bool RelativeToDrive(const HostMapping& mapping, std::string& relative)
{
    if (mapping.linksResolved) {
        relative = mapping.belowDrive;
        return true;
    }
    const std::string volume = mapping.volume.string();
    if (mapping.host.compare(0, volume.size(), volume) != 0)
        return false;
    relative = mapping.host.substr(volume.size());
    // With the volume "/m/c", the host path "/m/cd/x" leaves "d/x" and is refused, while
    // "/m/c/a/b" leaves "/a/b" and becomes "a/b". A volume ending in a slash has already matched
    // the separator.
    if (!relative.empty() && relative.front() != '/' && volume.back() != '/')
        return false;  // a sibling whose name begins like the drive's folder
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    return true;
}

// Deeper than this is no tree the machine made.
const int kMaxTreeDepth = 4096;

// Returns 0 or an errno. A name that has vanished meanwhile counts as removed, so another process
// deleting the same tree causes no error.
int RemoveTreeAt(int folder, const std::string& name, int depth)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    // The status was taken without following links, so a link to a folder lands here and only the
    // link itself is removed.
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    if (depth >= kMaxTreeDepth)
        return ELOOP;
    // O_NOFOLLOW makes the open fail if the folder was swapped for a link since the status was
    // read.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first because close may change errno. Once fdopendir succeeds the stream owns fd,
        // and closedir closes it.
        const int error = errno;
        ::close(fd);
        return error;
    }
    // All names are collected before anything is deleted, since deleting entries during readdir
    // leaves it open which ones are still returned.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    int first = 0;
    // One failure does not stop the siblings from being removed; the first error is the one
    // reported.
    for (const std::string& inner : names)
        if (const int error = RemoveTreeAt(::dirfd(dir), inner, depth + 1); error && !first)
            first = error;
    ::closedir(dir);
    // The folder still holds something, and removing it would only replace the real cause with
    // ENOTEMPTY.
    if (first)
        return first;
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

void NoteNoOpenat2()
{
    // exchange lets just one thread write the log line, however many meet ENOSYS together.
    if (!g_noOpenat2.exchange(true))
        LogMachineEvent("the kernel lacks openat2: machine paths are checked before each call instead");
}

} // namespace

PlaceFd::~PlaceFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

PlaceFd& PlaceFd::operator=(PlaceFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
// nothing.
int PlaceFd::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool DrivePlacesConfined() { return !g_noOpenat2 && !g_forcedFallback; }

// Passing true only lifts the forced fallback; a kernel that has answered ENOSYS stays on it.
void SetDrivePlacesConfinedForTesting(bool confined) { g_forcedFallback = !confined; }

int OpenBelowDrive(const std::string& volume, const std::string& relative, int flags, mode_t mode)
{
    if (DrivePlacesConfined()) {
        const std::shared_ptr<PlaceFd> root = DriveRootFd(volume);
        if (!root)
            return -1;
        const int fd = Openat2InRoot(root->Get(), relative, flags, mode);
        // Errors other than ENOSYS are final; retrying them with plain open would walk the path
        // without the drive as its limit.
        if (fd >= 0 || errno != ENOSYS)
            return fd;
        NoteNoOpenat2();
    }
    const std::string host = relative.empty() ? volume : volume.back() == '/' ? volume + relative : volume + "/" + relative;
    return ::open(host.c_str(), flags | O_CLOEXEC, mode);
}

int OpenInDrive(const HostMapping& mapping, int flags, mode_t mode)
{
    std::string relative;
    if (!RelativeToDrive(mapping, relative)) {
        errno = EACCES;
        return -1;
    }
    return OpenBelowDrive(mapping.volume.string(), relative, flags, mode);
}

int OpenPlace(const HostMapping& mapping, DrivePlace& place)
{
    std::string relative;
    if (!RelativeToDrive(mapping, relative))
        return EACCES;
    const size_t slash = relative.find_last_of('/');
    // "a/b/c.txt" gives the leaf "c.txt" and the parent "a/b"; a bare "c.txt" has the empty
    // parent, which opens the drive's own folder.
    place.leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (place.leaf.empty())
        return EACCES;  // the drive's own folder is no name in a folder
    // The mapping's folder is reused only if it was checked and its leaf is the same name. Storing
    // it in kept holds the descriptor open for as long as place lives.
    if (mapping.folder && mapping.placeChecked && mapping.leaf == place.leaf) {
        place.kept = mapping.folder;
        place.fd = mapping.folder->Fd();
        return 0;
    }
    place.own = PlaceFd(OpenBelowDrive(mapping.volume.string(), slash == std::string::npos ? "" : relative.substr(0, slash),
                                       O_PATH | O_DIRECTORY));
    if (place.own.Get() < 0)
        return errno;
    place.fd = place.own.Get();
    return 0;
}

int RemoveTreeInDrive(const HostMapping& mapping)
{
    DrivePlace place;
    // A missing parent folder means the name is gone too, which counts as success.
    if (const int error = OpenPlace(mapping, place))
        return error == ENOENT ? 0 : error;
    return RemoveTreeAt(place.Fd(), place.leaf, 0);
}

} // namespace win32
