// An empty folder of the machine taken away without waiting for the disk. Removing a folder frees its block, and
// on a disk that discards freed blocks the removal waits for the discard (a third of a millisecond and more, ten
// times the folder's making). The folder leaves its place at once, moved aside within the machine root; a worker
// thread removes it, and the process waits for that only when it ends.
#pragma once

#include <string>

namespace win32 {

// Takes the folder away when it is empty; false when it is not empty, absent, or cannot be moved aside (the
// caller removes it as before). The caller keeps others from making entries in it meanwhile.
bool RemoveEmptyFolderSoon(const std::wstring& windowsPath);

// Waits for the removals under way (run at exit too).
void FinishFolderRemovals();

}  // namespace win32
