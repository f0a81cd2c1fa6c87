// Low-level files with the engine's handles and text mode, path splitting, directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/tpxrte/tpx_files.h"

namespace {

// Gives callers integer file handles over POSIX descriptors, with an optional text mode that reads
// CR LF as LF and writes LF as CR LF. Opening a file records its descriptor and mode in one shared
// table; reading, writing and closing look the handle up there first and return -1 for a number
// that isn't in it. The other functions take paths instead of handles: they split and join names,
// ask for sizes, make directories and move files.
struct OpenFile {
    int fd;
    bool ascii;
    bool pendingCr = false;   // ASCII reads: a CR at the end of the last chunk
};

std::map<int, OpenFile>& Files() {
    static std::map<int, OpenFile> files;
    return files;
}

// write() may take only part of the data, so the loop advances until nothing is left. A call
// interrupted by a signal is repeated; a result of 0 counts as failure, which keeps the loop from
// spinning. With n of 0 the data pointer is never touched.
bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// A null out means the caller doesn't want this part. The buffer must hold the text plus its
// terminating NUL, since no size is passed in.
void Put(char* out, const std::string& s) {
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
}

}  // namespace

extern "C" {

int TPX_OpenFile(const char* fileName, int readWriteMode, int action, int fileType) {
    if (!fileName || !*fileName) return -1;
    int flags;
    switch (readWriteMode) {
        case VAL_READ_WRITE: flags = O_RDWR | O_CREAT; break;
        case VAL_READ_ONLY: flags = O_RDONLY; break;
        case VAL_WRITE_ONLY: flags = O_WRONLY | O_CREAT; break;
        default: return -1;
    }
    // The action matters only for modes that can write; a read-only open accepts any value here.
    if (readWriteMode != VAL_READ_ONLY) {
        if (action == VAL_TRUNCATE) flags |= O_TRUNC;
        else if (action == VAL_APPEND) flags |= O_APPEND;
        else if (action != VAL_OPEN_AS_IS) return -1;
    }
    if (fileType != VAL_BINARY && fileType != VAL_ASCII) return -1;
    int fd = ::open(fileName, flags | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // The descriptor doubles as the handle, so it is also the key in the table.
    Files()[fd] = OpenFile{fd, fileType == VAL_ASCII};
    return fd;
}

int TPX_CloseFile(int fileHandle) {
    auto it = Files().find(fileHandle);
    if (it == Files().end()) return -1;
    int rc = ::close(it->second.fd);
    // The entry goes even if close() failed: the system may hand out the same number again for
    // another file.
    Files().erase(it);
    return rc == 0 ? 0 : -1;
}

int TPX_ReadFile(int fileHandle, char* buffer, size_t count) {
    auto it = Files().find(fileHandle);
    if (it == Files().end() || !buffer) return -1;
    OpenFile& f = it->second;
    if (!f.ascii) {
        ssize_t r;
        do r = ::read(f.fd, buffer, count);
        while (r < 0 && errno == EINTR);
        return r < 0 ? -1 : static_cast<int>(r);
    }
    // Text mode: CR LF reads as LF.
    size_t out = 0;
    // A CR is held back until the next byte decides. With count 2, "a\r\nb" gives "a\n"; "a\rb"
    // gives "a\r", and the b is left for the next call.
    while (out < count) {
        char ch;
        ssize_t r = ::read(f.fd, &ch, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // At the end of the file no LF can follow, so a held CR is delivered as an ordinary
        // character.
        if (r == 0) {
            if (f.pendingCr) {
                buffer[out++] = '\r';
                f.pendingCr = false;
            }
            break;
        }
        if (f.pendingCr) {
            f.pendingCr = false;
            if (ch == '\n') {
                buffer[out++] = '\n';
                continue;
            }
            buffer[out++] = '\r';
            // The CR took the last free place, so the byte just read has to go back into the file
            // by moving the position one step.
            if (out == count) {
                ::lseek(f.fd, -1, SEEK_CUR);
                break;
            }
        }
        if (ch == '\r') f.pendingCr = true;
        else buffer[out++] = ch;
    }
    return static_cast<int>(out);
}

int TPX_WriteFile(int fileHandle, const char* buffer, size_t count) {
    auto it = Files().find(fileHandle);
    if (it == Files().end() || (!buffer && count)) return -1;
    const OpenFile& f = it->second;
    if (!f.ascii) return WriteAll(f.fd, buffer, count) ? static_cast<int>(count) : -1;
    std::string out;
    out.reserve(count + count / 8);
    for (size_t i = 0; i < count; ++i) {
        if (buffer[i] == '\n') out += '\r';
        out += buffer[i];
    }
    // Returns the caller's count, not the bytes on disk: "a\nb" writes 4 bytes and returns 3.
    return WriteAll(f.fd, out.data(), out.size()) ? static_cast<int>(count) : -1;
}

int TPX_GetFileSize(const char* fileName, long* fileSize) {
    struct stat st {};
    if (!fileName || ::stat(fileName, &st) != 0) return -1;
    // A directory gets its own code, -2, so callers can tell it from a missing file.
    if (S_ISDIR(st.st_mode)) return -2;
    if (fileSize) *fileSize = static_cast<long>(st.st_size);
    return 0;
}

// The directory keeps its trailing separator, so the three parts joined give the path again:
// "C:\dir\a.txt" becomes "C:", "\dir\" and "a.txt". Without a separator the directory is empty.
void SplitPath(const char* path, char* driveName, char* directoryName, char* fileName) {
    std::string p = path ? path : "";
    std::string drive;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        drive = p.substr(0, 2);
        p.erase(0, 2);
    }
    size_t cut = p.size();
    while (cut > 0 && !IsSep(p[cut - 1])) --cut;
    Put(driveName, drive);
    Put(directoryName, p.substr(0, cut));
    Put(fileName, p.substr(cut));
}

int MakePathname(const char* directoryName, const char* fileName, char* pathName) {
    std::string d = directoryName ? directoryName : "", f = fileName ? fileName : "";
    if (!d.empty() && !IsSep(d.back())) d += '/';
    std::string all = d + f;
    // The longest accepted result is 259 characters, 260 bytes with the NUL. On failure pathName
    // stays untouched.
    if (all.size() >= 260) return -1;
    Put(pathName, all);
    return 0;
}

int MakeDir(const char* directoryName) {
    if (!directoryName || !*directoryName) return -1;
    if (::mkdir(directoryName, 0777) == 0) return 0;
    // EEXIST means that something of this name is there already, not necessarily a directory.
    return errno == EEXIST ? -9 : -1;
}

int DeleteAndRename(const char* sourceFile, const char* destinationFile) {
    if (!sourceFile || !destinationFile) return -1;
    struct stat st {};
    if (::stat(sourceFile, &st) != 0) return -1;
    // rename() replaces the destination in one step: the old file is never lost half-way.
    if (::rename(sourceFile, destinationFile) == 0) return 0;
    if (errno != EXDEV) return -1;
    // Across file systems: copy, then remove the source.
    FILE* in = std::fopen(sourceFile, "rb");
    if (!in) return -1;
    // The copy is built beside the destination so that the final rename stays within one file
    // system and the old file remains until the copy is complete.
    std::string tmp = std::string(destinationFile) + ".tpxtmp";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return -1;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = ok && std::fwrite(buf, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // Buffered data may reach the disk only at fclose(), so its result counts too. It stands first
    // in the expression so that the file is closed even when ok is already false.
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), destinationFile) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    ::unlink(sourceFile);
    return 0;
}

}  // extern "C"
