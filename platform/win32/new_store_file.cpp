#include "platform/win32/new_store_file.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Every page of the file is in its log too (the file was empty when the build began), and the log says so.
bool WholeInLog(sqlite3* db)
{
    int frames = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_FULL, &frames, &copied) != SQLITE_OK)
        return false;
    sqlite3_stmt* count = nullptr;
    bool whole = sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &count, nullptr) == SQLITE_OK &&
                 sqlite3_step(count) == SQLITE_ROW && frames == copied && frames >= sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    return whole;
}

} // namespace

// What a crash leaves, at any instant, is one of:
// - no store file: the next first write builds one (a side file or its log left behind is never read);
// - the store file alone: synced before it was linked, it is the whole store;
// - the store file with the log: the log repeats the file's pages, then holds later writes, each whole or not
//   there (SQLite's checksums);
// - the log alone: the next store linked beside it takes it back, and since it holds every page of the store it
//   was built with, reading through it gives that store whole, with its later writes.
// So no folder is synced here, and as the log already holds a transaction, the first write appends to it without
// the sync of a new log's header and of its folder: the first sync of the log (a checkpoint) syncs the folder too.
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
                 build(db) && WholeInLog(db);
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
