// Moved files of an install: the MoveFile table's files found on the machine, copied or moved into a folder of
// the package before its own files come. Each copy and each moved source goes through the rollback journal, so
// that a failing run puts the moved files back where they were.
#include "platform/installer/install_run.h"

#include "platform/installer/msi_text.h"
#include "platform/win32/copy_move.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/host_path.h"

#include <stdexcept>

namespace msi_service {
namespace {

constexpr int kMoveSource = 1;

std::wstring LongNamePart(const std::wstring& value)
{
    size_t bar = value.find(L'|');
    return bar == std::wstring::npos ? value : value.substr(bar + 1);
}

// One name in a folder: nothing that climbs out or names a drive or stream.
void RequirePlainName(const std::wstring& name, const char* what)
{
    if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring::npos)
        throw std::runtime_error(std::string(what) + " is not a name in a folder: " + ToUtf8(name));
}

std::wstring FolderWithBackslash(std::wstring folder)
{
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

// The files a pattern names in a folder, without folders.
std::vector<std::wstring> MatchingFiles(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

} // namespace

UINT MoveFilesAction(SessionObject& session)
{
    InstallJournal& journal = *session.install->journal;
    for (auto& row : session.Rows("MoveFile", "SELECT `FileKey`, `Component_`, `SourceName`, `DestName`, `SourceFolder`, `DestFolder`, "
                                              "`Options` FROM `MoveFile`")) {
        SessionComponent* component = session.FindComponent(row[2].AsText());
        if (component == nullptr)
            continue;
        bool fromSource = component->action == INSTALLSTATE_SOURCE;
        if (!ComponentInstalling(session, *component) && !fromSource)
            continue;
        std::wstring key = row[1].AsText();
        std::wstring sourceFolder = session.Property(row[5].AsText());
        std::wstring destFolder = FolderWithBackslash(session.Property(row[6].AsText()));
        std::wstring pattern = LongNamePart(row[3].AsText());
        if (pattern.empty()) {
            // The property names the file itself.
            size_t slash = sourceFolder.find_last_of(L'\\');
            pattern = slash == std::wstring::npos ? std::wstring() : sourceFolder.substr(slash + 1);
            sourceFolder = slash == std::wstring::npos ? std::wstring() : sourceFolder.substr(0, slash + 1);
        }
        sourceFolder = FolderWithBackslash(sourceFolder);
        if (sourceFolder.empty() || destFolder.empty() || pattern.empty()) {
            WriteInstallerLog(INSTALLMESSAGE_INFO, L"MoveFiles: " + key + L" names no source or destination folder and is skipped.");
            continue;
        }
        RequirePlainName(pattern, "a moved file's source");
        bool wildcard = pattern.find_first_of(L"*?") != std::wstring::npos;
        std::wstring destName = LongNamePart(row[4].AsText());
        if (!destName.empty())
            RequirePlainName(destName, "a moved file's new name");
        bool move = (row[7].kind == RecordField::Kind::Null ? 0 : row[7].AsInteger()) & kMoveSource;
        for (const auto& name : MatchingFiles(sourceFolder, pattern)) {
            std::wstring source = sourceFolder + name;
            // A pattern keeps each file's own name.
            std::wstring target = destFolder + (wildcard || destName.empty() ? name : destName);
            if (win32::SameNameNoCase(source, target))
                continue;
            if (!ReportActionData(session, L"File: " + name + L", Directory: " + destFolder, 0))
                return ERROR_INSTALL_USEREXIT;
            bool done = journal.CreateFolderPath(destFolder) && journal.SetFileAside(target) &&
                        CopyFileW(source.c_str(), target.c_str(), FALSE) && (!move || journal.SetFileAside(source));
            if (!done) {
                session.install->failure = std::wstring(move ? L"Cannot move " : L"Cannot copy ") + source + L" to " + target;
                WriteInstallerLog(INSTALLMESSAGE_INFO, L"MoveFiles: " + session.install->failure);
                return ERROR_INSTALL_FAILURE;
            }
        }
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
