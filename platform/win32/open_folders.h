// Folders the path mapping has opened after walking to them without meeting a link, kept so that the next path
// in the same folder needs no walk. Each reuse asks the kernel where the open folder lies now, and a folder that
// has moved, or been removed or replaced, is dropped and walked to again.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace win32 {

class OpenHostFolder {
public:
    OpenHostFolder(int fd, std::string host, std::string canonical);
    ~OpenHostFolder();
    OpenHostFolder(const OpenHostFolder&) = delete;
    OpenHostFolder& operator=(const OpenHostFolder&) = delete;

    int Fd() const { return fd_; }
    // The folder as the mapping names it (its drive's folder and the names below it).
    const std::string& Host() const { return host_; }
    // Whether the folder still lies where it lay, every link resolved, when it was opened.
    bool StillInPlace() const;
    // Makes a new name (`flags` hold O_CREAT | O_EXCL) at the folder's place rather than through the folder: the kernel
    // walks the place and refuses any link on the way (ELOOP), so the file lands where the folder was kept, or nowhere,
    // whatever has happened to the folder since. The descriptor, or -1 with errno (ENOSYS where the host cannot).
    int CreateAtPlace(const std::string& leaf, int flags) const;

private:
    int fd_;
    std::string host_;
    std::string canonical_;
    std::string procLink_;
    std::string fdName_;
};

// The folder kept under `key` when it is still in place; null when there is none or it has moved. Without
// `checkPlace` the folder comes as kept, for a call that acts only through CreateAtPlace.
std::shared_ptr<const OpenHostFolder> FindOpenFolder(const std::string& key, bool checkPlace = true);

// Opens `host`, which the mapping has just walked to and checked, and keeps it under `key` when the opened folder
// really lies at `canonical()`, its place with every link resolved (so no link was on the way). A folder is opened
// the second time it is asked for, so that a path mapped once costs no more than before; null when nothing was kept.
std::shared_ptr<const OpenHostFolder> KeepOpenFolder(const std::string& key, const std::string& host,
                                                     const std::function<std::string()>& canonical);

} // namespace win32
