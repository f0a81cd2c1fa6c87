#include "platform/win32/open_folders.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace win32 {

namespace {

// More folders than this are dropped all at once: an install or an extraction fills a handful.
const size_t kMaxOpenFolders = 32;

struct OpenFolderSlot {
    std::shared_ptr<const OpenHostFolder> folder;  // null: asked for once, not opened yet
};

std::mutex& OpenFoldersLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<std::string, OpenFolderSlot>& OpenFolders()
{
    static auto* folders = new std::unordered_map<std::string, OpenFolderSlot>();  // lives past static destruction
    return *folders;
}

// The process's own descriptor folder, kept open: naming a descriptor through it spares walking /proc/self each
// time. A forked child opens its own, since the one it inherits still lists its parent's descriptors; the fork
// says so, which spares asking for the process id on every use.
std::atomic<bool> g_descriptorFolderInherited{false};

int OwnDescriptorFolder()
{
    static std::mutex lock;
    static int folder = -1;
    static std::once_flag watchForks;
    std::call_once(watchForks, [] { ::pthread_atfork(nullptr, nullptr, [] { g_descriptorFolderInherited = true; }); });
    std::lock_guard<std::mutex> guard(lock);
    if (folder < 0 || g_descriptorFolderInherited.exchange(false)) {
        if (folder >= 0)
            ::close(folder);
        folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return folder;
}

} // namespace

OpenHostFolder::OpenHostFolder(int fd, std::string host, std::string canonical)
    : fd_(fd), host_(std::move(host)), canonical_(std::move(canonical)), procLink_("/proc/self/fd/" + std::to_string(fd)),
      fdName_(std::to_string(fd))
{
}

OpenHostFolder::~OpenHostFolder() { ::close(fd_); }

bool OpenHostFolder::StillInPlace() const
{
    // The kernel names an open folder by where it lies now: moved, it names the new place; removed, it adds
    // " (deleted)". Either way the name no longer matches.
    char at[PATH_MAX];
    const int descriptors = OwnDescriptorFolder();
    const ssize_t length = descriptors >= 0 ? ::readlinkat(descriptors, fdName_.c_str(), at, sizeof at)
                                            : ::readlink(procLink_.c_str(), at, sizeof at);
    return length > 0 && static_cast<size_t>(length) < sizeof at &&
           canonical_.compare(0, std::string::npos, at, static_cast<size_t>(length)) == 0;
}

int OpenHostFolder::CreateAtPlace(const std::string& leaf, int flags) const
{
#ifdef SYS_openat2
    const std::string path = canonical_ + "/" + leaf;
    open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = 0666;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
#else
    (void)leaf;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

std::shared_ptr<const OpenHostFolder> FindOpenFolder(const std::string& key, bool checkPlace)
{
    std::shared_ptr<const OpenHostFolder> folder;
    {
        std::lock_guard<std::mutex> guard(OpenFoldersLock());
        const auto found = OpenFolders().find(key);
        if (found == OpenFolders().end() || !found->second.folder)
            return nullptr;
        folder = found->second.folder;
    }
    if (!checkPlace || folder->StillInPlace())
        return folder;
    std::lock_guard<std::mutex> guard(OpenFoldersLock());
    const auto found = OpenFolders().find(key);
    if (found != OpenFolders().end() && found->second.folder == folder)
        OpenFolders().erase(found);
    return nullptr;
}

std::shared_ptr<const OpenHostFolder> KeepOpenFolder(const std::string& key, const std::string& host,
                                                     const std::function<std::string()>& canonical)
{
    {
        std::lock_guard<std::mutex> guard(OpenFoldersLock());
        auto& folders = OpenFolders();
        const auto found = folders.find(key);
        if (found == folders.end()) {
            if (folders.size() >= kMaxOpenFolders)
                folders.clear();
            folders.emplace(key, OpenFolderSlot{});
            return nullptr;
        }
    }
    const std::string place = canonical();
    if (place.empty())
        return nullptr;
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto folder = std::make_shared<const OpenHostFolder>(fd, host, place);
    // The open followed the path again: what it reached must be the folder the walk saw, where the walk saw it.
    if (!folder->StillInPlace())
        return nullptr;
    std::lock_guard<std::mutex> guard(OpenFoldersLock());
    auto& folders = OpenFolders();
    if (folders.size() >= kMaxOpenFolders && folders.find(key) == folders.end())
        folders.clear();
    folders[key].folder = folder;
    return folder;
}

} // namespace win32
