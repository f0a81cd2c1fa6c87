#include "platform/win32/new_store_file.h"

#include "platform/win32/per_process.h"
#include "platform/win32/store_image.h"
#include "platform/win32/thread_placement.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <list>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace win32 {

namespace {

// A whole file's bytes on the disk.
bool SyncedToDisk(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced;
}

uint32_t BigEndian(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// Every page of the file is in its log too, as the frames' headers say: the build's file was empty, so what it
// wrote it wrote through the log, unless the builder wrote before turning to the log.
bool WholeInLog(sqlite3* db, const std::string& log)
{
    int frames = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_FULL, &frames, &copied) != SQLITE_OK ||
        frames != copied || frames <= 0)
        return false;
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char header[32];
    std::vector<uint32_t> logged;
    if (::pread(fd, header, sizeof header, 0) == sizeof header) {
        const uint32_t size = BigEndian(header + 8);
        const off_t pageSize = size == 1 ? 65536 : size;
        for (off_t frame = 0; frame < frames; ++frame) {
            if (::pread(fd, header, 8, 32 + frame * (24 + pageSize)) != 8)
                break;
            logged.push_back(BigEndian(header));
        }
    }
    ::close(fd);
    // The last frame ends the build's transaction and gives the file's size in pages.
    const uint32_t pages = logged.size() == static_cast<size_t>(frames) ? BigEndian(header + 4) : 0;
    std::vector<bool> seen(pages + 1);
    uint32_t missing = pages;
    for (const uint32_t page : logged)
        if (page >= 1 && page <= pages && !seen[page]) {
            seen[page] = true;
            --missing;
        }
    return pages > 0 && missing == 0;
}

bool NoStoreAt(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A store built under a name of its own beside its place, synced, with the log of its build beside it.
struct BuiltStore {
    std::string file;
    bool whole = false;  // false: the build failed; its side files are still to be removed
};

// The side files of builds whose process is gone, killed before it linked or removed them: nothing reads them.
void RemoveDeadBuilds(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".new-";
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name + prefix.size(), &end, 10);
        if (end == name + prefix.size() || *end != '-' || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(listing), name, 0);
    }
    ::closedir(listing);
}

void RemoveSideFiles(const BuiltStore& built)
{
    if (built.file.empty())
        return;
    ::unlink((built.file + "-wal").c_str());
    ::unlink((built.file + "-shm").c_str());
    ::unlink(built.file.c_str());
}

// `dropped`, when set before the build is synced, says nobody will take it: it is left unsynced, to be removed.
BuiltStore BuildBeside(const std::string& path, const std::function<bool(sqlite3*)>& build, const StoreImage* image,
                       const std::atomic<bool>* dropped = nullptr)
{
    RemoveDeadBuilds(path);
    static std::atomic<unsigned> made{0};
    BuiltStore built;
    built.file = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    const std::string log = built.file + "-wal";
    if (image) {
        if (WriteStoreImage(*image, built.file)) {
            built.whole = !(dropped && *dropped) && SyncedToDisk(built.file);
            return built;
        }
        RemoveSideFiles(built);
    }
    sqlite3* db = nullptr;
    int keepLog = 1;
    // Nothing reads the file before it is linked into place: the build needs no sync of its own, no journal on
    // disk until its store turns to the write-ahead log, and no shared memory for that log (one connection holds
    // the file alone), so that only the file and its log are made beside the store.
    bool whole = sqlite3_open_v2(built.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
                 sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keepLog) == SQLITE_OK &&
                 sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF",
                              nullptr, nullptr, nullptr) == SQLITE_OK &&
                 build(db) && WholeInLog(db, log);
    whole = sqlite3_close(db) == SQLITE_OK && whole;
    struct stat st {};
    built.whole = whole && ::lstat(log.c_str(), &st) == 0 && !(dropped && *dropped) && SyncedToDisk(built.file);
    return built;
}

bool LinkInPlace(const BuiltStore& built, const std::string& path)
{
    const bool linked = built.whole && ::link(built.file.c_str(), path.c_str()) == 0;
    // A log already beside the store (another process's, or one a crash left) is the store's own from now on.
    if (linked)
        ::link((built.file + "-wal").c_str(), (path + "-wal").c_str());
    RemoveSideFiles(built);
    return linked;
}

// The builds started ahead, made one after another by one worker thread.
class AheadBuilds {
public:
    void Start(const std::string& path, std::function<bool(sqlite3*)> build, std::function<void()> then,
               const StoreImage* image)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Job& job : jobs_)
            if (job.path == path)
                return;
        Job& job = jobs_.emplace_back();
        job.path = path;
        job.build = std::move(build);
        job.then = std::move(then);
        job.image = image;
        if (working_)
            return;
        if (worker_.joinable())
            worker_.join();  // it has left its loop: nothing was waiting for it
        working_ = true;
        worker_ = std::thread([this] { Work(); });
        KeepOffCallersCpu(worker_);
    }

    // The build for `path`: waited for when under way; none when there is none or it had not begun (it is
    // dropped then, and the caller builds without waiting).
    std::optional<BuiltStore> Take(const std::string& path)
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
            if (it->path != path || it->taken)
                continue;
            if (!it->begun) {
                jobs_.erase(it);
                return std::nullopt;
            }
            it->taken = true;
            changed_.wait(guard, [&] { return it->done; });
            BuiltStore built = std::move(it->built);
            jobs_.erase(it);
            return built;
        }
        return std::nullopt;
    }

    void Finish()
    {
        std::vector<BuiltStore> left;
        std::thread worker;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // A build being taken is its taker's; one under way that nobody takes needs no sync.
            jobs_.remove_if([](const Job& job) { return !job.begun; });
            for (Job& job : jobs_)
                if (!job.taken)
                    job.dropped = true;
            changed_.wait(guard, [&] {
                for (const Job& job : jobs_)
                    if (!job.done && !job.taken)
                        return false;
                return true;
            });
            for (auto it = jobs_.begin(); it != jobs_.end();) {
                if (it->taken) {
                    ++it;
                    continue;
                }
                left.push_back(std::move(it->built));
                it = jobs_.erase(it);
            }
            // A worker still making a taken build ends by itself; a later Start finds it working or starts anew.
            worker = std::move(worker_);
        }
        if (worker.joinable())
            worker.join();
        for (const BuiltStore& built : left)
            RemoveSideFiles(built);
    }

private:
    struct Job {
        std::string path;
        std::function<bool(sqlite3*)> build;
        std::function<void()> then;  // run by the worker once the build is over
        const StoreImage* image = nullptr;
        bool begun = false;
        bool done = false;
        bool taken = false;  // a MakeNewStoreFile call waits for it
        std::atomic<bool> dropped{false};  // the process is ending and nobody took it
        BuiltStore built;
    };

    void Work()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            auto next = jobs_.begin();
            while (next != jobs_.end() && next->begun)
                ++next;
            if (next == jobs_.end())
                break;
            next->begun = true;
            guard.unlock();
            // A store another process made meanwhile is kept: nothing to build then.
            BuiltStore built = NoStoreAt(next->path)
                                   ? BuildBeside(next->path, next->build, next->image, &next->dropped)
                                   : BuiltStore{};
            guard.lock();
            next->built = std::move(built);
            next->done = true;
            changed_.notify_all();
            // Unlocked: the step may take the build itself (MakeNewStoreFile). It runs only when there is a store to
            // open: where none could be made (a root that cannot be written), the caller's own checks speak.
            std::function<void()> then = std::move(next->then);
            const bool whole = next->built.whole;
            const std::string path = next->path;
            guard.unlock();
            struct stat st {};
            if (then && (whole || ::lstat(path.c_str(), &st) == 0))
                then();
            guard.lock();
        }
        working_ = false;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::list<Job> jobs_;  // a job stays where it is while its build runs unlocked
    std::thread worker_;
    bool working_ = false;

public:
    AheadBuilds* forkedFrom = nullptr;  // in a forked child: the parent's builds
};

AheadBuilds& Ahead()
{
    return PerProcess<AheadBuilds>(FinishStoreFilesAhead);
}

} // namespace

// The store is linked with the log of its build, and no folder is synced here. A store written from its build's
// image has the same file and log, the log's salts and checksums aside, so all that follows holds for it too.
// What a crash leaves, at any instant, is one of:
// - no store file: the next first write builds one (a side file or its log left behind is never read, and the
//   next build removes it);
// - the store file alone: synced before it was linked, it is the whole store;
// - the store file with the log: the log repeats the file's pages, then holds later writes, each whole or not
//   there (SQLite's checksums);
// - the log alone: the next store linked beside it takes it back, and since it holds every page of the store it
//   was built with, reading through it gives that store whole, with its later writes.
// Writes of the shared log are not synced at commit, so a crash may lose them anyway; the first sync of the log (a
// checkpoint, before the log can start anew) syncs the folder too. And as the log already holds a transaction, the
// first write appends to it without the sync of a new log's header and of its folder.
bool MakeNewStoreFile(const std::string& path, const std::function<bool(sqlite3*)>& build, const StoreImage* image)
{
    if (!NoStoreAt(path))
        return false;
    if (std::optional<BuiltStore> ahead = Ahead().Take(path)) {
        if (ahead->whole)
            return LinkInPlace(*ahead, path);
        RemoveSideFiles(*ahead);
        if (!NoStoreAt(path))
            return false;
    }
    return LinkInPlace(BuildBeside(path, build, image), path);
}

void MakeNewStoreFileAhead(const std::string& path, std::function<bool(sqlite3*)> build, std::function<void()> then,
                           const StoreImage* image)
{
    if (then || NoStoreAt(path))
        Ahead().Start(path, std::move(build), std::move(then), image);
}

void FinishStoreFilesAhead()
{
    if (AheadBuilds* ahead = PerProcessSlot<AheadBuilds>().load())
        ahead->Finish();
}

} // namespace win32
