#include "platform/win32/folder_removal.h"

#include "platform/win32/folder_names.h"
#include "platform/win32/host_path.h"
#include "platform/win32/per_process.h"
#include "platform/win32/thread_placement.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace win32 {
namespace {

// Where folders wait for their removal: beside drive C:, on the same disk, where no Windows path leads.
constexpr const char kAsideFolder[] = "removing";

bool EmptyFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(listing);
    return empty;
}

// Folders other processes moved aside and a kill kept them from removing: each is empty and waits only for its
// removal, whoever makes it (a live owner's own rmdir then finds it gone).
void QueueLeftAside(const std::string& aside, std::deque<std::string>& queue)
{
    DIR* listing = ::opendir(aside.c_str());
    if (!listing)
        return;
    const std::string ours = std::to_string(::getpid()) + "-";
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && std::strncmp(name, ours.c_str(), ours.size()) != 0)
            queue.push_back(aside + "/" + name);
    }
    ::closedir(listing);
}

class FolderRemovals {
public:
    bool Remove(const std::string& folder)
    {
        const std::string aside = (MachineRoot() / kAsideFolder).string();
        std::lock_guard<std::mutex> guard(lock_);
        if (!lookedThrough_.count(aside)) {
            if (::mkdir(aside.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
            QueueLeftAside(aside, queue_);
            lookedThrough_.insert(aside);
        }
        const std::string moved = aside + "/" + std::to_string(::getpid()) + "-" + std::to_string(made_++);
        if (!EmptyFolder(folder) || ::rename(folder.c_str(), moved.c_str()) != 0)
            return false;
        NoteHostNameRemoved(folder);
        queue_.push_back(moved);
        if (!running_) {
            if (worker_.joinable())
                worker_.join();  // it has left its loop
            running_ = true;
            worker_ = std::thread([this] { Work(); });
            KeepOffCallersCpu(worker_);
        }
        changed_.notify_all();
        return true;
    }

    void Finish()
    {
        std::thread worker;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ending_ = true;
            worker = std::move(worker_);
        }
        changed_.notify_all();
        if (worker.joinable())
            worker.join();
    }

private:
    // Parked while there is nothing to remove, until the process ends; from then on a worker leaves when it has
    // made every removal.
    void Work()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return !queue_.empty() || ending_; });
            if (queue_.empty()) {
                running_ = false;
                return;
            }
            const std::string folder = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            ::rmdir(folder.c_str());
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::set<std::string> lookedThrough_;  // the folders aside, per machine root, looked through for older ones
    std::thread worker_;
    bool running_ = false;
    bool ending_ = false;
    unsigned made_ = 0;

public:
    FolderRemovals* forkedFrom = nullptr;  // in a forked child: the parent's removals
};

FolderRemovals& Removals()
{
    return PerProcess<FolderRemovals>(FinishFolderRemovals);
}

}  // namespace

bool RemoveEmptyFolderSoon(const std::wstring& windowsPath)
{
    const std::string host = ToHostPathForChange(windowsPath);
    return !host.empty() && Removals().Remove(host);
}

void FinishFolderRemovals()
{
    if (FolderRemovals* removals = PerProcessSlot<FolderRemovals>().load())
        removals->Finish();
}

}  // namespace win32
