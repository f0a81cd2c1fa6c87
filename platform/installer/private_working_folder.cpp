// A thread that stops sharing the process's file-system attributes can change its working folder alone.
#include "platform/installer/private_working_folder.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace msi_service {

bool RunInPrivateWorkingFolder(const std::string& hostFolder, const std::function<void()>& work, std::string& problem)
{
    bool ran = false;
    std::thread worker([&] {
        if (::unshare(CLONE_FS) != 0) {
            problem = std::string("no working folder of its own for a thread: ") + std::strerror(errno);
            return;
        }
        if (::chdir(hostFolder.c_str()) != 0) {
            problem = "cannot work in " + hostFolder + ": " + std::strerror(errno);
            return;
        }
        work();
        ran = true;
    });
    worker.join();
    return ran;
}

} // namespace msi_service
