#include "platform/win32/new_store_file.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

namespace {

// A whole file's bytes, or a folder's entries, on the disk.
bool SyncedToDisk(const std::string& path, bool folder)
{
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return synced;
}

std::string FolderOfStore(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

bool MakeNewStoreFile(const std::string& path, const std::function<bool(sqlite3*)>& build)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    static std::atomic<unsigned> made{0};
    const std::string building = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    sqlite3* db = nullptr;
    // Nothing reads the file before it is linked into place: the build needs no sync of its own, no journal on
    // disk until its store turns to the write-ahead log, and no shared memory for that log (one connection holds
    // the file alone), so that only the file and its log are made beside the store.
    bool built = sqlite3_open_v2(building.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF",
                              nullptr, nullptr, nullptr) == SQLITE_OK &&
                 build(db);
    // Closing the last connection moves the log into the file and removes it.
    built = sqlite3_close(db) == SQLITE_OK && built;
    struct stat log {};
    built = built && ::lstat((building + "-wal").c_str(), &log) != 0 && SyncedToDisk(building, false) &&
            ::link(building.c_str(), path.c_str()) == 0;
    ::unlink((building + "-wal").c_str());
    ::unlink((building + "-shm").c_str());
    ::unlink(building.c_str());
    if (built)
        SyncedToDisk(FolderOfStore(path), true);
    return built;
}

} // namespace win32
