// The compressor's file callbacks over plain host files, for tests that hand the library real files.
#pragma once

#include "platform/cabinet/fci.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace host_file_callbacks {

// Open hands back a host descriptor as the INT_PTR handle, and Read, Write, Seek and Close cast it
// back to int for one system call each. No state is kept between calls, and Open is the one
// callback that fills the error slot.
inline void* Alloc(ULONG cb) { return std::calloc(1, cb); }
inline void Free(void* memory) { std::free(memory); }
inline INT_PTR Open(char* name, int oflag, int, int* err, void*)
{
    // The access mode is a value in the low two bits, not a flag, so it is masked and compared;
    // create and truncate are separate bits.
    int flags = (oflag & 3) == _O_WRONLY ? O_WRONLY : (oflag & 3) == _O_RDWR ? O_RDWR : O_RDONLY;
    if (oflag & _O_CREAT) flags |= O_CREAT;
    if (oflag & _O_TRUNC) flags |= O_TRUNC;
    const int fd = ::open(name, flags | O_CLOEXEC, 0644);
    if (fd < 0) *err = errno;
    return fd;
}
inline UINT Read(INT_PTR hf, void* memory, UINT cb, int*, void*)
{
    const ssize_t got = ::read(static_cast<int>(hf), memory, cb);
    // A failed read has to differ from the 0 that means end of file, so it comes back as all ones.
    return got < 0 ? static_cast<UINT>(-1) : static_cast<UINT>(got);
}
inline UINT Write(INT_PTR hf, void* memory, UINT cb, int*, void*)
{
    const ssize_t put = ::write(static_cast<int>(hf), memory, cb);
    return put < 0 ? static_cast<UINT>(-1) : static_cast<UINT>(put);
}
inline int Close(INT_PTR hf, int*, void*) { return ::close(static_cast<int>(hf)); }
inline LONG Seek(INT_PTR hf, LONG dist, int type, int*, void*)
{
    return static_cast<LONG>(::lseek(static_cast<int>(hf), dist, type));
}
inline int Delete(char* name, int*, void*) { return ::unlink(name); }

}  // namespace host_file_callbacks
