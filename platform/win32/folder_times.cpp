#include "platform/win32/folder_times.h"

#include "platform/win32/file_state.h"
#include "platform/win32/host_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

namespace win32 {

namespace {

// Local file systems that keep their own times; a network or user-space one may report another machine's, or
// times it cached.
bool KeepsItsOwnTimes(long type)
{
    return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC || type == TMPFS_MAGIC;
}

// Two changes of the folder's mode to what it already is, with a look at its times between them, inside one tick of
// the coarse clock: a file system that stamps changes by that tick leaves both change times alike. A tick that
// passes during the test says nothing, so the test is tried again.
bool TimesMoveAfterEachLook(int folder)
{
    struct statfs fileSystem {};
    if (::fstatfs(folder, &fileSystem) != 0 || !KeepsItsOwnTimes(static_cast<long>(fileSystem.f_type)))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        timespec before {}, after {};
        struct stat first {}, second {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
        // A mode change by a caller outside the folder's group would drop its set-group-id bit: such a root is left
        // as it is.
        if (::fstat(folder, &first) != 0 || (first.st_mode & S_ISGID) || ::fchmod(folder, first.st_mode & 07777) != 0 ||
            ::fstat(folder, &first) != 0 || ::fchmod(folder, first.st_mode & 07777) != 0 || ::fstat(folder, &second) != 0)
            return false;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &after);
        if (SameTime(before, after))
            return !SameTime(first.st_ctim, second.st_ctim);
    }
    return false;
}

struct ProvenDevice {
    std::string root;  // the machine root the proof was made on
    dev_t device = 0;
    bool moves = false;
};

} // namespace

bool ChangeTimesMoveAfterEachLook(dev_t device)
{
    static std::mutex lock;
    static ProvenDevice proven;
    const std::string root = MachineRoot().string();
    std::lock_guard<std::mutex> guard(lock);
    if (proven.root != root) {
        const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (folder < 0 || ::fstat(folder, &st) != 0) {
            if (folder >= 0)
                ::close(folder);
            return false;  // no root yet: asked again once there is one
        }
        proven = {root, st.st_dev, TimesMoveAfterEachLook(folder)};
        ::close(folder);
    }
    return proven.moves && proven.device == device;
}

} // namespace win32
