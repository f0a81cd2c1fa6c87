// A file that a save replaces is freed when the last holder lets go of it, and freeing it may wait for the disk: a
// file system mounted to discard freed blocks waits for each discard, about a quarter of a millisecond. A thread
// whose callers wait for its saves holds the files it replaced while they wait, and lets go of them once they no
// longer do.
#pragma once

#include <utility>
#include <vector>

namespace KovoToolbox {

// While one is alive on a thread, the files this thread's saves replace are held until its Release or its end.
class ReplacedFilesHeld {
public:
    ReplacedFilesHeld();
    ~ReplacedFilesHeld();
    ReplacedFilesHeld(const ReplacedFilesHeld&) = delete;
    ReplacedFilesHeld& operator=(const ReplacedFilesHeld&) = delete;

    bool Holding() const { return !files_.empty(); }
    // Lets go of every file held so far.
    void Release();
    // Hands every file held so far to the caller, who closes them.
    std::vector<int> Take() { return std::exchange(files_, {}); }

private:
    friend void LetGoOfReplacedFile(int descriptor);
    std::vector<int> files_;
    ReplacedFilesHeld* outer_;
};

// Opened on the file a save is about to replace when the calling thread holds replaced files (-1 when it does not
// or there is no such file), for LetGoOfReplacedFile after the replacement.
int HoldFileToReplace(const char* hostPath);
// Closed at once, or held by the thread's ReplacedFilesHeld when it has one.
void LetGoOfReplacedFile(int descriptor);

}  // namespace KovoToolbox
