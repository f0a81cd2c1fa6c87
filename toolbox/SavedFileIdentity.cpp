/*
 * Pins a file just written with an open descriptor and a copy of its state, and later compares the
 * path's current state with that copy.
 */
#include "toolbox/SavedFileIdentity.h"

#include "platform/win32/file_state.h"

#include <fcntl.h>
#include <unistd.h>

namespace KovoToolbox {

SavedFileIdentity::~SavedFileIdentity() { Forget(); }

void SavedFileIdentity::Remember(const std::string& hostPath)
{
    Forget();
    // With O_PATH a symbolic link is itself opened, not refused; the S_ISREG test then turns it
    // away.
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
    return fd_ >= 0 && ::lstat(path_.c_str(), &now) == 0 && win32::SameFileState(now, written_);
}

}  // namespace KovoToolbox
