// Opening an input file for reading only when it is a regular file: a FIFO, a device or a socket named
// as an input would block the open or never end the read, so it is refused before anything waits on it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

struct RegularFileOpen {
    int fd = -1;            // open for reading, blocking, close-on-exec; -1 when refused
    int error = 0;          // errno of the failed open or stat; EISDIR for a folder
    bool notRegular = false; // the name exists but is no regular file (and no folder)
    struct stat info {};
};

// Never waits: the name is checked before it is opened, and the open itself does not block on a FIFO or
// make a terminal the controlling one; the descriptor's own type is checked again after the open.
RegularFileOpen OpenRegularFile(const std::string& hostPath);

// The same as a stdio stream ("rb"); null when refused, with *result (when given) saying why.
std::FILE* OpenRegularStream(const std::string& hostPath, RegularFileOpen* result = nullptr);

// The whole of a regular file; false when it is refused or a read fails.
bool ReadRegularFile(const std::string& hostPath, std::string& bytes);
// The same for a file that may hold at most `limit` bytes: one that holds more is refused before it is read (or,
// grown since, as soon as the read passes the limit), with *tooLarge set.
bool ReadRegularFile(const std::string& hostPath, std::vector<unsigned char>& bytes, uint64_t limit, bool* tooLarge);

// Whether the host path names a regular file (links followed); no file is opened.
bool IsRegularHostFile(const std::string& hostPath);
// The same for a Windows path of the machine.
bool IsRegularFile(const wchar_t* windowsPath);

}  // namespace win32
