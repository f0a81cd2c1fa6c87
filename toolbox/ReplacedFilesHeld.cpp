#include "toolbox/ReplacedFilesHeld.h"

#include <fcntl.h>
#include <unistd.h>

namespace KovoToolbox {

namespace {
thread_local ReplacedFilesHeld* current = nullptr;
}

ReplacedFilesHeld::ReplacedFilesHeld() : outer_(current)
{
    current = this;
}

ReplacedFilesHeld::~ReplacedFilesHeld()
{
    Release();
    current = outer_;
}

void ReplacedFilesHeld::Release()
{
    for (const int descriptor : files_)
        ::close(descriptor);
    files_.clear();
}

int HoldFileToReplace(const char* hostPath)
{
    // A thread that holds nothing lets the replacement free the file: no descriptor is opened for it. A path
    // reference pins the file as well as an open one would, and needs no right to read it.
    if (!current)
        return -1;
    return ::open(hostPath, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void LetGoOfReplacedFile(int descriptor)
{
    if (descriptor < 0)
        return;
    if (current) {
        try {
            current->files_.push_back(descriptor);
            return;
        } catch (...) {
        }
    }
    ::close(descriptor);
}

}  // namespace KovoToolbox
