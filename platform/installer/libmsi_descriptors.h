// The file descriptors libmsi leaves open: it never drops a reference to the files a database reads or
// commits to, so each open would cost a descriptor for the life of the process. The ones that appear on
// a database's own files during a libmsi call are noted and closed once the database is gone.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace msi_service {

class LibmsiDescriptors {
public:
    // Runs `call` (a libmsi open or commit) and notes the descriptors it left open on `paths`.
    void Watch(const std::vector<std::string>& paths, const std::function<void()>& call);
    // Runs `release` (libmsi's last unref of the database), then closes the noted descriptors that still
    // refer to the files they were opened on.
    void Release(const std::function<void()>& release);

private:
    struct Noted {
        int fd;
        unsigned long long device, inode;
    };
    std::vector<Noted> noted_;
};

} // namespace msi_service
