// Whether a path still holds the file an earlier look found there, by what the look saw: the same file, size and
// times. A change within one tick of a clock that stamps coarsely can keep all of them; a caller for whom that
// matters also looks at how recently the file changed.
#pragma once

#include <sys/stat.h>
#include <time.h>

namespace win32 {

inline bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

inline bool SameFileState(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}

} // namespace win32
