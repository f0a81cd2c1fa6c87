// The created-items record and its rollback.
#include "toolbox/CreatedItemsRecord.h"

#include "platform/win32/file_api.h"

namespace KovoToolbox {

struct CreatedItemsRecord::Items {
    std::vector<std::wstring> files;
    std::vector<std::wstring> directories;
};

CreatedItemsRecord::CreatedItemsRecord() : items_(std::make_unique<Items>()) {}

CreatedItemsRecord::~CreatedItemsRecord() { DeleteAll(); }

void CreatedItemsRecord::AddFile(const wchar_t* path) { items_->files.emplace_back(path); }

void CreatedItemsRecord::AddDirectory(const wchar_t* path) { items_->directories.emplace_back(path); }

void CreatedItemsRecord::DeleteAll()
{
    // Rollback is best effort: an item already gone or still in use stays as it is.
    for (const auto& file : items_->files)
        DeleteFileW(file.c_str());
    items_->files.clear();
    for (auto directory = items_->directories.rbegin(); directory != items_->directories.rend(); ++directory)
        RemoveDirectoryW(directory->c_str());
    items_->directories.clear();
}

void CreatedItemsRecord::Forget()
{
    items_->files.clear();
    items_->directories.clear();
}

const std::vector<std::wstring>& CreatedItemsRecord::GetFiles() const { return items_->files; }

const std::vector<std::wstring>& CreatedItemsRecord::GetDirectories() const { return items_->directories; }

}  // namespace KovoToolbox
