// Wide-path C runtime file functions over the host file system, through the machine's path mapping.
#include "platform/win32/crt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/win32/drive_place.h"
#include "platform/win32/host_path.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/winerror.h"

namespace {

// The mapping of a Windows path, its host path empty with errno set (EACCES where a link leads out of the drive
// or the drive may only be read).
win32::HostMapping Mapped(const wchar_t* path, win32::LastLink last = win32::LastLink::Follow,
                          win32::Access access = win32::Access::Read) {
    if (!path || !*path) {
        errno = path ? ENOENT : EINVAL;
        return {};
    }
    win32::HostMapping mapping = win32::MapToHost(path, last, win32::FolderUse::Reuse, access);
    if (mapping.host.empty()) errno = mapping.error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return mapping;
}

std::string Host(const wchar_t* path, win32::LastLink last = win32::LastLink::Follow) {
    return std::move(Mapped(path, last).host);
}

// The open(2) flags of the runtime's mode letters.
int OpenFlags(const std::string& mode) {
    const bool plus = mode.find('+') != std::string::npos;
    int flags = plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    if (mode.find('x') != std::string::npos) flags |= O_EXCL;
    return flags;
}

// The runtime's mode letters as the host's fopen takes them; false for what the host cannot do.
bool HostMode(const wchar_t* mode, std::string& out) {
    if (!mode || !*mode) return false;
    const std::wstring_view text(mode);
    if (text.find(L",ccs=") != std::wstring_view::npos) return false;
    if (text[0] != L'r' && text[0] != L'w' && text[0] != L'a') return false;
    for (wchar_t c : text) {
        switch (c) {
            case L'r': case L'w': case L'a': case L'+': case L'b': case L'x':
                out.push_back(static_cast<char>(c));
                break;
            case L't': case L'c': case L'n': case L'N': case L'S': case L'R': case L'T': case L'D':
                break;  // text mode and caching hints: bytes are stored as they are
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
    std::string hostMode;
    if (!HostMode(mode, hostMode)) {
        errno = EINVAL;
        return nullptr;
    }
    const bool changes = hostMode.find_first_of("wa+") != std::string::npos;
    const win32::HostMapping mapping =
        Mapped(filename, win32::LastLink::Follow, changes ? win32::Access::Change : win32::Access::Read);
    // NUL takes what is written and reads as empty, in any folder; no file is made.
    if (mapping.device == win32::DosDevice::Null) return ::fopen("/dev/null", hostMode == "r" || hostMode == "rb" ? "rbe" : "r+be");
    if (mapping.host.empty()) return nullptr;
    struct stat st;
    if (::stat(mapping.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EACCES;  // Windows refuses to open a folder as a file
        return nullptr;
    }
    const int fd = win32::OpenInDrive(mapping, OpenFlags(hostMode), 0666);
    if (fd < 0) return nullptr;
    std::string streamMode = hostMode;
    streamMode.erase(std::remove(streamMode.begin(), streamMode.end(), 'x'), streamMode.end());
    FILE* file = ::fdopen(fd, streamMode.c_str());
    if (!file) ::close(fd);
    return file;
}

errno_t _wfopen_s(FILE** file, const wchar_t* filename, const wchar_t* mode) {
    if (!file) return errno = EINVAL;
    *file = _wfopen(filename, mode);
    return *file ? 0 : errno;
}

int _wremove(const wchar_t* path) {
    const win32::HostMapping mapping = Mapped(path, win32::LastLink::Keep, win32::Access::Change);
    if (mapping.host.empty()) return -1;
    win32::DrivePlace place;
    if ((errno = win32::OpenPlace(mapping, place)) != 0) return -1;
    struct stat st;
    if (::fstatat(place.Fd(), place.leaf.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    return ::unlinkat(place.Fd(), place.leaf.c_str(), 0);
}

int _wrename(const wchar_t* oldName, const wchar_t* newName) {
    const win32::HostMapping from = Mapped(oldName, win32::LastLink::Keep, win32::Access::Change);
    if (from.host.empty()) return -1;
    const win32::HostMapping to = Mapped(newName, win32::LastLink::Keep, win32::Access::Change);
    if (to.host.empty()) return -1;
    win32::DrivePlace fromPlace, toPlace;
    if ((errno = win32::OpenPlace(from, fromPlace)) != 0 || (errno = win32::OpenPlace(to, toPlace)) != 0) return -1;
    // Never replaces an existing target, and the test and the move are one step.
    if (::renameat2(fromPlace.Fd(), fromPlace.leaf.c_str(), toPlace.Fd(), toPlace.leaf.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST) errno = EACCES;
    return -1;
}

int _waccess(const wchar_t* path, int mode) {
    if (mode & ~6) {
        errno = EINVAL;
        return -1;
    }
    const std::string host = Host(path);
    if (host.empty()) return -1;
    const int hostMode = (mode == 0 ? F_OK : 0) | ((mode & 2) ? W_OK : 0) | ((mode & 4) ? R_OK : 0);
    return ::access(host.c_str(), hostMode);
}

int _wstat64(const wchar_t* path, struct _stat64* buffer) {
    if (!buffer) {
        errno = EINVAL;
        return -1;
    }
    const std::string host = Host(path);
    if (host.empty()) return -1;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return -1;
    *buffer = {};
    buffer->st_mode = static_cast<uint16_t>((S_ISDIR(st.st_mode) ? _S_IFDIR : _S_IFREG) | _S_IREAD |
                                            ((st.st_mode & S_IWUSR) ? _S_IWRITE : 0) |
                                            ((S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR)) ? _S_IEXEC : 0));
    buffer->st_nlink = static_cast<int16_t>(st.st_nlink);
    buffer->st_size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    buffer->st_atime = st.st_atim.tv_sec;
    buffer->st_mtime = st.st_mtim.tv_sec;
    buffer->st_ctime = st.st_ctim.tv_sec;
    return 0;
}

}  // extern "C"
