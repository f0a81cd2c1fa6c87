// The C runtime's wide-path file functions (_wfopen, _wremove, _wrename, _waccess, _wstat64): Windows paths
// of the machine mapped to host files, Windows results and errno values.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

typedef int errno_t;
typedef int64_t __time64_t;

#ifndef _S_IFMT
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040
#endif

struct _stat64 {
    uint32_t st_dev;
    uint16_t st_ino;
    uint16_t st_mode;  // _S_IFDIR or _S_IFREG with _S_IREAD, _S_IWRITE and _S_IEXEC
    int16_t st_nlink;
    int16_t st_uid;
    int16_t st_gid;
    uint32_t st_rdev;
    int64_t st_size;
    // Read as st_atime, st_mtime and st_ctime: the C library's <sys/stat.h> makes those names stand for
    // these members' tv_sec, so they are laid out that way.
    struct { __time64_t tv_sec; } st_atim;
    struct { __time64_t tv_sec; } st_mtim;
    struct { __time64_t tv_sec; } st_ctim;
};

extern "C" {

// mode as the runtime takes it: "r", "w", "a", "r+", ... with "b" or "t" (no translation happens here: files
// are read and written as bytes) and "x"; a ",ccs=" encoding is refused with EINVAL. Null with errno set.
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
errno_t _wfopen_s(FILE** file, const wchar_t* filename, const wchar_t* mode);
// 0, or -1 with errno.
int _wremove(const wchar_t* path);
// Fails with EACCES when newName exists, as on Windows.
int _wrename(const wchar_t* oldName, const wchar_t* newName);
// mode 0 existence, 2 write, 4 read, 6 both.
int _waccess(const wchar_t* path, int mode);
int _wstat64(const wchar_t* path, struct _stat64* buffer);

}  // extern "C"
