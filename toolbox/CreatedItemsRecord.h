// The record of files and directories an operation created, so that they can be removed again: destroying a
// record that was not told to forget them rolls them back.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace KovoToolbox {

class CreatedItemsRecord {
public:
    CreatedItemsRecord();
    ~CreatedItemsRecord();
    CreatedItemsRecord(const CreatedItemsRecord&) = delete;
    CreatedItemsRecord& operator=(const CreatedItemsRecord&) = delete;

    void AddFile(const wchar_t* path);
    // Directories are added parents before children.
    void AddDirectory(const wchar_t* path);
    // Deletes the files in the order added, then removes the directories, the last added first.
    void DeleteAll();
    // Keeps what was created: both lists are emptied without touching the disk.
    void Forget();

    const std::vector<std::wstring>& GetFiles() const;
    const std::vector<std::wstring>& GetDirectories() const;

private:
    struct Items;
    std::unique_ptr<Items> items_;
};

}  // namespace KovoToolbox
