// The fault injector under the machine's writes, and the SQLite VFS that wraps the system's own so that the stores'
// page writes are counted and refused like the other writes.
#include "platform/win32/write_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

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
struct FaultedFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultedFile*>(file)->real; }

int Noted(int rc)
{
    if ((rc & 0xFF) == SQLITE_FULL)
        NoteDiskFull();
    return rc;
}

int FaultedClose(sqlite3_file* f)
{
    sqlite3_file* real = Real(f);
    int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    real->pMethods = nullptr;
    return rc;
}
int FaultedRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
{
    return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
}
int FaultedWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    if (!WriteFits())
        return SQLITE_FULL;
    return Noted(Real(f)->pMethods->xWrite(Real(f), data, amount, offset));
}
int FaultedTruncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int FaultedSync(sqlite3_file* f, int flags) { return Noted(Real(f)->pMethods->xSync(Real(f), flags)); }
int FaultedFileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int FaultedLock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int FaultedUnlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int FaultedCheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FaultedFileControl(sqlite3_file* f, int op, void* arg)
{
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
