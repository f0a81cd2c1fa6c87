// Descriptors found through /proc/self/fd and matched by device and inode, so that a file renamed or
// removed since still counts as the one that was opened.
#include "platform/installer/libmsi_descriptors.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace msi_service {
namespace {

// libmsi opens and commits one at a time, so that a descriptor another database opens on the same file
// meanwhile is never taken for ours.
std::mutex watchMutex;

using FileId = std::pair<unsigned long long, unsigned long long>;

std::set<std::pair<int, FileId>> DescriptorsOn(const std::set<FileId>& files)
{
    std::set<std::pair<int, FileId>> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return found;
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info {};
        if (*entry->d_name == '\0' || *end != '\0' || fd == own || ::fstat(static_cast<int>(fd), &info) != 0)
            continue;
        FileId id{info.st_dev, info.st_ino};
        if (files.count(id))
            found.emplace(static_cast<int>(fd), id);
    }
    ::closedir(dir);
    return found;
}

std::set<FileId> FilesAt(const std::vector<std::string>& paths)
{
    std::set<FileId> files;
    for (const auto& path : paths) {
        struct stat info {};
        if (!path.empty() && ::stat(path.c_str(), &info) == 0)
            files.insert({info.st_dev, info.st_ino});
    }
    return files;
}

} // namespace

void LibmsiDescriptors::Watch(const std::vector<std::string>& paths, const std::function<void()>& call)
{
    std::lock_guard lock(watchMutex);
    std::set<FileId> before = FilesAt(paths);
    auto open = DescriptorsOn(before);
    call();
    std::set<FileId> files = FilesAt(paths);
    files.insert(before.begin(), before.end());
    for (const auto& [fd, id] : DescriptorsOn(files))
        if (!open.count({fd, id}))
            noted_.push_back({fd, id.first, id.second});
}

void LibmsiDescriptors::Release(const std::function<void()>& release)
{
    // Under the lock no other database can be handed a number libmsi gave back while releasing.
    std::lock_guard lock(watchMutex);
    release();
    for (const Noted& noted : noted_) {
        struct stat info {};
        if (::fstat(noted.fd, &info) == 0 && info.st_dev == noted.device && info.st_ino == noted.inode)
            ::close(noted.fd);
    }
    noted_.clear();
}

} // namespace msi_service
