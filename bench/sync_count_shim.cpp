// Preloaded into a benchmark's child (LD_PRELOAD) to count and time its forced writes to disk: every fsync,
// fdatasync and syncfs appends one line with its seconds to the file SYNC_COUNT_FILE names, so that a benchmark
// can show a run's wall time with and without them. Children inherit it and append to the same file.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The count file, opened at the process's first sync and kept: an open and a close at every sync would be charged
// to the measured program's time without syncs (about 40 microseconds a sync here). A forked child opens its own,
// so that a child that closes what it inherited never has its figures written into a file of its own.
std::atomic<int> countFile{-2};

int CountFile()
{
    int fd = countFile.load();
    if (fd != -2)
        return fd;
    const char* path = std::getenv("SYNC_COUNT_FILE");
    fd = path ? ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    int expected = -2;
    if (!countFile.compare_exchange_strong(expected, fd)) {
        if (fd >= 0)
            ::close(fd);
        fd = expected;
    }
    return fd;
}

__attribute__((constructor)) void ForgetCountFileInForkedChildren()
{
    ::pthread_atfork(nullptr, nullptr, [] { countFile.store(-2); });
}

void Record(int fd, double seconds)
{
    if (fd < 0)
        return;
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%.9f\n", seconds);
    if (length > 0 && ::write(fd, line, static_cast<size_t>(length)) < 0) {
        // Nothing to report to: the figure is lost, the call it measured is not.
    }
}

using SyncCall = int (*)(int);

int Timed(SyncCall& real, const char* name, int fd)
{
    if (!real)
        real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
    const double start = Now();
    const int result = real(fd);
    const int out = CountFile();  // its first open is counted with the sync, as bookkeeping of the measurement
    Record(out, Now() - start);
    return result;
}

SyncCall realFsync, realFdatasync, realSyncfs;

}  // namespace

extern "C" int fsync(int fd) { return Timed(realFsync, "fsync", fd); }
extern "C" int fdatasync(int fd) { return Timed(realFdatasync, "fdatasync", fd); }
extern "C" int syncfs(int fd) { return Timed(realSyncfs, "syncfs", fd); }
