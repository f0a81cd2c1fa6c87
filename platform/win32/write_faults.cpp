// The fault injector under the machine's writes, and the SQLite VFS that wraps the system's own so that the stores'
// page writes are counted and refused like the other writes.
#include "platform/win32/write_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace win32 {
namespace {

struct FaultState {
    std::atomic<long> writes{0};
    std::atomic<long> first{0};
    std::atomic<long> count{0};
    std::atomic<long> diskFull{0};
};

FaultState& Faults()
{
    static FaultState* state = [] {
        auto* made = new FaultState;
        if (const char* at = std::getenv("KOVO_DISK_FULL_AT_WRITE"))
            made->first = std::atol(at);
        if (const char* count = std::getenv("KOVO_DISK_FULL_WRITES"))
            made->count = std::atol(count);
        return made;
    }();
    return *state;
}

// The wrapping VFS: each file holds the system VFS's file right behind it.
//
// A write-ahead log gets two more things. SQLite appends a frame as its 24-byte header and then its page: the
// header is held back and goes into the file with its page, in one write. And the log's blocks are reserved ahead
// of its end, beyond its size (so SQLite sees the file it wrote): in a new log, allocating them write by write cost
// about as much again as the writes. Nothing is held once a write returns the page, so a commit's frames are all in
// the file before SQLite publishes it to other connections.
struct FaultedFile {
    sqlite3_file base;
    sqlite3_file* real;
    const char* logName;  // a write-ahead log's path (valid until xClose, as SQLite promises), else null
    int logFd;            // our own descriptor of the log, for reserving its blocks: -1 not yet, -2 cannot
    sqlite3_int64 reserved;  // the log's blocks are reserved up to here
    sqlite3_int64 heldAt;
    int heldSize;
    unsigned char held[64];
};

constexpr int kHeldMost = 32;  // the log's header and a frame's header, never a page
constexpr sqlite3_int64 kLogReserveStep = 64 * 1024;  // nearly all of the gain, little room held past the end

FaultedFile* Faulted(sqlite3_file* file) { return reinterpret_cast<FaultedFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Faulted(file)->real; }

int Noted(int rc)
{
    if ((rc & 0xFF) == SQLITE_FULL)
        NoteDiskFull();
    return rc;
}

// Writes what a log holds back, before any other call on its file goes on (SQLite only reads, writes, truncates,
// syncs, sizes, controls and closes a log).
int Settle(sqlite3_file* f)
{
    FaultedFile* file = Faulted(f);
    if (file->heldSize == 0)
        return SQLITE_OK;
    const int size = file->heldSize;
    file->heldSize = 0;
    return Noted(file->real->pMethods->xWrite(file->real, file->held, size, file->heldAt));
}

// Reserves the log's blocks past `end`. Failing is no fault: the write then allocates them as it always did.
void ReserveLog(FaultedFile* file, sqlite3_int64 end)
{
    if (end <= file->reserved || file->logFd == -2)
        return;
    if (file->logFd == -1)
        file->logFd = ::open(file->logName, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);  // as SQLite opened it
    const sqlite3_int64 target = (end / kLogReserveStep + 1) * kLogReserveStep;
    if (file->logFd < 0 || ::fallocate(file->logFd, FALLOC_FL_KEEP_SIZE, file->reserved, target - file->reserved) != 0) {
        if (file->logFd >= 0)
            ::close(file->logFd);
        file->logFd = -2;
        return;
    }
    file->reserved = target;
}

int WriteLog(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    FaultedFile* file = Faulted(f);
    const bool follows = file->heldSize > 0 && file->heldAt + file->heldSize == offset;
    if (amount <= kHeldMost && (file->heldSize == 0 || follows) &&
        file->heldSize + amount <= static_cast<int>(sizeof file->held)) {
        if (file->heldSize == 0)
            file->heldAt = offset;
        std::memcpy(file->held + file->heldSize, data, static_cast<size_t>(amount));
        file->heldSize += amount;
        return SQLITE_OK;
    }
    if (!follows)
        if (const int rc = Settle(f); rc != SQLITE_OK)
            return rc;
    ReserveLog(file, offset + amount);
    if (!follows)
        return Noted(file->real->pMethods->xWrite(file->real, data, amount, offset));
    thread_local std::vector<unsigned char> joined;
    joined.resize(static_cast<size_t>(file->heldSize + amount));
    std::memcpy(joined.data(), file->held, static_cast<size_t>(file->heldSize));
    std::memcpy(joined.data() + file->heldSize, data, static_cast<size_t>(amount));
    const sqlite3_int64 at = file->heldAt;
    file->heldSize = 0;
    return Noted(file->real->pMethods->xWrite(file->real, joined.data(), static_cast<int>(joined.size()), at));
}

int FaultedClose(sqlite3_file* f)
{
    FaultedFile* file = Faulted(f);
    int rc = file->real->pMethods ? Settle(f) : SQLITE_OK;
    if (file->logFd >= 0)
        ::close(file->logFd);  // a log carries no locks, so this descriptor's close drops none of SQLite's
    file->logFd = -2;
    sqlite3_file* real = file->real;
    const int closed = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    real->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : closed;
}
int FaultedRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
{
    if (const int rc = Settle(f); rc != SQLITE_OK)
        return rc;
    return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
}
int FaultedWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    if (!WriteFits()) {
        Settle(f);
        return SQLITE_FULL;
    }
    if (Faulted(f)->logName)
        return WriteLog(f, data, amount, offset);
    return Noted(Real(f)->pMethods->xWrite(Real(f), data, amount, offset));
}
int FaultedTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    if (const int rc = Settle(f); rc != SQLITE_OK)
        return rc;
    Faulted(f)->reserved = 0;  // blocks past the new end are given back
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int FaultedSync(sqlite3_file* f, int flags)
{
    if (const int rc = Settle(f); rc != SQLITE_OK)
        return rc;
    return Noted(Real(f)->pMethods->xSync(Real(f), flags));
}
int FaultedFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    if (const int rc = Settle(f); rc != SQLITE_OK)
        return rc;
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int FaultedLock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int FaultedUnlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int FaultedCheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FaultedFileControl(sqlite3_file* f, int op, void* arg)
{
    if (const int rc = Settle(f); rc != SQLITE_OK)
        return rc;
    // Growing the file ahead of its writes (the WAL's and the chunk size's) needs room like a write.
    if (op == SQLITE_FCNTL_SIZE_HINT && !WriteFits())
        return SQLITE_FULL;
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int FaultedSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int FaultedDeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int FaultedShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int FaultedShmLock(sqlite3_file* f, int offset, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags); }
void FaultedShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int FaultedShmUnmap(sqlite3_file* f, int deleteFlag) { return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag); }
int FaultedFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int FaultedUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) { return Real(f)->pMethods->xUnfetch(Real(f), offset, page); }

const sqlite3_io_methods kFaultedMethods = {
    3, FaultedClose, FaultedRead, FaultedWrite, FaultedTruncate, FaultedSync, FaultedFileSize, FaultedLock,
    FaultedUnlock, FaultedCheckReservedLock, FaultedFileControl, FaultedSectorSize, FaultedDeviceCharacteristics,
    FaultedShmMap, FaultedShmLock, FaultedShmBarrier, FaultedShmUnmap, FaultedFetch, FaultedUnfetch,
};

sqlite3_vfs* g_systemVfs = nullptr;

int FaultedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* faulted = reinterpret_cast<FaultedFile*>(file);
    faulted->base.pMethods = nullptr;
    faulted->real = reinterpret_cast<sqlite3_file*>(faulted + 1);
    faulted->real->pMethods = nullptr;
    faulted->logName = (flags & SQLITE_OPEN_WAL) && name ? static_cast<const char*>(name) : nullptr;
    faulted->logFd = faulted->logName ? -1 : -2;
    faulted->reserved = 0;
    faulted->heldAt = 0;
    faulted->heldSize = 0;
    const int rc = g_systemVfs->xOpen(g_systemVfs, name, faulted->real, flags, outFlags);
    if (faulted->real->pMethods != nullptr)
        faulted->base.pMethods = &kFaultedMethods;
    return rc;
}

int FaultedDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_systemVfs->xDelete(g_systemVfs, name, syncDir); }
int FaultedAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_systemVfs->xAccess(g_systemVfs, name, flags, out); }
int FaultedFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return g_systemVfs->xFullPathname(g_systemVfs, name, size, out);
}

} // namespace

void InjectDiskFull(long first, long count)
{
    FaultState& state = Faults();
    state.writes = 0;
    state.count = count;
    state.first = first;
}

long WritesCounted() { return Faults().writes; }
long DiskFullCount() { return Faults().diskFull; }
void NoteDiskFull() { ++Faults().diskFull; }

bool WriteFits()
{
    FaultState& state = Faults();
    const long n = ++state.writes;
    const long first = state.first;
    const long count = state.count;
    if (first <= 0 || n < first || (count > 0 && n >= first + count))
        return true;
    NoteDiskFull();
    errno = ENOSPC;
    return false;
}

const char* FaultedSqliteVfs()
{
    static const char* const name = [] {
        static sqlite3_vfs vfs;
        g_systemVfs = sqlite3_vfs_find(nullptr);
        vfs = *g_systemVfs;
        vfs.iVersion = 1;  // the calls of later versions (time, system calls) need no wrapping: version 1 leaves them out
        vfs.szOsFile = static_cast<int>(sizeof(FaultedFile)) + g_systemVfs->szOsFile;
        vfs.pNext = nullptr;
        vfs.zName = "kovo-faults";
        vfs.pAppData = nullptr;
        vfs.xOpen = FaultedOpen;
        vfs.xDelete = FaultedDelete;
        vfs.xAccess = FaultedAccess;
        vfs.xFullPathname = FaultedFullPathname;
        sqlite3_vfs_register(&vfs, 0);
        return vfs.zName;
    }();
    return name;
}

}  // namespace win32
