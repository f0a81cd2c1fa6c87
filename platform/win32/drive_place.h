// Where a call that changes the machine acts: reached from an open descriptor of its drive's root, with the
// kernel keeping every link and ".." inside the drive (openat2 with RESOLVE_IN_ROOT), so that no link swapped in
// after the mapping looked can lead the change out. Where the kernel lacks openat2 the path is opened as the
// mapping checked it.
#pragma once

#include "platform/win32/path_mapping.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace win32 {

// An open descriptor, closed when it goes.
class PlaceFd {
public:
    PlaceFd() = default;
    explicit PlaceFd(int fd) : fd_(fd) {}
    ~PlaceFd();
    PlaceFd(PlaceFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PlaceFd& operator=(PlaceFd&& other) noexcept;
    PlaceFd(const PlaceFd&) = delete;
    PlaceFd& operator=(const PlaceFd&) = delete;
    int Get() const { return fd_; }
    int Release();

private:
    int fd_ = -1;
};

class OpenHostFolder;

// The folder that holds a mapped path's last name, and that name.
struct DrivePlace {
    int Fd() const { return fd; }
    int fd = -1;
    std::string leaf;
    PlaceFd own;                                  // a folder opened for this call
    std::shared_ptr<const OpenHostFolder> kept;   // or the mapping's own open folder
};

// Opens the folder of `mapping`'s last name (the mapping's own open folder when it has one). 0, or an errno.
int OpenPlace(const HostMapping& mapping, DrivePlace& place);

// Opens the mapped path itself, a link in the last place followed inside the drive: `flags` and `mode` as for
// open(2). The descriptor, or -1 with errno set.
int OpenInDrive(const HostMapping& mapping, int flags, mode_t mode = 0666);

// The same for the path below a drive's folder: `volume` the drive's host folder, `relative` the names below it.
int OpenBelowDrive(const std::string& volume, const std::string& relative, int flags, mode_t mode = 0666);

// Removes the mapped name and, when it is a folder, all it holds, never following a link: each folder is opened
// from its parent's descriptor with O_NOFOLLOW. 0 (also when nothing was there), or the first errno met.
int RemoveTreeInDrive(const HostMapping& mapping);

// Whether calls go through openat2; a test turns it off to run the fallback the kernel without openat2 gets.
bool DrivePlacesConfined();
void SetDrivePlacesConfinedForTesting(bool confined);

} // namespace win32
