// Duplicate files of an install: the DuplicateFile table's copies of installed files, under another name or in
// another folder, made after the files are in place and taken away when their component goes.
#include "platform/installer/install_run.h"

#include "platform/installer/msi_text.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/file_attributes.h"

#include <stdexcept>

namespace msi_service {
namespace {

// Copies installed files to a second name or folder, and takes those copies away again with their
// component. Both actions first resolve the whole table into these rows, so a bad name throws
// before either has changed a file. They then go through the rows in order, skip components the
// run does not touch, report each file, and change the disk through the session's rollback
// journal. A refused report ends the action as a user exit; a failed change leaves its text in the
// install's failure field.
struct DuplicateRow {
    std::wstring source;
    std::wstring folderKey;   // the Directory key of the copy's folder
    std::wstring folder;
    std::wstring path;
    SessionComponent* component = nullptr;
};

std::vector<DuplicateRow> DuplicateRows(SessionObject& session)
{
    std::vector<DuplicateRow> rows;
    for (auto& row : session.Rows("DuplicateFile", "SELECT `Component_`, `File_`, `DestName`, `DestFolder` FROM `DuplicateFile`")) {
        DuplicateRow entry;
        // Columns count from 1 in the order of the SELECT: row[1] is the component and row[4] the
        // destination folder.
        entry.component = session.FindComponent(row[1].AsText());
        auto file = session.fileIndex.find(row[2].AsText());
        if (entry.component == nullptr || file == session.fileIndex.end())
            continue;
        // The source lies in the folder of the component that owns the file, which may differ from
        // the component that owns this row.
        const SessionComponent& owner = session.components[file->second.first];
        const std::wstring& sourceName = owner.files[file->second.second].name;
        entry.source = session.FolderPath(owner.directory) + sourceName;
        entry.folderKey = row[4].AsText().empty() ? owner.directory : row[4].AsText();
        entry.folder = session.FolderPath(entry.folderKey);
        if (entry.folder.empty())
            continue;
        if (entry.folder.back() != L'\\')
            entry.folder += L'\\';
        std::wstring name = FormatSessionText(session, row[3].AsText());
        // A name may hold a short and a long form: COPY~1.TXT|Copy of a.txt becomes Copy of a.txt.
        // The name is formatted first, so the check below sees the text that will be used.
        size_t bar = name.find(L'|');
        if (bar != std::wstring::npos)
            name = name.substr(bar + 1);
        if (name.empty())
            name = sourceName;
        // One name in its folder: a name that climbs out or names a drive is refused.
        if (name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring::npos)
            throw std::runtime_error("a duplicate file has no valid name: " + ToUtf8(name));
        entry.path = entry.folder + name;
        rows.push_back(std::move(entry));
    }
    return rows;
}

} // namespace

UINT DuplicateFilesAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    for (const auto& row : DuplicateRows(session)) {
        // A copy onto itself must be skipped: setting the target aside would take away the very
        // file to be copied.
        if (!ComponentInstalling(session, *row.component) || row.path == row.source)
            continue;
        if (!ReportActionData(session, L"File: " + row.path + L", Directory: " + row.folder, 0))
            return ERROR_INSTALL_USEREXIT;
        // The order matters: the folder must exist before the copy, and whatever holds the name is
        // set aside before CopyFileW, which overwrites, can reach it.
        if (!journal.CreateFolderPath(row.folder) || !journal.SetFileAside(row.path) || !CopyFileW(row.source.c_str(), row.path.c_str(), FALSE)) {
            session.install->failure = L"Cannot copy " + row.source + L" to " + row.path;
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT RemoveDuplicateFilesAction(SessionObject& session)
{
    for (const auto& row : DuplicateRows(session)) {
        // Here an equal path is the installed file itself, which is not this action's to remove.
        if (!ComponentRemoving(session, *row.component) || row.path == row.source)
            continue;
        if (!ReportActionData(session, L"File: " + row.path + L", Directory: " + row.folder, 0))
            return ERROR_INSTALL_USEREXIT;
        // A copy that is already gone counts as removed, and its folder is still tidied below.
        if (GetFileAttributesW(row.path.c_str()) != INVALID_FILE_ATTRIBUTES && !session.install->journal->SetFileAside(row.path)) {
            session.install->failure = L"Cannot remove " + row.path;
            return ERROR_INSTALL_FAILURE;
        }
        // Takes the Directory key, not the path, because the walk up through the parents follows
        // the Directory table; it stops at the first folder that is not removed.
        RemoveEmptyPackageFolders(session, row.folderKey);
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
