// Whether a file is still the one this process last wrote whole at a path. Writers of such files put a new file
// in place (written beside it, then renamed), so another writer always leaves another file there; one that edits
// in place changes its size or times. The file written is held open, so its identity cannot pass to a new file
// while it is remembered.
#pragma once

#include <string>
#include <sys/stat.h>

namespace KovoToolbox {

class SavedFileIdentity {
public:
    SavedFileIdentity() = default;
    ~SavedFileIdentity();
    SavedFileIdentity(const SavedFileIdentity&) = delete;
    SavedFileIdentity& operator=(const SavedFileIdentity&) = delete;

    // Right after writing `hostPath` whole, while no other writer can replace it: remembers the file now there.
    void Remember(const std::string& hostPath);
    void Forget();
    // True when the remembered path still holds the remembered file, unchanged.
    bool StillThere() const;

private:
    int fd_ = -1;
    std::string path_;
    struct stat written_ {};
};

}  // namespace KovoToolbox
