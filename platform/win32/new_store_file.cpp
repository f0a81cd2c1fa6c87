#include "platform/win32/new_store_file.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

} // namespace

// The store is linked with the log of its build, and no folder is synced here. What a crash leaves, at any
// instant, is one of:
// - no store file: the next first write builds one (a side file or its log left behind is never read);
// - the store file alone: synced before it was linked, it is the whole store;
// - the store file with the log: the log repeats the file's pages, then holds later writes, each whole or not
//   there (SQLite's checksums);
// - the log alone: the next store linked beside it takes it back, and since it holds every page of the store it
//   was built with, reading through it gives that store whole, with its later writes.
// Writes of the shared log are not synced at commit, so a crash may lose them anyway; the first sync of the log (a
// checkpoint, before the log can start anew) syncs the folder too. And as the log already holds a transaction, the
// first write appends to it without the sync of a new log's header and of its folder.
bool MakeNewStoreFile(const std::string& path, const std::function<bool(sqlite3*)>& build)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    static std::atomic<unsigned> made{0};
    const std::string building = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    const std::string log = building + "-wal";
    sqlite3* db = nullptr;
    int keepLog = 1;
    // Nothing reads the file before it is linked into place: the build needs no sync of its own, no journal on
    // disk until its store turns to the write-ahead log, and no shared memory for that log (one connection holds
    // the file alone), so that only the file and its log are made beside the store.
    bool built = sqlite3_open_v2(building.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
                 sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keepLog) == SQLITE_OK &&
                 sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF",
                              nullptr, nullptr, nullptr) == SQLITE_OK &&
                 build(db) && WholeInLog(db, log);
    built = sqlite3_close(db) == SQLITE_OK && built;
    built = built && ::lstat(log.c_str(), &st) == 0 && SyncedToDisk(building) &&
            ::link(building.c_str(), path.c_str()) == 0;
    // A log already beside the store (another process's, or one a crash left) is the store's own from now on.
    if (built)
        ::link(log.c_str(), (path + "-wal").c_str());
    ::unlink(log.c_str());
    ::unlink((building + "-shm").c_str());
    ::unlink(building.c_str());
    return built;
}

} // namespace win32
