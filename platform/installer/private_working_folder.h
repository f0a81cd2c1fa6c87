// Work run on a thread of its own whose working folder is a given folder, the process's own working folder
// left alone: libmsi places an archive's stream files relative to the working folder, and other threads
// resolve relative paths against the process's.
#pragma once

#include <functional>
#include <string>

namespace msi_service {

// Runs `work` on a new thread with `hostFolder` as that thread's working folder and waits for it. False,
// with `problem` set and `work` not run, when the thread cannot have a working folder of its own there.
bool RunInPrivateWorkingFolder(const std::string& hostFolder, const std::function<void()>& work, std::string& problem);

} // namespace msi_service
