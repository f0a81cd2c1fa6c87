#include "toolbox/SavedFileIdentity.h"

#include <fcntl.h>
#include <unistd.h>

namespace KovoToolbox {

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

SavedFileIdentity::~SavedFileIdentity() { Forget(); }

void SavedFileIdentity::Remember(const std::string& hostPath)
{
    Forget();
    const int fd = ::open(hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fstat(fd, &written_) != 0 || !S_ISREG(written_.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    path_ = hostPath;
}

void SavedFileIdentity::Forget()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool SavedFileIdentity::StillThere() const
{
    struct stat now {};
    return fd_ >= 0 && ::lstat(path_.c_str(), &now) == 0 && now.st_dev == written_.st_dev &&
           now.st_ino == written_.st_ino && now.st_size == written_.st_size &&
           SameTime(now.st_mtim, written_.st_mtim) && SameTime(now.st_ctim, written_.st_ctim);
}

}  // namespace KovoToolbox
