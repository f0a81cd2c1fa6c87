// The system calls through which the INI library writes a file, replaceable so that tests can make any
// step fail (create, write, sync, close, rename) against a real file system.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace KovoToolbox::Ini {

struct FileOps {
    int (*open)(const char* path, int flags, int mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
};

inline const FileOps& SystemFileOps() {
    static const FileOps ops{
        [](const char* path, int flags, int mode) { return ::open(path, flags | O_CLOEXEC, mode); },
        [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
        [](int fd) { return ::fsync(fd); },
        [](int fd) { return ::close(fd); },
        [](const char* from, const char* to) { return ::rename(from, to); },
        [](const char* path) { return ::unlink(path); },
    };
    return ops;
}

// Null in production; a test points it at its own table for the duration of a test.
inline const FileOps* fileOpsOverride = nullptr;

inline const FileOps& CurrentFileOps() { return fileOpsOverride ? *fileOpsOverride : SystemFileOps(); }

}  // namespace KovoToolbox::Ini
